#include "core/types/KaJsonValue.h"

#include "core/types/KaJsonContainers.h"
#include "core/types/KaJsonEscape.h"
#include "core/types/KaJsonWorkList.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A copy in progress on this thread: values whose contents are still to be
// copied, as (source, target) pairs; null when no deep copy runs.
using PendingCopy = std::pair<const KaJsonValue*, KaJsonValue*>;
thread_local std::vector<PendingCopy>* pendingDeepCopies = nullptr;

} // namespace

KaJsonValue::KaJsonValue(bool value) : kind_(Kind::Bool) {
    payload_.boolValue = value;
}
KaJsonValue::KaJsonValue(int value) : KaJsonValue(static_cast<long long>(value)) {}
KaJsonValue::KaJsonValue(unsigned int value) : KaJsonValue(static_cast<long long>(value)) {}
KaJsonValue::KaJsonValue(long value) : KaJsonValue(static_cast<long long>(value)) {}
KaJsonValue::KaJsonValue(long long value) : kind_(Kind::Int) {
    payload_.intValue = value;
}
KaJsonValue::KaJsonValue(unsigned long value) : KaJsonValue(static_cast<unsigned long long>(value)) {}
// Beyond the Int range the magnitude is kept as a Double rather than wrapped.
KaJsonValue::KaJsonValue(unsigned long long value)
    : kind_(value > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) ? Kind::Double
                                                                                              : Kind::Int) {
    if (kind_ == Kind::Int)
        payload_.intValue = static_cast<std::int64_t>(value);
    else
        payload_.doubleValue = static_cast<double>(value);
}
KaJsonValue::KaJsonValue(double value) : kind_(Kind::Double) {
    payload_.doubleValue = value;
}
KaJsonValue::KaJsonValue(const char* text) : kind_(Kind::String) {
    new (&payload_.text) std::string(text ? text : "");
}
KaJsonValue::KaJsonValue(const std::string& text) : kind_(Kind::String) {
    new (&payload_.text) std::string(text);
}
KaJsonValue::KaJsonValue(std::string&& text) : kind_(Kind::String) {
    new (&payload_.text) std::string(std::move(text));
}
KaJsonValue::KaJsonValue(const KaString& text) : kind_(Kind::String) {
    new (&payload_.text) std::string(text);
}
KaJsonValue::KaJsonValue(KaString&& text) : kind_(Kind::String) {
    new (&payload_.text) std::string(std::move(text));
}
KaJsonValue::KaJsonValue(const KaJsonObject& object) : kind_(Kind::Object) {
    payload_.object = new KaJsonObject(object);
}
KaJsonValue::KaJsonValue(KaJsonObject&& object) : kind_(Kind::Object) {
    payload_.object = new KaJsonObject(std::move(object));
}
KaJsonValue::KaJsonValue(const KaJsonArray& array) : kind_(Kind::Array) {
    payload_.array = new KaJsonArray(array);
}
KaJsonValue::KaJsonValue(KaJsonArray&& array) : kind_(Kind::Array) {
    payload_.array = new KaJsonArray(std::move(array));
}

KaJsonValue::KaJsonValue(const KaJsonValue& other) {
    copyShallow_(other);
    if (!other.hasStorage_())
        return;
    // Inside a deep copy this value is one node of the tree being copied: its
    // contents are copied later from the work list, not here.
    if (pendingDeepCopies) {
        pendingDeepCopies->emplace_back(&other, this);
        return;
    }
    try {
        copyStorageFrom_(other);
    } catch (...) {
        destroyPayload_();
        throw;
    }
}

KaJsonValue& KaJsonValue::operator=(const KaJsonValue& other) {
    if (this == &other)
        return *this;
    // Copy first: other may live inside this value's own storage.
    KaJsonValue copy(other);
    destroyPayload_();
    takeFrom_(copy);
    return *this;
}

KaJsonValue& KaJsonValue::moveAssignHolding_(KaJsonValue& other) noexcept {
    if (this == &other)
        return *this;
    // A value without storage holds nothing to free and nothing other could live in.
    if (kind_ != Kind::String && !hasStorage_()) {
        takeFrom_(other);
        return *this;
    }
    // Nor can other live inside a text.
    if (kind_ == Kind::String) {
        payload_.text.~basic_string();
        takeFrom_(other);
        return *this;
    }
    // The old contents die with 'old' after other's are taken over, so moving
    // a member of this value into it is safe.
    KaJsonValue old(std::move(*this));
    destroyPayload_();
    takeFrom_(other);
    return *this;
}

