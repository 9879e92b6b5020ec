/*
 * Turns a domain, object and name into one fixed-length segment name: the three parts are joined,
 * hashed with FNV-1a and written as hexadecimal digits.
 */
#include "ipc/ShmNaming.h"

namespace ka::ipc::detail {

std::uint64_t fnv1a64(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t state = kFnvOffsetBasis;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= bytes[i];
        state *= kFnvPrime;
    }
    return state;
}

std::uint64_t fnv1a64(const KaString& text) {
    return fnv1a64(text.data(), text.size());
}

KaString hex64(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    KaString text(16, '0');
    // Filled from the last digit back, so leading zeros stay: 0x2f gives fourteen zeros, then
    // "2f".
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xfU];
        value >>= 4;
    }
    return text;
}

KaString make_shm_name(const KaString& domain, const KaString& object, const KaString& name) {
    KaString key;
    key.reserve(domain.size() + object.size() + name.size() + 2);
    key += domain;
    // Without the separators, domain "ab" with object "c" would hash like "a" with "bc".
    key += '|';
    key += object;
    key += '|';
    key += name;
    return KaString("/ka_sig_") + hex64(fnv1a64(key));
}

} // namespace ka::ipc::detail
