// The JSON writer of KaJsonDocument: compact or indented by two spaces per
// level, scalars and strings optionally encrypted.

#include "core/types/KaJsonDocument.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

// Text of a number scalar, or empty for a double that JSON cannot express
// (NaN, infinities), which is then written as null.
std::string_view numberText(const KaJsonValue& value, char* buffer, std::size_t capacity) {
    char* end = buffer + capacity;
    if (value.kind() == KaJsonValue::Kind::Int)
        return std::string_view(buffer,
                                static_cast<std::size_t>(std::to_chars(buffer, end, value.intValue()).ptr - buffer));
    const double number = value.doubleValue();
    if (!std::isfinite(number))
        return std::string_view();
    // Whole numbers in the 64-bit range are written as integers (-0.0 as 0);
    // everything else, larger whole numbers included, as "%g" would.
    double wholePart = 0.0;
    if (std::modf(number, &wholePart) == 0.0 && number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
        const auto integer = static_cast<std::int64_t>(number);
        return std::string_view(buffer, static_cast<std::size_t>(std::to_chars(buffer, end, integer).ptr - buffer));
    }
    const auto result = std::to_chars(buffer, end, number, std::chars_format::general, 6);
    return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void appendEncrypted(KaString& output, std::string_view plain, const KaString& key, bool quoted) {
    const KaString encrypted = KaString(plain.data(), plain.size()).encryptAES(key);
    // A scalar whose encryption failed still needs a value in its place.
    if (quoted || encrypted.empty()) {
        output += '"';
        KaJsonValue::appendEscaped(output, encrypted.data(), encrypted.size());
        output += '"';
    } else {
        output += encrypted;
    }
}

void appendScalar(KaString& output, std::string_view text, const KaString& key) {
    if (key.empty())
        output.append(text.data(), text.size());
    else
        appendEncrypted(output, text, key, false);
}

void appendIndent(KaString& output, bool indented, std::int32_t depth) {
    if (indented && depth > 0)
        output.append(static_cast<std::size_t>(depth) * 2, ' ');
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
bool writeClosedValue(const KaJsonValue& value, KaString& output, std::int32_t depth, const KaString& key) {
    switch (value.kind()) {
    case KaJsonValue::Kind::Null:
        output.append("null", 4);
        return true;
    case KaJsonValue::Kind::Bool:
        appendScalar(output, value.boolValue() ? "true" : "false", key);
        return true;
    case KaJsonValue::Kind::Int:
    case KaJsonValue::Kind::Double: {
        char buffer[64];
        const std::string_view text = numberText(value, buffer, sizeof(buffer));
        if (text.empty())
            output.append("null", 4);
        else
            appendScalar(output, text, key);
        return true;
    }
    case KaJsonValue::Kind::String: {
        const std::string& text = value.stringValue();
        if (!key.empty()) {
            appendEncrypted(output, text, key, true);
            return true;
        }
        output += '"';
        KaJsonValue::appendEscaped(output, text.data(), text.size());
        output += '"';
        return true;
    }
    case KaJsonValue::Kind::Object:
    case KaJsonValue::Kind::Array:
        break;
    }
    // Deeper than the parser reads back (only values built in code get here):
    // null keeps the text readable.
    if (depth >= KaJsonDocument::maxNestingDepth) {
        output.append("null", 4);
        return true;
    }
    if (value.kind() == KaJsonValue::Kind::Object ? value.objectValue().empty() : value.arrayValue().empty()) {
        output += value.kind() == KaJsonValue::Kind::Object ? "{}" : "[]";
        return true;
    }
    return false;
}

OpenContainer openContainer(const KaJsonValue& value, KaString& output, bool indented) {
    OpenContainer container;
    container.isObject = value.kind() == KaJsonValue::Kind::Object;
    if (container.isObject) {
        container.member = value.objectValue().begin();
        container.membersEnd = value.objectValue().end();
    } else {
        container.element = value.arrayValue().data();
        container.elementsEnd = container.element + value.arrayValue().size();
    }
    output += container.isObject ? '{' : '[';
    if (indented)
        output += '\n';
    return container;
}

} // namespace

// Nested containers are kept on an explicit stack, so writing never recurses.
void KaJsonDocument::generateJson(const KaJsonValue& value, KaString& output, bool indented, std::int32_t depth,
                                  const KaString& key) {
    if (writeClosedValue(value, output, depth, key))
        return;
    std::vector<OpenContainer> open;
    open.reserve(16);
    open.push_back(openContainer(value, output, indented));
    while (!open.empty()) {
        OpenContainer& container = open.back();
        const std::int32_t itemDepth = depth + static_cast<std::int32_t>(open.size());
        if (container.atEnd()) {
            if (indented) {
                output += '\n';
                appendIndent(output, indented, itemDepth - 1);
            }
            output += container.isObject ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!container.first)
            output += indented ? ",\n" : ",";
        container.first = false;
        appendIndent(output, indented, itemDepth);
        const KaJsonValue* item;
        if (container.isObject) {
            output += '"';
            KaJsonValue::appendEscaped(output, container.member->first.data(), container.member->first.size());
            output.append("\": ", 3);
            item = &container.member->second;
            ++container.member;
        } else {
            item = container.element++;
        }
        if (!writeClosedValue(*item, output, itemDepth, key))
            open.push_back(openContainer(*item, output, indented));
    }
}

KaString KaJsonDocument::toJson(JsonFormat format, const KaString& key) const {
    KaString output;
    generateJson(root_, output, format == JsonFormat::Indented, 0, key);
    return output;
}

bool operator==(const KaJsonDocument& left, const KaJsonDocument& right) {
    return left.toJson(KaJsonDocument::JsonFormat::Compact) == right.toJson(KaJsonDocument::JsonFormat::Compact);
}