bool KaJsonValue::hasStorage_() const {
    return (kind_ == Kind::Object && payload_.object) || (kind_ == Kind::Array && payload_.array);
}

// Kind and scalar or text of other; an Object or Array gets no storage yet.
// This value must hold no payload.
void KaJsonValue::copyShallow_(const KaJsonValue& other) {
    switch (other.kind_) {
    case Kind::String:
        new (&payload_.text) std::string(other.payload_.text);
        break;
    case Kind::Object:
        payload_.object = nullptr;
        break;
    case Kind::Array:
        payload_.array = nullptr;
        break;
    case Kind::Null:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Double:
        copyScalar_(other);
        break;
    }
    kind_ = other.kind_;
}

// Deep copy of other's storage into this value (already shallow-copied), one
// container at a time: the containers are copied with their own copy
// constructors, whose element copies only queue their contents on the work
// list (see the copy constructor), so nothing recurses per nesting level.
// Containers are copied depth first in document order, so the copy is
// allocated in the order in which it is later read and released.
void KaJsonValue::copyStorageFrom_(const KaJsonValue& other) {
    std::vector<PendingCopy> localList;
    kajson::WorkList<PendingCopy> list(localList);
    std::vector<PendingCopy>& pending = list.items();
    struct ListScope {
        explicit ListScope(std::vector<PendingCopy>* items) { pendingDeepCopies = items; }
        ~ListScope() { pendingDeepCopies = nullptr; }
    } scope(&pending);
    const KaJsonValue* from = &other;
    KaJsonValue* to = this;
    for (;;) {
        const std::size_t queuedBefore = pending.size();
        if (from->kind_ == Kind::Object)
            to->payload_.object = new KaJsonObject(*from->payload_.object);
        else
            to->payload_.array = new KaJsonArray(*from->payload_.array);
        // The list is taken from its back: the first child comes next.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(queuedBefore), pending.end());
        if (pending.empty())
            return;
        std::tie(from, to) = pending.back();
        pending.pop_back();
    }
}

KaJsonValue::DetachedStorage KaJsonValue::detachStorage_() noexcept {
    DetachedStorage storage;
    if (kind_ == Kind::Object) {
        storage.object = payload_.object;
        payload_.object = nullptr;
    } else if (kind_ == Kind::Array) {
        storage.array = payload_.array;
        payload_.array = nullptr;
    }
    return storage;
}

void KaJsonValue::destroyPayload_() noexcept {
    if (kind_ == Kind::String)
        payload_.text.~basic_string();
    else if (hasStorage_())
        releaseStorage_(detachStorage_());
}

// Frees a tree of contents without recursing: nested contents are detached to
// a work list before their parent is deleted. Parents go before their
// children, in document order: a large block (a long array's buffer) is then
// freed while the small blocks around it still live, and the allocator finds
// no large free area to give back to the kernel (see KaJsonWorkList.h).
void KaJsonValue::releaseStorage_(DetachedStorage storage) noexcept {
    std::vector<DetachedStorage> localList;
    kajson::WorkList<DetachedStorage> list(localList);
    std::vector<DetachedStorage>& pending = list.items();
    auto detachChild = [&pending](KaJsonValue& child) {
        if (child.hasStorage_())
            pending.push_back(child.detachStorage_());
    };
    // The records of one document drop their arena references in one step:
    // children hold their own, so the arena outlives the walk over them.
    kajson::Arena* arena = nullptr;
    std::size_t references = 0;
    auto dropReference = [&arena, &references](kajson::Arena* of) {
        if (of != arena) {
            if (arena)
                arena->release(references);
            arena = of;
            references = 0;
        }
        ++references;
    };
    for (;;) {
        const std::size_t queuedBefore = pending.size();
        kajson::Arena* of = nullptr;
        const void* record = storage.object ? static_cast<const void*>(storage.object) : storage.array;
        if (storage.object)
            of = kajson::Containers::arenaOf(storage.object);
        else if (storage.array)
            of = kajson::Containers::arenaOf(storage.array);
        if (of && of != arena && of->holdsUneditedRoot(record)) {
            // A parsed document nobody edited goes in one step, without a
            // walk over its members.
            of->releaseUneditedDocument();
            of = nullptr;
        } else if (storage.object) {
            if (of) {
                kajson::Containers::endInArena(storage.object, detachChild);
            } else {
                for (auto& member : *storage.object)
                    detachChild(member.second);
                delete storage.object;
            }
        } else if (storage.array) {
            if (of) {
                kajson::Containers::endInArena(storage.array, detachChild);
            } else {
                for (KaJsonValue& element : *storage.array)
                    detachChild(element);
                delete storage.array;
            }
        }
        if (of)
            dropReference(of);
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(queuedBefore), pending.end());
        if (pending.empty()) {
            if (arena)
                arena->release(references);
            return;
        }
        storage = pending.back();
        pending.pop_back();
    }
}

