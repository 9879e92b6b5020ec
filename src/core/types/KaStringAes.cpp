// KaString's AES helpers: the key text gives the AES-256 key (itself when it is
// exactly 32 bytes, else its SHA-256 digest) and the cipher text travels as
// standard Base64.

#include "core/types/KaCrypto.h"
#include "core/types/KaDebugMessage.h"
#include "core/types/KaString.h"

#include <openssl/evp.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

// The position of a character is its six-bit value. Base64DecodeTable is built from this same
// string, so encoder and decoder cannot drift apart.
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lets unique_ptr release the OpenSSL context, also when a digest step throws.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Throws std::runtime_error when OpenSSL fails; encryptAES and decryptAES catch it and turn it
// into a log entry.
std::vector<std::uint8_t> sha256(const std::string& bytes) {
    const EVP_MD* algorithm = EVP_sha256();
    if (!algorithm)
        throw std::runtime_error("EVP sha algo unavailable.");
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context)
        throw std::runtime_error("EVP_MD_CTX_new failed.");
    // Sized before the digest runs because EVP_DigestFinal_ex writes straight into this buffer: 32
    // bytes for SHA-256.
    std::vector<std::uint8_t> digest(static_cast<std::size_t>(EVP_MD_get_size(algorithm)), 0);
    unsigned int length = 0;
    if (EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        throw std::runtime_error("EVP digest operation failed.");
    digest.resize(length);
    return digest;
}

// Both branches give 32 bytes. The test counts bytes, not characters, so a key text of 16 two-byte
// characters is taken as it stands. Changing this rule would make existing cipher texts
// undecryptable.
std::vector<std::uint8_t> deriveKey(const std::string& keyText) {
    if (keyText.size() == 32)
        return std::vector<std::uint8_t>(keyText.begin(), keyText.end());
    return sha256(keyText);
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Rounds up to whole groups of three, padding included: 16 bytes reserve 18 / 3 * 4 = 24
    // characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        const char quad[4] = {base64Alphabet[group >> 18], base64Alphabet[(group >> 12) & 63],
                              base64Alphabet[(group >> 6) & 63], base64Alphabet[group & 63]};
        text.append(quad, 4);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left. Missing bytes count as zero bits and "=" fills the quad: the
        // single byte 0x4D gives the values 19 and 16, hence "TQ==".
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += base64Alphabet[group >> 18];
        text += base64Alphabet[(group >> 12) & 63];
        text += rest == 2 ? base64Alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

// Six-bit value of each Base64 character; -1 for every other byte.
struct Base64DecodeTable {
    signed char value[256] = {};
    constexpr Base64DecodeTable() {
        // The fill must come first: 0 is the valid value of "A", so it cannot mark bytes outside
        // the alphabet.
        for (signed char& v : value)
            v = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr Base64DecodeTable base64Decoding;

// Reads up to the first byte outside the alphabet; left-over bits are dropped.
std::vector<std::uint8_t> base64Decode(const std::string& text) {
    // Four characters give three bytes and up to three left-over ones give at most two, so the
    // writes below stay inside the buffer.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t count = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        const int value = base64Decoding.value[static_cast<unsigned char>(c)];
        if (value < 0)
            break;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bitCount += 6;
        // A byte is complete once eight bits are waiting. For "TQ==", 19 * 64 + 16 = 1232 holds 12
        // bits; 1232 >> 4 is 0x4D, and the four spare bits wait until "=" ends the loop.
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes[count++] = static_cast<std::uint8_t>(bits >> bitCount);
            // Clears the bits already written out, so the accumulator stays small for a text of
            // any length.
            bits &= (1u << bitCount) - 1;
        }
    }
    bytes.resize(count);
    return bytes;
}

// Drops a valid PKCS#7 padding; anything else is kept as it is.
void removePadding(std::vector<std::uint8_t>& bytes) {
    // Needs a non-empty vector, which decryptAES ensures. The last byte states the padding length:
    // a block ending in 03 03 03 shrinks from 16 to 13 bytes.
    const std::size_t count = bytes.back();
    if (count < 1 || count > 16 || count > bytes.size())
        return;
    for (std::size_t i = bytes.size() - count; i < bytes.size(); ++i) {
        if (bytes[i] != count)
            return;
    }
    bytes.resize(bytes.size() - count);
}

} // namespace

KaString KaString::encryptAES(const KaString& key) const {
    try {
        const std::vector<std::uint8_t> keyBytes = deriveKey(key);
        // Pointer and size go together, so zero bytes inside the text are encrypted too.
        const auto* plain = reinterpret_cast<const std::uint8_t*>(data());
        return base64Encode(KaCrypto::cryptAES_ECB(plain, size(), keyBytes, true));
    } catch (const std::exception& error) {
        KA_LOG_ERROR("ka.core.types.kastring") << "Encryption error: " << error.what();
    }
    return KaString();
}

KaString KaString::decryptAES(const KaString& key) const {
    try {
        const std::vector<std::uint8_t> keyBytes = deriveKey(key);
        std::vector<std::uint8_t> plain = KaCrypto::cryptAES_ECB(base64Decode(*this), keyBytes, false);
        // Must stay ahead of removePadding, which reads the last byte. Throwing here sends the
        // empty case through the same log and empty result as other failures.
        if (plain.empty())
            throw std::invalid_argument("Invalid data: empty.");
        removePadding(plain);
        return KaString(reinterpret_cast<const char*>(plain.data()), plain.size());
    } catch (const std::exception& error) {
        KA_LOG_ERROR("ka.core.types.kastring") << "Decryption error: " << error.what();
    }
    return KaString();
}
