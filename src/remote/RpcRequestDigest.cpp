/*
 * Chains byte runs into one FNV-1a 64 state and packs the finished digest behind a marker, so that
 * a reader can tell a digest from other trailing bytes.
 */
#include "remote/RpcRequestDigest.h"

#include <cstring>

namespace ka::ipc {

std::uint64_t RpcRequestDigest::fold(std::uint64_t state, const unsigned char* bytes, std::size_t size) {
    // A null pointer leaves the state as it was, whatever the size.
    for (std::size_t i = 0; i < size && bytes != nullptr; ++i) {
        state ^= bytes[i];
        state *= 0x100000001b3ULL;
    }
    return state;
}

std::array<unsigned char, RpcRequestDigest::kSize> RpcRequestDigest::encode(std::uint64_t digest) {
    std::array<unsigned char, kSize> bytes{};
    std::memcpy(bytes.data(), &kMarker, sizeof(kMarker));
    std::memcpy(bytes.data() + 4, &digest, sizeof(digest));
    return bytes;
}

std::optional<std::uint64_t> RpcRequestDigest::decode(detail::PayloadTail bytes) {
    std::uint32_t marker = 0;
    // Longer input is accepted: of 20 bytes only the first 12 are read.
    if (bytes.data == nullptr || bytes.size < kSize)
        return std::nullopt;
    std::memcpy(&marker, bytes.data, sizeof(marker));
    if (marker != kMarker)
        return std::nullopt;
    std::uint64_t digest = 0;
    std::memcpy(&digest, bytes.data + 4, sizeof(digest));
    return digest;
}

} // namespace ka::ipc
