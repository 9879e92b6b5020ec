// The JSON writer of KaJsonDocument: compact or indented by two spaces per
// level, scalars and strings optionally encrypted.

#include "core/types/KaJsonDocument.h"

#include "core/types/KaJsonEscape.h"
#include "core/types/KaJsonWorkList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Appends to a text through a raw cursor: room is made in large steps, and
// the tokens are copied without a length check per byte. finish() cuts the
// text to what was written.
class OutputCursor {
public:
    explicit OutputCursor(std::string& output) : output_(output), used_(output.size()) { grow(initialRoom); }

    // At least 'bytes' writable bytes at cursor().
    char* room(std::size_t bytes) {
        if (static_cast<std::size_t>(end_ - cursor_) < bytes)
            grow(bytes);
        return cursor_;
    }
    char* cursor() const { return cursor_; }
    void advanceTo(char* position) { cursor_ = position; }

    void put(char byte) {
        *room(1) = byte;
        ++cursor_;
    }
    void put(const char* text, std::size_t length) {
        std::memcpy(room(length), text, length);
        cursor_ += length;
    }

    void finish() { output_.resize(static_cast<std::size_t>(cursor_ - output_.data())); }

private:
    static constexpr std::size_t initialRoom = 1024;

    void grow(std::size_t bytes) {
        const std::size_t written = cursor_ ? static_cast<std::size_t>(cursor_ - output_.data()) : used_;
        output_.resize(std::max(written + bytes, output_.size() * 2 + initialRoom));
        cursor_ = output_.data() + written;
        end_ = output_.data() + output_.size();
    }

    std::string& output_;
    std::size_t used_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
};

// The quoted, escaped form of a text (the escapes of KaJsonValue::escapeString).
// Plain text is checked and copied eight bytes at a time.
[[gnu::always_inline]] inline void putQuoted(OutputCursor& out, const char* text, std::size_t length) {
    char* p = out.room(length + 2);
    *p++ = '"';
    std::size_t i = 0;
    while (i < length) {
        if (length - i >= 8) {
            // The whole word fits before the closing quote's room; only its
            // plain bytes count.
            std::memcpy(p, text + i, 8);
            const std::size_t plain = kajson::firstEscapeIndex(kajson::loadWord(text + i));
            p += plain;
            i += plain;
            if (plain == 8)
                continue;
        } else {
            while (i < length && !kajson::needsEscape(static_cast<unsigned char>(text[i])))
                *p++ = text[i++];
            if (i == length)
                break;
        }
        // text[i] needs an escape: room for it, the rest and the quote.
        const auto byte = static_cast<unsigned char>(text[i++]);
        out.advanceTo(p);
        p = kajson::writeEscape(out.room(kajson::maxEscapeLength + (length - i) + 1), byte);
    }
    *p++ = '"';
    out.advanceTo(p);
}

// Text of a number scalar into buffer (at least 32 bytes); empty for a double
// that JSON cannot express (NaN, infinities), which is then written as null.
std::size_t numberText(const KaJsonValue& value, char* buffer) {
    char* end = buffer + 32;
    if (value.kind() == KaJsonValue::Kind::Int)
        return static_cast<std::size_t>(std::to_chars(buffer, end, value.intValue()).ptr - buffer);
    const double number = value.doubleValue();
    if (!std::isfinite(number))
        return 0;
    // Whole numbers in the 64-bit range are written as integers (-0.0 as 0);
    // everything else, larger whole numbers included, as "%g" would.
    if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
        const auto integer = static_cast<std::int64_t>(number);
        if (static_cast<double>(integer) == number)
            return static_cast<std::size_t>(std::to_chars(buffer, end, integer).ptr - buffer);
    }
    return static_cast<std::size_t>(std::to_chars(buffer, end, number, std::chars_format::general, 6).ptr - buffer);
}

void putEncrypted(OutputCursor& out, std::string_view plain, const KaString& key, bool quoted) {
    const KaString encrypted = KaString(plain.data(), plain.size()).encryptAES(key);
    // A scalar whose encryption failed still needs a value in its place.
    if (quoted || encrypted.empty())
        putQuoted(out, encrypted.data(), encrypted.size());
    else
        out.put(encrypted.data(), encrypted.size());
}

void putScalar(OutputCursor& out, std::string_view text, const KaString& key) {
    if (key.empty())
        out.put(text.data(), text.size());
    else
        putEncrypted(out, text, key, false);
}

void putIndent(OutputCursor& out, bool indented, std::int32_t depth) {
    if (indented && depth > 0) {
        const std::size_t width = static_cast<std::size_t>(depth) * 2;
        std::memset(out.room(width), ' ', width);
        out.advanceTo(out.cursor() + width);
    }
}

