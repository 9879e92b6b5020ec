/*
 * Loads a JSON text into a root value and reads or extends the tree below it. Both parsing entry
 * points start past a byte order mark and share one position with parseJson, which reports failure
 * through the error text alone. Loading then checks what follows the value, while
 * parseJsonObjectOrEmpty does not.
 */
#include "core/types/KaJsonDocument.h"

#include "core/types/KaDebugMessage.h"

#include <utility>

namespace {

bool hasByteOrderMark(const KaString& text) {
    // The casts matter where char is signed: a raw 0xEF byte would be negative there and never
    // equal 0xEF.
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

bool isSpace(unsigned char byte) {
    // The range covers bytes 9 to 13, so vertical tab and form feed count as space too.
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool onlySpaceFrom(const KaString& text, std::uint64_t position) {
    for (; position < text.size(); ++position) {
        if (!isSpace(static_cast<unsigned char>(text[position])))
            return false;
    }
    return true;
}

} // namespace

KaJsonDocument::KaJsonDocument(const KaJsonValue& root) : root_(root) {}

KaJsonDocument::KaJsonDocument(const KaJsonObject& object) : root_(object) {}

bool KaJsonDocument::loadFromJson(const KaString& text, KaString& errorText, const KaString& key) {
    // Cleared first because a leftover message would make a good parse look failed below.
    errorText.clear();
    std::uint64_t position = hasByteOrderMark(text) ? 3 : 0;
    KaJsonValue value = parseJson(text, position, key, errorText);
    if (!errorText.empty()) {
        root_ = KaJsonValue();
        return false;
    }
    root_ = std::move(value);
    if (!onlySpaceFrom(text, position)) {
        errorText = "Unexpected characters at the end of JSON.";
        return false;
    }
    return true;
}

KaJsonObject KaJsonDocument::object() const {
    if (root_.kind() == KaJsonValue::Kind::Object)
        return root_.objectValue();
    KA_LOG_ERROR("ka.core.types.kajsondocument") << "Root is not a JSON object.";
    return KaJsonObject();
}

KaJsonValue& KaJsonDocument::find(const KaString& path, bool /*createFlag*/) {
    KaString normalized = path;
    for (char& c : normalized) {
        if (c == '\\')
            c = '/';
    }
    KaJsonValue* current = &root_;
    for (const KaString& name : normalized.split('/')) {
        // A scalar or array in the way is lost here. With a Null root, "a\b" turns the root into
        // an object, adds "a", then "b" inside it, and returns "b".
        if (current->kind() != KaJsonValue::Kind::Object)
            *current = KaJsonValue(KaJsonObject());
        KaJsonObject& members = *current->mutableObject();
        auto it = members.find(name);
        if (it == members.end())
            it = members.emplace(name, KaJsonValue(KaJsonObject())).first;
        current = &it->second;
    }
    return *current;
}

KaJsonObject parseJsonObjectOrEmpty(const KaString& text) {
    KaString errorText;
    std::uint64_t position = hasByteOrderMark(text) ? 3 : 0;
    KaJsonValue root = KaJsonDocument::parseJson(text, position, KaString(), errorText);
    if (!errorText.empty() || root.kind() != KaJsonValue::Kind::Object)
        return KaJsonObject();
    // Without std::move the members would be copied, since the dereferenced pointer is an lvalue.
    return std::move(*root.mutableObject());
}
