#pragma once

#include "core/types/KaJsonArena.h"
#include "core/types/KaJsonValue.h"

#include <new>
#include <utility>

namespace kajson {

// Makes and frees the records behind Object and Array values. A record made
// in an arena lies in it with its block and holds one reference to it; a
// record without one is a heap block of its own.
struct Containers {
    static KaJsonValue objectIn(Arena& arena) {
        void* at = arena.allocate(sizeof(KaJsonObject), alignof(KaJsonObject));
        KaJsonValue value;
        value.kind_ = KaJsonValue::Kind::Object;
        value.payload_.object = new (at) KaJsonObject(KaJsonObject::allocator_type(&arena));
        arena.retain();
        return value;
    }

    template <typename Iterator>
    static KaJsonValue arrayIn(Arena& arena, Iterator first, Iterator last) {
        void* at = arena.allocate(sizeof(KaJsonArray), alignof(KaJsonArray));
        KaJsonValue value;
        value.kind_ = KaJsonValue::Kind::Array;
        value.payload_.array = new (at) KaJsonArray(first, last, KaJsonArray::allocator_type(&arena));
        arena.retain();
        return value;
    }

    // Ends an arena record whose children the caller takes first, in one pass over
    // its block: each member or element is handed to takeChild and then destroyed.
    // The record and its block stay in the arena, which frees them wholesale.
    template <typename TakeChild>
    static void endInArena(KaJsonObject* object, TakeChild&& takeChild) noexcept {
        for (auto& member : object->members_) {
            takeChild(member.second);
            member.~pair();
        }
    }
    template <typename TakeChild>
    static void endInArena(KaJsonArray* array, TakeChild&& takeChild) noexcept {
        for (KaJsonValue& element : *array) {
            takeChild(element);
            element.~KaJsonValue();
        }
    }
    static Arena* arenaOf(const KaJsonObject* object) noexcept { return object->members_.get_allocator().arena(); }
    static Arena* arenaOf(const KaJsonArray* array) noexcept { return array->get_allocator().arena(); }

    // Destroys a record and gives the arena whose reference it held (the
    // caller drops it), or null for a heap record, which is freed here.
    static Arena* destroy(KaJsonObject* object) noexcept {
        Arena* arena = object->members_.get_allocator().arena();
        if (!arena) {
            delete object;
            return nullptr;
        }
        object->~KaJsonObject();
        return arena;
    }
    static Arena* destroy(KaJsonArray* array) noexcept {
        Arena* arena = array->get_allocator().arena();
        if (!arena) {
            delete array;
            return nullptr;
        }
        array->~KaJsonArray();
        return arena;
    }
};

} // namespace kajson
