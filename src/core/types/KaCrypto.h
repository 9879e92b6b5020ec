#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// AES over whole 16-byte blocks in ECB mode through libcrypto. Encryption adds
// PKCS#7 padding here (1 to 16 bytes, the library's own padding is off);
// decryption leaves the padding in place for the caller to remove.
class KaCrypto {
public:
    // key: 16, 24 or 32 bytes (AES-128/192/256). Throws std::invalid_argument for
    // a bad key or data size and std::runtime_error when the library fails.
    static std::vector<std::uint8_t> cryptAES_ECB(const std::vector<std::uint8_t>& data,
                                                  const std::vector<std::uint8_t>& key, bool encrypt);
    // The same over size bytes at data, for callers whose bytes are not in a vector.
    static std::vector<std::uint8_t> cryptAES_ECB(const std::uint8_t* data, std::size_t size,
                                                  const std::vector<std::uint8_t>& key, bool encrypt);
};
