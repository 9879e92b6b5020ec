#pragma once

#include "ipc/PayloadTail.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcRequestDigest.h"

#include <cstdint>
#include <optional>

namespace ka::ipc {

// What a server reads in the bytes after a request's last argument, and answers with: the
// caller's stamp when they begin with one, and the digest of the request (RpcRequestDigest)
// over its arguments and that stamp's bytes as the caller wrote them, which is the digest
// the caller kept of what it sent (RpcMethodClient::requestDigest). Any bytes after the
// stamp count for neither.
struct RpcRequestFacts {
    std::uint64_t digest = 0;
    std::optional<RpcCallerStamp> stamp;

    template <typename... Args>
    static RpcRequestFacts read(detail::PayloadTail tail, const Args&... args) {
        RpcRequestFacts facts;
        facts.stamp = RpcCallerStamp::decode(tail);
        facts.digest = RpcRequestDigest::of(tail.data, facts.stamp ? RpcCallerStamp::kSize : 0, args...);
        return facts;
    }
};

} // namespace ka::ipc
