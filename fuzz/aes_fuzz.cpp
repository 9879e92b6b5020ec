// AES text encryption: for every text and key, decrypting the encryption gives the text
// back (NUL bytes included), and decrypting any bytes with any key returns without harm.
// The first byte gives the key's length, the bytes after it the key, the rest the text.

#include "core/types/KaString.h"

#include "support/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t wanted = static_cast<std::size_t>(data[0] % 48);
    const std::size_t keyLength = wanted < size - 1 ? wanted : size - 1;
    const KaString key(reinterpret_cast<const char*>(data + 1), keyLength);
    const KaString text(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);

    const KaString encrypted = text.encryptAES(key);
    // Base64 of whole 16-byte blocks, padding always added.
    const std::size_t cipherBytes = (text.size() / 16 + 1) * 16;
    KALYX_FUZZ_CHECK(encrypted.size() == (cipherBytes + 2) / 3 * 4);
    KaString copy = encrypted;
    KALYX_FUZZ_CHECK(copy.decryptAES(key) == text);

    KaString foreign = text;
    (void)foreign.decryptAES(key);
    return 0;
}
