#pragma once

#include "core/types/KaList.h"

#include <map>
#include <utility>

// Ordered map over the standard map: iteration in ascending key order (KaString keys
// byte-wise), and indexing with a missing key inserts a value-initialised V.
template <typename K, typename V>
class KaMap : public std::map<K, V> {
public:
    using std::map<K, V>::map;

    KaMap() = default;
    KaMap(const std::map<K, V>& other) : std::map<K, V>(other) {}
    KaMap(std::map<K, V>&& other) noexcept : std::map<K, V>(std::move(other)) {}

    // The stored value, or the given default without inserting anything.
    V value(const K& key, const V& defaultValue = V()) const {
        const auto it = this->find(key);
        return it == this->end() ? defaultValue : it->second;
    }

    KaList<K> keys() const {
        KaList<K> result;
        result.reserve(this->size());
        for (const auto& entry : *this)
            result.push_back(entry.first);
        return result;
    }

    KaList<V> values() const {
        KaList<V> result;
        result.reserve(this->size());
        for (const auto& entry : *this)
            result.push_back(entry.second);
        return result;
    }
};