bool KaJsonValue::toBool() const {
    switch (kind_) {
    case Kind::Bool:
        return payload_.boolValue;
    case Kind::Int:
        return payload_.intValue != 0;
    case Kind::Double:
        return payload_.doubleValue != 0.0;
    default:
        return false;
    }
}

KaJsonObject KaJsonValue::toObject() const {
    return objectValue();
}

KaJsonArray KaJsonValue::toArray() const {
    return arrayValue();
}

KaString KaJsonValue::toString(const std::string& defaultText) const {
    switch (kind_) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return payload_.boolValue ? "true" : "false";
    case Kind::Int: {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), payload_.intValue);
        return KaString(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }
    case Kind::Double: {
        // "%f" in the C locale: fixed notation, six digits after the point.
        char buffer[400];
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), payload_.doubleValue, std::chars_format::fixed, 6);
        return KaString(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }
    case Kind::String:
        return payload_.text;
    case Kind::Object:
    case Kind::Array:
        break;
    }
    return defaultText;
}

const std::string& KaJsonValue::stringValue() const {
    static const std::string emptyText;
    return kind_ == Kind::String ? payload_.text : emptyText;
}

const KaJsonObject& KaJsonValue::objectValue() const {
    static const KaJsonObject emptyObject;
    return kind_ == Kind::Object && payload_.object ? *payload_.object : emptyObject;
}

const KaJsonArray& KaJsonValue::arrayValue() const {
    static const KaJsonArray emptyArray;
    return kind_ == Kind::Array && payload_.array ? *payload_.array : emptyArray;
}

// Writable access is the only way into a parsed document's members: the
// arena learns of it, so that it no longer releases the document in one step.
KaJsonObject* KaJsonValue::mutableObject() {
    if (kind_ != Kind::Object)
        return nullptr;
    if (!payload_.object)
        payload_.object = new KaJsonObject();
    else if (kajson::Arena* arena = kajson::Containers::arenaOf(payload_.object))
        arena->noteEdited();
    return payload_.object;
}

KaJsonArray* KaJsonValue::mutableArray() {
    if (kind_ != Kind::Array)
        return nullptr;
    if (!payload_.array)
        payload_.array = new KaJsonArray();
    else if (kajson::Arena* arena = kajson::Containers::arenaOf(payload_.array))
        arena->noteEdited();
    return payload_.array;
}

std::string KaJsonValue::escapeString(const std::string& text) {
    std::string output;
    output.reserve(text.size());
    appendEscaped(output, text.data(), text.size());
    return output;
}

void KaJsonValue::appendEscaped(std::string& output, const char* text, std::size_t length) {
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!kajson::needsEscape(byte))
            continue;
        output.append(text + runStart, i - runStart);
        char escaped[kajson::maxEscapeLength];
        output.append(escaped, static_cast<std::size_t>(kajson::writeEscape(escaped, byte) - escaped));
        runStart = i + 1;
    }
    output.append(text + runStart, length - runStart);
}

KaString jsonStringValue(const KaJsonObject& object, const char* name) {
    auto it = object.find(name ? name : "");
    if (it == object.end())
        return KaString();
    return it->second.toString(std::string()).trimmed();
}
