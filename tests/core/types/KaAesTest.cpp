/*
 * Tests AES in ECB mode at two levels. KaCrypto::cryptAES_ECB works on raw bytes: it pads when
 * encrypting, leaves the padding in place when decrypting, and throws on wrong key or data sizes.
 * KaString's encryptAES and decryptAES add key derivation from a text, Base64 and removal of the
 * padding, and a failed decryption gives an empty text and a log line instead of an exception.
 * Expected values come from outside the tested code, so a mistake shared by both directions would
 * not go unnoticed.
 */
#include "core/types/KaCrypto.h"
#include "core/types/KaString.h"

#include "support/KaJsonTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const category = "ka.core.types.kastring";

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    // Reads two digits at a time; the bound i + 1 leaves out a last digit that has no partner.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Counts upwards from first, wrapping after 255. With the default start it gives the keys 00 01 02
// and so on that the standard vectors use.
Bytes sequence(std::size_t length, std::uint8_t first = 0) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// The fallback text matches none of the expected messages, so a call that wrongly succeeds fails
// the comparison.
std::string invalidArgumentOf(const Bytes& data, const Bytes& key, bool encrypt) {
    try {
        KaCrypto::cryptAES_ECB(data, key, encrypt);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no exception";
}

} // namespace

// The example vectors of the AES standard (FIPS-197, appendix C).
TEST(KaAesTest, CipherMatchesStandardVectorsForAllKeySizes) {
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    struct Case {
        std::size_t keyLength;
        std::string cipherHex;
    };
    for (const Case& c : std::vector<Case>{{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                                           {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                                           {32, "8ea2b7ca516745bfeafc49904b496089"}}) {
        const Bytes key = sequence(c.keyLength);
        const Bytes cipher = KaCrypto::cryptAES_ECB(plain, key, true);
        // A whole block of input gains a whole block of padding.
        ASSERT_EQ(cipher.size(), 32u);
        // Just the first block is compared with the standard, which covers a single block without
        // padding.
        EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 16), fromHex(c.cipherHex)) << c.keyLength;
        // Decryption leaves the padding for the caller.
        const Bytes back = KaCrypto::cryptAES_ECB(cipher, key, false);
        ASSERT_EQ(back.size(), 32u);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), plain);
        // The second block is pure padding: sixteen bytes of value 16.
        EXPECT_EQ(Bytes(back.begin() + 16, back.end()), Bytes(16, 16));
        // A lone block without padding decrypts to exactly the plain text, so this level neither
        // needs padding nor checks for it.
        EXPECT_EQ(KaCrypto::cryptAES_ECB(fromHex(c.cipherHex), key, false), plain);
    }
}

TEST(KaAesTest, CipherPadsAndChecksSizes) {
    const Bytes key = sequence(32);
    // The lengths sit on both sides of the block borders. For 17 the cipher has (17 / 16 + 1) * 16
    // = 32 bytes, and the padding is 16 - 1 = 15 bytes of value 15.
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u}) {
        const Bytes cipher = KaCrypto::cryptAES_ECB(sequence(length, 1), key, true);
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        const Bytes back = KaCrypto::cryptAES_ECB(cipher, key, false);
        const std::size_t padding = 16 - length % 16;
        EXPECT_EQ(Bytes(back.begin(), back.begin() + length), sequence(length, 1));
        EXPECT_EQ(Bytes(back.begin() + length, back.end()), Bytes(padding, static_cast<std::uint8_t>(padding)));
    }
    // Zero is a multiple of 16, so empty input is no error when decrypting at this level, whereas
    // decryptAES reports it.
    EXPECT_TRUE(KaCrypto::cryptAES_ECB(Bytes(), key, false).empty());

    const std::string keyMessage = "Invalid AES key size. Key must be 16, 24, or 32 bytes.";
    for (std::size_t keyLength : {0u, 15u, 20u, 33u}) {
        // The data is one whole block, valid in both directions, so the key is the sole reason for
        // the error.
        EXPECT_EQ(invalidArgumentOf(sequence(16), sequence(keyLength), true), keyMessage) << keyLength;
        EXPECT_EQ(invalidArgumentOf(sequence(16), sequence(keyLength), false), keyMessage) << keyLength;
    }
    const std::string sizeMessage = "Invalid data size for AES-ECB (must be multiple of 16).";
    // Checked for decryption alone, since encryption pads data of any length to whole blocks.
    EXPECT_EQ(invalidArgumentOf(sequence(15), key, false), sizeMessage);
    EXPECT_EQ(invalidArgumentOf(sequence(17), key, false), sizeMessage);
}

