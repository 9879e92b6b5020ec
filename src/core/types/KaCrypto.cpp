/*
 * Encrypts or decrypts a whole buffer in one call through OpenSSL's EVP interface. The vector
 * overload forwards to the pointer overload, which checks the sizes, builds the padded last block
 * when encrypting, feeds the data through update() and cuts the output to the bytes written. No
 * state survives a call: each one makes and frees its own cipher context.
 */
#include "core/types/KaCrypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

constexpr std::size_t blockSize = 16;

// Ties the context to its scope, so it is freed on the exception paths as well.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

bool isValidKeySize(std::size_t size) {
    return size == 16 || size == 24 || size == 32;
}

// The returned cipher belongs to the library and is not freed here.
const EVP_CIPHER* cipherForKeySize(std::size_t size) {
    switch (size) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    default:
        throw std::invalid_argument("Invalid AES key size.");
    }
}

// The library takes int lengths; larger inputs are fed in slices.
constexpr std::size_t maxSliceBytes = std::size_t{1} << 30;

// written is both the offset to write at and the running total, so consecutive calls append to one
// output. A slice of 2^30 bytes is a multiple of 16, so slicing splits no block; a length of 0
// succeeds without a library call.
bool update(EVP_CIPHER_CTX* context, bool encrypt, std::uint8_t* output, std::size_t& written,
            const std::uint8_t* input, std::size_t length) {
    while (length > 0) {
        const int slice = static_cast<int>(std::min(length, maxSliceBytes));
        int sliceWritten = 0;
        const int result = encrypt ? EVP_EncryptUpdate(context, output + written, &sliceWritten, input, slice)
                                   : EVP_DecryptUpdate(context, output + written, &sliceWritten, input, slice);
        if (result != 1)
            return false;
        written += static_cast<std::size_t>(sliceWritten);
        input += slice;
        length -= static_cast<std::size_t>(slice);
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> KaCrypto::cryptAES_ECB(const std::vector<std::uint8_t>& data,
                                                 const std::vector<std::uint8_t>& key, bool encrypt) {
    return cryptAES_ECB(data.data(), data.size(), key, encrypt);
}

std::vector<std::uint8_t> KaCrypto::cryptAES_ECB(const std::uint8_t* data, std::size_t size,
                                                 const std::vector<std::uint8_t>& key, bool encrypt) {
    if (!isValidKeySize(key.size()))
        throw std::invalid_argument("Invalid AES key size. Key must be 16, 24, or 32 bytes.");
    // Empty input passes this check and decrypts to an empty result.
    if (!encrypt && size % blockSize != 0)
        throw std::invalid_argument("Invalid data size for AES-ECB (must be multiple of 16).");
    // Encrypting adds PKCS#7 padding: 1 to 16 bytes, each holding the count. The
    // whole blocks are read in place; only the last, padded block is built here.
    const std::size_t wholeBlocks = size - size % blockSize;
    std::uint8_t lastBlock[blockSize];
    if (encrypt) {
        // For 20 bytes, wholeBlocks is 16, rest 4 and padding 12. For 32 bytes, rest is 0 and a
        // full block of sixteen 16s is added, so the padding can be found whatever the length.
        const std::size_t rest = size - wholeBlocks;
        const auto padding = static_cast<std::uint8_t>(blockSize - rest);
        // Empty input may come with a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (rest > 0)
            std::memcpy(lastBlock, data + wholeBlocks, rest);
        std::memset(lastBlock + rest, padding, padding);
    }
    const std::size_t preparedLength = encrypt ? wholeBlocks + blockSize : size;

    const EVP_CIPHER* cipher = cipherForKeySize(key.size());
    if (!cipher)
        throw std::runtime_error("EVP AES cipher unavailable.");
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw std::runtime_error("EVP_CIPHER_CTX_new failed.");

    // One spare block, because an EVP update may write up to a block more than it was given; the
    // resize at the end removes it.
    std::vector<std::uint8_t> output(preparedLength + blockSize, 0);
    std::size_t written = 0;
    int finalLength = 0;
    bool ok;
    if (encrypt) {
        // The chain stops at the first failing step. ECB takes no initialisation vector, hence the
        // last nullptr, and the library's padding is switched off before data goes in, or a second
        // padding block would follow the one built above.
        ok = EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
             update(context.get(), true, output.data(), written, data, wholeBlocks) &&
             update(context.get(), true, output.data(), written, lastBlock, blockSize) &&
             EVP_EncryptFinal_ex(context.get(), output.data() + written, &finalLength) == 1;
    } else {
        ok = EVP_DecryptInit_ex(context.get(), cipher, nullptr, key.data(), nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
             update(context.get(), false, output.data(), written, data, size) &&
             EVP_DecryptFinal_ex(context.get(), output.data() + written, &finalLength) == 1;
    }
    context.reset();
    if (!ok)
        throw std::runtime_error(encrypt ? "EVP AES encrypt failed." : "EVP AES decrypt failed.");
    output.resize(written + static_cast<std::size_t>(finalLength));
    return output;
}
