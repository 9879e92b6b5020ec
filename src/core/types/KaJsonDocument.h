#pragma once

#include "core/types/KaJsonValue.h"
#include "core/types/KaString.h"

#include <cstdint>
#include <string>

// One JSON value (the root) with the parser and the writer.
//
// The parser follows the JSON grammar and adds three things of its own: a
// trailing comma before "]" or "}" is accepted, quoted texts that look like
// booleans, null or numbers are read as those kinds, and with a non-empty key
// string and scalar tokens are decrypted (see KaString::decryptAES). Errors
// carry the byte index and up to 20 bytes of text on either side. Nesting is
// bounded by maxNestingDepth, so input from files and other processes cannot
// exhaust a small stack; the parser itself does not recurse.
class KaJsonDocument {
public:
    enum class JsonFormat : std::int32_t { Compact = 0, Indented = 1 };

    // Deepest nesting of arrays and objects that is read and written.
    static constexpr int maxNestingDepth = 128;

    KaJsonDocument() = default;
    KaJsonDocument(const KaJsonValue& root);
    KaJsonDocument(const KaJsonObject& object);

    KaJsonValue& root() { return root_; }
    const KaJsonValue& root() const { return root_; }

    // True when the whole text is one valid value. On a parse error the root is
    // Null and errorText says what and where; when only text other than white
    // space follows a valid value, the root is kept and false returned.
    bool loadFromJson(const KaString& text, KaString& errorText, const KaString& key = KaString());

    // Copy of the root object; logs and gives an empty object for another root.
    KaJsonObject object() const;

    // The value at a "/" (or "\") separated member path, creating the path:
    // values on the way that are not objects become empty objects, missing
    // members are added as empty objects. The empty path gives the root.
    // The walk always creates; createFlag is kept for callers that pass it.
    KaJsonValue& find(const KaString& path, bool createFlag = true);

    // Text of the root: indented by two spaces per level exactly when format is
    // Indented; scalars and strings encrypted when key is not empty.
    KaString toJson(JsonFormat format = JsonFormat::Compact, const KaString& key = KaString()) const;

    // Appends the text of value at the given depth. Always valid JSON: NaN and
    // infinities are written as null, and containers nested deeper than
    // maxNestingDepth (possible only in values built in code) as null.
    static void generateJson(const KaJsonValue& value, KaString& output, bool indented, std::int32_t depth,
                             const KaString& key = KaString());

private:
    struct ParseContext;

    static KaJsonValue parseJson(const KaString& text, std::uint64_t& position, const KaString& key,
                                 KaString& errorText);
    static std::string parseString(const KaString& text, std::uint64_t& position, KaString& errorText);
    static std::uint16_t parseUnicodeEscapeSequence(const KaString& text, std::uint64_t& position, KaString& errorText);
    static void reportError(KaString& errorText, const KaString& text, std::uint64_t index, const char* message);

    KaJsonValue root_;

    friend KaJsonObject parseJsonObjectOrEmpty(const KaString& text);
};

// True when both roots written compact without a key give the same text.
bool operator==(const KaJsonDocument& left, const KaJsonDocument& right);

// The root object of text, or an empty object when the text does not parse or
// its root is not an object. Text after a valid root is ignored.
KaJsonObject parseJsonObjectOrEmpty(const KaString& text);
