#pragma once

#include "core/types/KaJsonValue.h"
#include "core/types/KaString.h"

#include <map>
#include <string>

// JSON object: members ordered by the bytes of their names (unsigned, a prefix
// sorts first), each name once. Everything else is the ordered map's.
class KaJsonObject : public std::map<std::string, KaJsonValue> {
public:
    using std::map<std::string, KaJsonValue>::map;

    // Read-only lookup: a missing member gives a shared Null value and is not
    // inserted. A null name counts as the empty name.
    const KaJsonValue& operator[](const char* name) const;
    const KaJsonValue& operator[](const KaString& name) const;
    // Writable lookup: a missing member is first inserted as Null.
    KaJsonValue& operator[](const char* name);

    bool contains(const std::string& name) const { return find(name) != end(); }
};