// Expected texts were computed with the openssl command-line tool and
// sha256sum (PKCS#7 padding, AES-256-ECB, key = SHA-256 of the key text unless
// it is exactly 32 bytes).
TEST(KaAesTest, EncryptMatchesIndependentComputation) {
    struct Case {
        std::string text;
        std::string key;
        std::string expected;
    };
    // In the last row 42 bytes of text become 48 cipher bytes and 64 characters. Its equal blocks
    // do not show as equal text, because 16 bytes do not fill whole groups of three in Base64.
    const std::vector<Case> cases = {
        {"hello", "secret", "K02mMdg2IgwENC+Ber82Ry=="},
        {"", "secret", "5ds769X39LjZmJtcs0mkjY=="},
        {"x", "", "c642srIu1tZ0rl4TXl+gVg=="},
        // 16 and 24 byte key texts are hashed like any other length.
        {"0123456789abcdef", "0123456789abcdef", "eNKNP5mNVx9XYYI0qYC6WyN5eT1iiwlw78/lxAc9JyY="},
        {"twenty-four byte key", "0123456789abcdef01234567", "TeQJD0hEWF5E4XwqcBGcxAj+pP0ZwfOvUBwcqLJtf84="},
        // A 32 byte key text is the key itself.
        {std::string("Kalyx text\0with NUL", 19), "0123456789abcdef0123456789abcdef",
         "dl+xFL1PWICFlOAfrAClz4JMXjmS96wiJbtQZNZByHE="},
        // ECB: equal blocks give equal cipher blocks.
        {"0123456789abcdef0123456789abcdef0123456789", "secret",
         "OJAkBoGtiq/0F++FeKjCADiQJAaBrYqv9BfvhXiowgDmgQXT9KFPUsNGquu4rlkC"},
    };
    for (const Case& c : cases) {
        const KaString encrypted = KaString(c.text).encryptAES(KaString(c.key));
        EXPECT_EQ(encrypted, c.expected) << c.text;
        // The same text and key must give the same result again: no random part goes into the
        // cipher text.
        EXPECT_EQ(KaString(c.text).encryptAES(KaString(c.key)), encrypted);
        EXPECT_EQ(encrypted.decryptAES(KaString(c.key)), c.text);
    }
}

TEST(KaAesTest, RoundTripsEveryLengthAndKeyKind) {
    // Covers hashed keys of several lengths, the empty key, and the 32-byte key that is used
    // directly. The last key needs its explicit length, or it would end at the NUL.
    const std::vector<std::string> keys = {"",
                                           "k",
                                           std::string(16, 'a'),
                                           std::string(20, 'b'),
                                           std::string(24, 'c'),
                                           std::string(32, 'd'),
                                           std::string(100, 'e'),
                                           std::string("k\0y", 3)};
    std::string text;
    for (int length = 0; length <= 48; ++length) {
        for (const std::string& key : keys) {
            const KaString encrypted = KaString(text).encryptAES(KaString(key));
            const std::size_t cipherBytes = (text.size() / 16 + 1) * 16;
            // Base64 turns each started group of three bytes into four characters. For 15 bytes of
            // text there are 16 cipher bytes, and (16 + 2) / 3 * 4 = 24.
            ASSERT_EQ(encrypted.size(), (cipherBytes + 2) / 3 * 4) << length;
            EXPECT_EQ(encrypted.decryptAES(KaString(key)), text) << length;
        }
        // Adds one byte per round, so the text is as long as the counter. The first byte is NUL
        // and the fifth is 148, which brings in bytes that are not plain ASCII.
        text += static_cast<char>(length * 37);
    }
    // 16 bytes of text: 32 cipher bytes, 44 characters.
    EXPECT_EQ(KaString(std::string(16, 'z')).encryptAES("k").size(), 44u);
    // An empty text still yields one block of padding. Its 16 bytes leave one byte over after five
    // groups of three, hence the two padding characters.
    EXPECT_EQ(KaString("").encryptAES("k").size(), 24u);
    EXPECT_TRUE(KaString("").encryptAES("k").endsWith("=="));
}

