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

void* KaJsonObject::operator new(std::size_t size) {
    if (kajson::NodePool::serves(size, alignof(KaJsonObject)))
        return kajson::NodePool::allocate(size);
    return ::operator new(size);
}

void KaJsonObject::operator delete(void* block, std::size_t size) noexcept {
    if (kajson::NodePool::serves(size, alignof(KaJsonObject)))
        kajson::NodePool::deallocate(block, size);
    else
        ::operator delete(block);
}