// One array or object being written: the members or elements still to come.
struct OpenContainer {
    bool isObject = false;
    bool first = true;
    KaJsonObject::const_iterator member;
    KaJsonObject::const_iterator membersEnd;
    const KaJsonValue* element = nullptr;
    const KaJsonValue* elementsEnd = nullptr;

    bool atEnd() const { return isObject ? member == membersEnd : element == elementsEnd; }
};

// Writes a scalar, or an empty or too deep container, completely. Returns
// false for a container with contents, which the caller opens instead.
[[gnu::always_inline]] inline bool writeClosedValue(const KaJsonValue& value, OutputCursor& out, std::int32_t depth,
                                                    const KaString& key) {
    switch (value.kind()) {
    case KaJsonValue::Kind::Null:
        out.put("null", 4);
        return true;
    case KaJsonValue::Kind::Bool:
        if (value.boolValue())
            putScalar(out, std::string_view("true", 4), key);
        else
            putScalar(out, std::string_view("false", 5), key);
        return true;
    case KaJsonValue::Kind::Int:
    case KaJsonValue::Kind::Double: {
        char buffer[32];
        const std::size_t length = numberText(value, buffer);
        if (length == 0)
            out.put("null", 4);
        else
            putScalar(out, std::string_view(buffer, length), key);
        return true;
    }
    case KaJsonValue::Kind::String: {
        const std::string& text = value.stringValue();
        if (!key.empty())
            putEncrypted(out, text, key, true);
        else
            putQuoted(out, text.data(), text.size());
        return true;
    }
    case KaJsonValue::Kind::Object:
    case KaJsonValue::Kind::Array:
        break;
    }
    // Deeper than the parser reads back (only values built in code get here):
    // null keeps the text readable.
    if (depth >= KaJsonDocument::maxNestingDepth) {
        out.put("null", 4);
        return true;
    }
    if (value.kind() == KaJsonValue::Kind::Object ? value.objectValue().empty() : value.arrayValue().empty()) {
        out.put(value.kind() == KaJsonValue::Kind::Object ? "{}" : "[]", 2);
        return true;
    }
    return false;
}

OpenContainer openContainer(const KaJsonValue& value, OutputCursor& out, bool indented) {
    OpenContainer container;
    container.isObject = value.kind() == KaJsonValue::Kind::Object;
    if (container.isObject) {
        container.member = value.objectValue().begin();
        container.membersEnd = value.objectValue().end();
    } else {
        container.element = value.arrayValue().data();
        container.elementsEnd = container.element + value.arrayValue().size();
    }
    out.put(container.isObject ? '{' : '[');
    if (indented)
        out.put('\n');
    return container;
}

} // namespace

// Nested containers are kept on an explicit stack, so writing never recurses.
void KaJsonDocument::generateJson(const KaJsonValue& value, KaString& output, bool indented, std::int32_t depth,
                                  const KaString& key) {
    OutputCursor out(output);
    if (writeClosedValue(value, out, depth, key)) {
        out.finish();
        return;
    }
    std::vector<OpenContainer> localOpen;
    kajson::WorkList<OpenContainer> openList(localOpen);
    std::vector<OpenContainer>& open = openList.items();
    open.push_back(openContainer(value, out, indented));
    while (!open.empty()) {
        OpenContainer& container = open.back();
        const std::int32_t itemDepth = depth + static_cast<std::int32_t>(open.size());
        if (container.atEnd()) {
            if (indented) {
                out.put('\n');
                putIndent(out, indented, itemDepth - 1);
            }
            out.put(container.isObject ? '}' : ']');
            open.pop_back();
            continue;
        }
        if (!container.first) {
            if (indented)
                out.put(",\n", 2);
            else
                out.put(',');
        }
        container.first = false;
        putIndent(out, indented, itemDepth);
        const KaJsonValue* item;
        if (container.isObject) {
            const std::string& name = container.member->first;
            putQuoted(out, name.data(), name.size());
            out.put(": ", 2);
            item = &container.member->second;
            ++container.member;
        } else {
            item = container.element++;
        }
        if (!writeClosedValue(*item, out, itemDepth, key))
            open.push_back(openContainer(*item, out, indented));
    }
    out.finish();
}

KaString KaJsonDocument::toJson(JsonFormat format, const KaString& key) const {
    KaString output;
    generateJson(root_, output, format == JsonFormat::Indented, 0, key);
    return output;
}

bool operator==(const KaJsonDocument& left, const KaJsonDocument& right) {
    return left.toJson(KaJsonDocument::JsonFormat::Compact) == right.toJson(KaJsonDocument::JsonFormat::Compact);
}
