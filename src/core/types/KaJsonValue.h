#pragma once

#include "core/types/KaString.h"

#include <cstdint>
#include <new>
#include <string>

class KaJsonObject;
class KaJsonArray;
namespace kajson {
struct Containers;
}

// One JSON value. Only the payload of the current kind carries meaning; the
// accessors of the other payloads read as zero or empty. Object and array
// contents live in storage of their own that is never shared: copies are deep.
// Copying and destroying walk nested values with a work list instead of
// recursion, so even very deep values cannot exhaust a small (fiber) stack.
// The payloads share one union: a value is 40 bytes, which keeps large
// documents compact.
class KaJsonValue {
public:
    enum class Kind : std::int32_t { Null = 0, Bool = 1, Int = 2, Double = 3, String = 4, Object = 5, Array = 6 };

    KaJsonValue() = default;
    KaJsonValue(bool value);
    KaJsonValue(int value);
    KaJsonValue(unsigned int value);
    KaJsonValue(long value);
    KaJsonValue(long long value);
    KaJsonValue(unsigned long value);
    KaJsonValue(unsigned long long value);
    KaJsonValue(double value);
    KaJsonValue(const char* text);
    KaJsonValue(const std::string& text);
    KaJsonValue(std::string&& text);
    KaJsonValue(const KaString& text);
    KaJsonValue(KaString&& text);
    KaJsonValue(const KaJsonObject& object);
    KaJsonValue(KaJsonObject&& object);
    KaJsonValue(const KaJsonArray& array);
    KaJsonValue(KaJsonArray&& array);

    KaJsonValue(const KaJsonValue& other);
    // Moves and destruction are inline: every parse, copy and release does
    // them once per member and element.
    KaJsonValue(KaJsonValue&& other) noexcept { takeFrom_(other); }
    KaJsonValue& operator=(const KaJsonValue& other);
    // A value holding only a scalar (as the parser's targets do) takes other's
    // payload inline; the rest frees what it held first.
    KaJsonValue& operator=(KaJsonValue&& other) noexcept {
        if (kind_ < Kind::String && this != &other) {
            takeFrom_(other);
            return *this;
        }
        return moveAssignHolding_(other);
    }
    ~KaJsonValue() {
        // Only texts, objects and arrays own memory.
        if (kind_ >= Kind::String)
            destroyPayload_();
    }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isObject() const { return kind_ == Kind::Object; }
    bool isArray() const { return kind_ == Kind::Array; }

    // Bool: its value; Int and Double: not zero; every other kind false.
    bool toBool() const;
    // Copies; an empty object or array for other kinds and for missing storage.
    KaJsonObject toObject() const;
    KaJsonArray toArray() const;
    // Text form of a scalar ("null", "true", decimal Int, "%f" Double, the text of
    // a String); an Object or Array gives defaultText.
    KaString toString(const std::string& defaultText = std::string()) const;

    // The payload of each kind; false, 0, 0.0 or the empty text for another kind.
    bool boolValue() const { return kind_ == Kind::Bool && payload_.boolValue; }
    std::int64_t intValue() const { return kind_ == Kind::Int ? payload_.intValue : 0; }
    double doubleValue() const { return kind_ == Kind::Double ? payload_.doubleValue : 0.0; }
    const std::string& stringValue() const;
    // Read-only view of the contents without copying: the stored object or array
    // of an Object or Array value, otherwise a shared empty one.
    const KaJsonObject& objectValue() const;
    const KaJsonArray& arrayValue() const;
    // Writable contents of an Object or Array value (storage is created when
    // missing); null for every other kind.
    KaJsonObject* mutableObject();
    KaJsonArray* mutableArray();

    // Escapes a text for the body of a JSON string.
    static std::string escapeString(const std::string& text);
    // Appends the escaped form of text to output (the writer's fast path).
    static void appendEscaped(std::string& output, const char* text, std::size_t length);

private:
    // Makes values around records carved from a parsed document's arena.
    friend struct kajson::Containers;

    // Which member is alive follows from the kind: text for String, the owned
    // object or array for Object and Array (null after a move), else a scalar.
    union Payload {
        Payload() : intValue(0) {}
        ~Payload() {}
        bool boolValue;
        std::int64_t intValue;
        double doubleValue;
        std::string text;
        KaJsonObject* object;
        KaJsonArray* array;
    };

    // Contents of one object or array, taken out of their value.
    struct DetachedStorage {
        KaJsonObject* object = nullptr;
        KaJsonArray* array = nullptr;
    };

    bool hasStorage_() const;
    DetachedStorage detachStorage_() noexcept;
    void copyScalar_(const KaJsonValue& other) noexcept;
    void copyShallow_(const KaJsonValue& other);
    void copyStorageFrom_(const KaJsonValue& other);
    void takeFrom_(KaJsonValue& other) noexcept;
    KaJsonValue& moveAssignHolding_(KaJsonValue& other) noexcept;
    void destroyPayload_() noexcept;
    static void releaseStorage_(DetachedStorage storage) noexcept;

    Kind kind_ = Kind::Null;
    Payload payload_;
};

// The scalar of a Null, Bool, Int or Double value.
inline void KaJsonValue::copyScalar_(const KaJsonValue& other) noexcept {
    switch (other.kind_) {
    case Kind::Bool:
        payload_.boolValue = other.payload_.boolValue;
        break;
    case Kind::Double:
        payload_.doubleValue = other.payload_.doubleValue;
        break;
    default:
        payload_.intValue = other.payload_.intValue;
        break;
    }
}

// Moves other's payload into this value (which must hold none); other keeps
// its kind and scalar but loses its text and storage.
inline void KaJsonValue::takeFrom_(KaJsonValue& other) noexcept {
    kind_ = other.kind_;
    switch (other.kind_) {
    case Kind::String:
        new (&payload_.text) std::string(std::move(other.payload_.text));
        other.payload_.text.clear();
        break;
    case Kind::Object:
        payload_.object = other.payload_.object;
        other.payload_.object = nullptr;
        break;
    case Kind::Array:
        payload_.array = other.payload_.array;
        other.payload_.array = nullptr;
        break;
    case Kind::Null:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Double:
        copyScalar_(other);
        break;
    }
}

// Text form of a member, trimmed: empty when the member is missing.
KaString jsonStringValue(const KaJsonObject& object, const char* name);

// The three JSON types are used together; one include gives all of them.
#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonObject.h"
