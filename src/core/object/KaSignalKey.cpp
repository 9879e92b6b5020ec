#include "core/object/KaSignalKey.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

bool sameType(const std::type_info* left, const std::type_info* right) {
    if (left == right)
        return true;
    return left && right && *left == *right;
}

std::uint64_t bigEndianWord(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

// The order memcmp gives (unsigned bytes, the first one weighing most), eight bytes
// at a time: every emission compares keys in its look-up, and the library call cost
// more than the comparison itself.
int compareBytes(const unsigned char* left, const unsigned char* right, std::size_t count) {
    std::size_t offset = 0;
    for (; offset + sizeof(std::uint64_t) <= count; offset += sizeof(std::uint64_t)) {
        const std::uint64_t a = bigEndianWord(left + offset);
        const std::uint64_t b = bigEndianWord(right + offset);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return offset < count ? std::memcmp(left + offset, right + offset, count - offset) : 0;
}

} // namespace

bool KaSignalKey::operator<(const KaSignalKey& other) const {
    if (!sameType(type_, other.type_)) {
        if (!type_ || !other.type_)
            return !type_;
        return type_->before(*other.type_);
    }
    const std::size_t common = std::min(size_, other.size_);
    const int order = compareBytes(bytes_.data(), other.bytes_.data(), common);
    if (order != 0)
        return order < 0;
    return size_ < other.size_;
}

bool KaSignalKey::operator==(const KaSignalKey& other) const {
    return sameType(type_, other.type_) && size_ == other.size_ &&
           compareBytes(bytes_.data(), other.bytes_.data(), size_) == 0;
}
