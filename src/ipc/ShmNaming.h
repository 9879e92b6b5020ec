#pragma once

#include "core/types/KaString.h"

#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// FNV-1a 64 with this system's own offset basis (not the usual one): segment names,
// type ids and registry keys all depend on it, and peers outside this process compute
// the same values.
inline constexpr std::uint64_t kFnvOffsetBasis = 0x14650fb0739d0383ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t fnv1a64(const void* data, std::size_t size);
std::uint64_t fnv1a64(const KaString& text);

// Exactly 16 lower-case hexadecimal digits, most significant first.
KaString hex64(std::uint64_t value);

// "/ka_sig_" + hex64(fnv1a64(domain + "|" + object + "|" + name)); always 24 characters.
KaString make_shm_name(const KaString& domain, const KaString& object, const KaString& name);

} // namespace ka::ipc::detail
