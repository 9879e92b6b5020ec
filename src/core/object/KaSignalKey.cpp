#include "core/object/KaSignalKey.h"

#include <algorithm>

namespace {

bool sameType(const std::type_info* left, const std::type_info* right) {
    if (left == right)
        return true;
    return left && right && *left == *right;
}

} // namespace

bool KaSignalKey::operator<(const KaSignalKey& other) const {
    if (!sameType(type_, other.type_)) {
        if (!type_ || !other.type_)
            return !type_;
        return type_->before(*other.type_);
    }
    const std::size_t common = std::min(size_, other.size_);
    const int order = std::memcmp(bytes_.data(), other.bytes_.data(), common); // compares as unsigned bytes
    if (order != 0)
        return order < 0;
    return size_ < other.size_;
}

bool KaSignalKey::operator==(const KaSignalKey& other) const {
    return sameType(type_, other.type_) && size_ == other.size_ &&
           std::memcmp(bytes_.data(), other.bytes_.data(), size_) == 0;
}
