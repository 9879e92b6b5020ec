// KaString's AES helpers (key derivation, padding, Base64 included) beside a
// raw libcrypto AES-256-ECB loop over the same bytes. Throughput is counted in
// plaintext bytes for all of them.

#include "core/types/KaCrypto.h"
#include "core/types/KaString.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times AES-256-ECB at three levels over the same nominal sizes: a bare EVP loop, the vector-based
// KaCrypto call and the string helpers of KaString. Inputs are prepared before the timed loops, so
// only the cipher and what a call does around it are measured. The string decryption benchmark
// makes its own ciphertext with encryptAES first, and both directions have to use this one key
// text.
const KaString key = "benchmark key text";

std::string plainText(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// The raw cipher with a fixed 32-byte key and the length already a multiple of 16.
void rawEvp(benchmark::State& state, bool encrypt) {
    // Adds a whole block even to a multiple of 16, which is the size PKCS#7 padding would reach:
    // 64 becomes 80 and 1024 becomes 1040.
    const std::size_t length = static_cast<std::size_t>(state.range(0)) / 16 * 16 + 16;
    const std::vector<std::uint8_t> keyBytes(32, 7);
    const std::vector<std::uint8_t> input(length, 'x');
    std::vector<std::uint8_t> output(length + 16);
    for (auto _ : state) {
        // A context is created and freed in every iteration, so its setup and the key schedule
        // count towards the time.
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int written = 0;
        int finalWritten = 0;
        // The chain stops at the first call that fails. Padding has to be off before the data goes
        // in: decryption is fed plain 'x' bytes, which would fail the padding check in the final
        // step.
        const bool ok =
            (encrypt ? EVP_EncryptInit_ex(context, EVP_aes_256_ecb(), nullptr, keyBytes.data(), nullptr)
                     : EVP_DecryptInit_ex(context, EVP_aes_256_ecb(), nullptr, keyBytes.data(), nullptr)) == 1 &&
            EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
            (encrypt
                 ? EVP_EncryptUpdate(context, output.data(), &written, input.data(), static_cast<int>(length))
                 : EVP_DecryptUpdate(context, output.data(), &written, input.data(), static_cast<int>(length))) == 1 &&
            (encrypt ? EVP_EncryptFinal_ex(context, output.data() + written, &finalWritten)
                     : EVP_DecryptFinal_ex(context, output.data() + written, &finalWritten)) == 1;
        // Freed before the check, so the throw does not leak the context.
        EVP_CIPHER_CTX_free(context);
        if (!ok)
            throw std::runtime_error("EVP failed");
        benchmark::DoNotOptimize(output.data());
    }
    // Counts the requested size, not the extended length: at 64 the cipher handles 80 bytes but 64
    // are reported.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

void BM_RawEvp_Encrypt(benchmark::State& state) {
    rawEvp(state, true);
}
void BM_RawEvp_Decrypt(benchmark::State& state) {
    rawEvp(state, false);
}

void BM_KaString_EncryptAES(benchmark::State& state) {
    const KaString text = plainText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        KaString encrypted = text.encryptAES(key);
        benchmark::DoNotOptimize(encrypted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

void BM_KaString_DecryptAES(benchmark::State& state) {
    const KaString encrypted = KaString(plainText(static_cast<std::size_t>(state.range(0)))).encryptAES(key);
    for (auto _ : state) {
        KaString decrypted = encrypted.decryptAES(key);
        benchmark::DoNotOptimize(decrypted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

// The cipher layer alone: padding and buffers, without key hashing or Base64.
void BM_KaCrypto_EncryptECB(benchmark::State& state) {
    const std::vector<std::uint8_t> keyBytes(32, 7);
    const std::vector<std::uint8_t> input(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        // A new vector comes back each time and is destroyed inside the loop, while rawEvp reuses
        // one output buffer.
        std::vector<std::uint8_t> output = KaCrypto::cryptAES_ECB(input, keyBytes, true);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

BENCHMARK(BM_RawEvp_Encrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_KaCrypto_EncryptECB)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_KaString_EncryptAES)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_RawEvp_Decrypt)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_KaString_DecryptAES)->Arg(64)->Arg(1024)->Arg(1 << 20);

} // namespace
