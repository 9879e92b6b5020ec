#pragma once

#include "ipc/Codec.h"
#include "ipc/Encoder.h"
#include "ipc/PayloadTail.h"
#include "ipc/SecureWipe.h"
#include "ipc/ShmObjectHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ka::ipc {

// What an answer carries after its answerer's stamp (RpcAnswerStamp): a digest of the
// request it answers, its arguments and its caller's stamp as encoded. Every account that
// may write a server's request queue can push a request there that names any caller and
// any call id, and the server answers it into that caller's own queue; a caller that takes
// an answer only when its digest is the one of the request it sent is answered by nothing
// but its own requests. Readers that know nothing of it ignore it.
//
// Bytes: u32 marker, u64 digest (FNV-1a 64 over the encoded arguments, then the stamp).
class RpcRequestDigest {
public:
    static constexpr std::uint32_t kMarker = 0x3144524bu; // "KRD1"
    static constexpr std::size_t kSize = 12;

    // The digest of a request with these arguments and the caller's stamp bytes (none for
    // a request that went without its stamp).
    template <typename... Args>
    static std::uint64_t of(const unsigned char* stamp, std::size_t stampSize, const Args&... args) {
        unsigned char buffer[kShmPayloadCapacity];
        detail::Encoder encoder(buffer, sizeof(buffer));
        detail::encodeArgs(encoder, args...);
        const std::uint64_t digest = fold(fold(kBasis, buffer, encoder.used()), stamp, stampSize);
        // The arguments may hold a sign-in's password.
        detail::secureWipe(buffer, encoder.used());
        return digest;
    }

    static std::array<unsigned char, kSize> encode(std::uint64_t digest);
    // The digest at the start of the bytes; none when they hold none.
    static std::optional<std::uint64_t> decode(detail::PayloadTail bytes);

private:
    static constexpr std::uint64_t kBasis = 0xcbf29ce484222325ULL;
    static std::uint64_t fold(std::uint64_t state, const unsigned char* bytes, std::size_t size);
};

} // namespace ka::ipc