TEST(KaAesTest, DecryptFailuresLogAndGiveEmptyText) {
    struct Case {
        std::string input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "Decryption error: Invalid data: empty."},
        // Nothing before the first byte outside the alphabet.
        {"!!!!", "Decryption error: Invalid data: empty."},
        {"QUJD", "Decryption error: Invalid data size for AES-ECB (must be multiple of 16)."},
        // Decoding stops at the blank: 3 bytes.
        {"K00h Zbv5CqgOWD+Mht57Tw==", "Decryption error: Invalid data size for AES-ECB (must be multiple of 16)."},
    };
    for (const Case& c : cases) {
        // Made anew for each row, because some rows expect the same message and the count must be
        // 1 for every one of them.
        KaJsonLogLines log;
        EXPECT_EQ(KaString(c.input).decryptAES("secret key text"), "") << c.input;
        EXPECT_EQ(log.count(category, c.message), 1) << c.input;
        // The key text must not leak into any captured line, whatever its category.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("secret key text"), std::string::npos);
    }
}

TEST(KaAesTest, DecodingEndsAtPaddingOrLineBreak) {
    KaJsonLogLines log;
    EXPECT_EQ(KaString("K09nKvn3TlpPCH+Ppo14Vc==\njhxpmnhy").decryptAES("secret"), "hello");
    // The missing padding characters do no harm: 22 characters carry 132 bits, enough for the 16
    // bytes.
    EXPECT_EQ(KaString("K03vZxx6AksDRQ+Nva47Wd").decryptAES("secret"), "hello");
    EXPECT_TRUE(log.lines().empty());
}

TEST(KaAesTest, WrongKeyGivesOtherBytesWithoutError) {
    KaJsonLogLines log;
    // Computed with openssl (no padding removal): the last byte 0x0e does not
    // start a valid padding, so all sixteen bytes come back.
    const Bytes expected = fromHex("0af5335745aacb4ff9c39c77875eaf0e");
    const KaString decrypted = KaString("K02mMdg2IgwENC+Ber82Ry==").decryptAES("wrong");
    // Compared as bytes, as the result is not readable text. The last byte, 14, would need
    // thirteen more like it before it, but its neighbour is 0xaf.
    EXPECT_EQ(Bytes(decrypted.begin(), decrypted.end()), expected);
    EXPECT_TRUE(log.lines().empty());
}

TEST(KaAesTest, InvalidPaddingIsKept) {
    // Single cipher blocks made with openssl (no padding) under the 32-byte
    // key text; their plaintexts end in 0, in 17, and in a count of 3 that the
    // bytes before do not repeat.
    struct Case {
        std::string base64;
        Bytes plain;
    };
    // The count 3 lies within the valid range of 1 to 16, but the last three bytes are 1, 1, 3.
    // The other two rows fail on the range itself, with 0 just below it and 17 just above.
    Bytes badCount(16, 1);
    badCount[15] = 3;
    const std::vector<Case> cases = {
        {"fb2IJy+yWTdpKjuBAEdBdQ==", Bytes(16, 0)},
        {"SzcXo4EZOItIkapTKv9UNg==", Bytes(16, 0x11)},
        {"KLQrsbi96IPgZaakPlxuxA==", badCount},
    };
    KaJsonLogLines log;
    for (const Case& c : cases) {
        const KaString decrypted = KaString(c.base64).decryptAES("0123456789abcdef0123456789abcdef");
        EXPECT_EQ(Bytes(decrypted.begin(), decrypted.end()), c.plain) << c.base64;
    }
    // Padding that cannot be removed is not treated as an error, so nothing is logged.
    EXPECT_TRUE(log.lines().empty());
}
