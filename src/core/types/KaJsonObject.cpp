#include "core/types/KaJsonObject.h"

const KaJsonValue& KaJsonObject::operator[](const char* name) const {
    static const KaJsonValue nullValue;
    auto it = find(name ? name : "");
    return it == end() ? nullValue : it->second;
}

const KaJsonValue& KaJsonObject::operator[](const KaString& name) const {
    static const KaJsonValue nullValue;
    auto it = find(name);
    return it == end() ? nullValue : it->second;
}

KaJsonValue& KaJsonObject::operator[](const char* name) {
    return try_emplace(name ? name : "").first->second;
}
