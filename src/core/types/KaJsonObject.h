#pragma once

#include "core/types/KaJsonValue.h"
#include "core/types/KaString.h"

#include <cstddef>
#include <map>
#include <string>

// std::less<std::string>'s order (bytes compared unsigned, a prefix first),
// with the leading bytes compared inline: member names are short and mostly
// differ early, where a library call per comparison cost more than the
// comparison itself.
struct KaJsonNameLess {
    bool operator()(const std::string& left, const std::string& right) const noexcept {
        const std::size_t common = left.size() < right.size() ? left.size() : right.size();
        const std::size_t inlineBytes = common < 16 ? common : 16;
        for (std::size_t i = 0; i < inlineBytes; ++i) {
            const auto leftByte = static_cast<unsigned char>(left[i]);
            const auto rightByte = static_cast<unsigned char>(right[i]);
            if (leftByte != rightByte)
                return leftByte < rightByte;
        }
        if (common > inlineBytes) {
            const int order = std::char_traits<char>::compare(left.data() + inlineBytes, right.data() + inlineBytes,
                                                              common - inlineBytes);
            if (order != 0)
                return order < 0;
        }
        return left.size() < right.size();
    }
};

// The ordered map under KaJsonObject. Its nodes stay with the general
// allocator: taken from a pool of our own, a document built from the blocks
// of one freed before it lies in memory out of the order in which writing
// walks it, and a large compact write took twice as long.
using KaJsonObjectMap = std::map<std::string, KaJsonValue, KaJsonNameLess>;

// JSON object: members ordered by the bytes of their names (unsigned, a prefix
// sorts first), each name once. Everything else is the ordered map's.
class KaJsonObject : public KaJsonObjectMap {
public:
    using KaJsonObjectMap::KaJsonObjectMap;

    // Read-only lookup: a missing member gives a shared Null value and is not
    // inserted. A null name counts as the empty name.
    const KaJsonValue& operator[](const char* name) const;
    const KaJsonValue& operator[](const KaString& name) const;
    // Writable lookup: a missing member is first inserted as Null.
    KaJsonValue& operator[](const char* name);

    bool contains(const std::string& name) const { return find(name) != end(); }
};
