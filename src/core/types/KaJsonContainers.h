#pragma once

#include "core/types/KaJsonArena.h"
#include "core/types/KaJsonValue.h"

#include <cstdint>
#include <new>
#include <string>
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

    // The object of an Object value with storage, without noting an edit
    // (the parser fills its own objects).
    static KaJsonObject& objectOf(KaJsonValue& value) noexcept { return *value.payload_.object; }

    // Leaves a value just moved from Null, so that the parser's stacks and
    // targets hold no text to destroy or to free before the next assignment.
    static void clearMoved(KaJsonValue& value) noexcept {
        if (value.kind_ == KaJsonValue::Kind::String)
            value.payload_.text.~basic_string();
        value.kind_ = KaJsonValue::Kind::Null;
    }

    // Makes value, which owns no object or array storage, a String of those
    // bytes (the parser's target, a scalar or a text moved from).
    static void setText(KaJsonValue& value, const char* text, std::size_t length) {
        if (value.kind_ == KaJsonValue::Kind::String) {
            value.payload_.text.assign(text, length);
            return;
        }
        new (&value.payload_.text) std::string(text, length);
        value.kind_ = KaJsonValue::Kind::String;
    }

    // The record behind an Object or Array value, or null.
    static const void* recordOf(const KaJsonValue& value) noexcept {
        if (value.kind_ == KaJsonValue::Kind::Object)
            return value.payload_.object;
        if (value.kind_ == KaJsonValue::Kind::Array)
            return value.payload_.array;
        return nullptr;
    }

    // Notes a text kept on the heap by a string that has reached its final
    // place in a document being built (see Arena::noteHeapText).
    static void noteHeapText(Arena& arena, std::string& text) {
        if (!holdsTextInside(text))
            arena.noteHeapText(text.data(), text.capacity() + 1);
    }
    static void noteHeapText(Arena& arena, KaJsonValue& value) {
        if (value.kind_ == KaJsonValue::Kind::String)
            noteHeapText(arena, value.payload_.text);
    }

private:
    // A short text lies inside the string object itself, owning no block.
    static bool holdsTextInside(const std::string& text) noexcept {
        const auto object = reinterpret_cast<std::uintptr_t>(&text);
        const auto bytes = reinterpret_cast<std::uintptr_t>(text.data());
        return bytes >= object && bytes < object + sizeof(std::string);
    }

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
