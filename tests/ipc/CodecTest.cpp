/*
 * Pins down the byte format of encoded call arguments and how decoding treats damaged input. The
 * helpers encode and decode wrap Encoder and Decoder, so most tests compare a whole payload with
 * hand-written bytes or read it back into a tuple. Values follow one another without padding or
 * type tags, so the reader's tuple must name the same types in the same order as the writer's
 * arguments. Size limits and partly completed reads are checked at their exact edges.
 */
#include "ipc/Codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace ka::ipc::detail;
using Bytes = std::vector<unsigned char>;

// Replaces payload with whatever the encoder has used, even when encoding fails, so a test can
// look at what a failed write left behind.
template <typename... Args>
bool encode(Bytes& payload, const Args&... args) {
    unsigned char buffer[Encoder::kCapacity];
    Encoder encoder(buffer);
    const bool ok = encodeArgs(encoder, args...);
    payload.assign(buffer, buffer + encoder.used());
    return ok;
}

// On failure, values may already hold the elements read before the failing one.
template <typename... Args>
bool decode(const Bytes& payload, std::tuple<Args...>& values) {
    Decoder decoder(payload.data(), payload.size());
    return readTuple(decoder, values);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Gives the characters alone; the 4-byte length in front is spelled out by the caller.
Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

// Numbers are little-endian at their full width, so the int -2 becomes fe ff ff ff. A bool takes
// one byte, and a string is a 4-byte length followed by its characters, which makes an empty
// string four zero bytes.
TEST(Codec, EachArgumentKindIsEncodedByteForByte) {
    Bytes payload;
    ASSERT_TRUE(encode(payload, std::uint64_t{0x0102030405060708ULL}));
    EXPECT_EQ(payload, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));

    ASSERT_TRUE(encode(payload, -2, 7u, true, false));
    EXPECT_EQ(payload, (Bytes{0xfe, 0xff, 0xff, 0xff, 7, 0, 0, 0, 1, 0}));

    ASSERT_TRUE(encode(payload, KaString("hi"), KaString()));
    EXPECT_EQ(payload, (Bytes{2, 0, 0, 0, 'h', 'i', 0, 0, 0, 0}));

    // A response element: call id, success, error text, result.
    ASSERT_TRUE(encode(payload, std::uint64_t{9}, true, KaString("err"), false));
    EXPECT_EQ(payload, concat({{9, 0, 0, 0, 0, 0, 0, 0}, {1}, {3, 0, 0, 0}, text("err"), {0}}));
    // The fixed part is 8 for the id, 1 for the flag, 4 for the text length and 1 for the result;
    // "err" adds 3.
    EXPECT_EQ(payload.size(), 14u + 3u);

    std::tuple<std::uint64_t, bool, KaString, bool> response;
    ASSERT_TRUE(decode(payload, response));
    EXPECT_EQ(response, std::make_tuple(std::uint64_t{9}, true, KaString("err"), false));

    // A request element with a caller pid and two strings.
    ASSERT_TRUE(encode(payload, std::uint64_t{1}, std::uint32_t{4242}, KaString("tag"), KaString("x")));
    EXPECT_EQ(payload.size(), 20u + 3u + 1u);
    std::tuple<std::uint64_t, std::uint32_t, KaString, KaString> request;
    ASSERT_TRUE(decode(payload, request));
    EXPECT_EQ(request, std::make_tuple(std::uint64_t{1}, std::uint32_t{4242}, KaString("tag"), KaString("x")));
}

TEST(Codec, StringsKeepZeroBytesAndEmptyStringsRoundTrip) {
    // The explicit length of 3 is needed because a plain literal would end at the zero byte.
    const KaString withZero(std::string("a\0b", 3));
    Bytes payload;
    ASSERT_TRUE(encode(payload, withZero, KaString()));
    // Starting from "old" shows that decoding an empty string really overwrites the target.
    std::tuple<KaString, KaString> values{"old", "old"};
    ASSERT_TRUE(decode(payload, values));
    EXPECT_EQ(std::get<0>(values), withZero);
    EXPECT_EQ(std::get<1>(values), KaString());
}

// Each pair sits on both sides of the limit: 4 + 4092 = 4096 fits and one more character does not.
// With a 64-bit value in front, 8 + 4 + 4084 is again 4096, and a further 32-bit value lowers the
// text to 4080.
TEST(Codec, PayloadLimitIs4096Bytes) {
    Bytes payload;
    EXPECT_TRUE(encode(payload, KaString(4092, 'x')));
    EXPECT_EQ(payload.size(), 4096u);
    EXPECT_FALSE(encode(payload, KaString(4093, 'x')));
    // The length field stays written; the caller abandons the whole payload.
    EXPECT_EQ(payload.size(), 4u);

    EXPECT_TRUE(encode(payload, std::uint64_t{1}, KaString(4084, 'x')));
    EXPECT_FALSE(encode(payload, std::uint64_t{1}, KaString(4085, 'x')));
    EXPECT_TRUE(encode(payload, std::uint64_t{1}, std::uint32_t{2}, KaString(4080, 'x')));
    EXPECT_FALSE(encode(payload, std::uint64_t{1}, std::uint32_t{2}, KaString(4081, 'x')));

    // A plain value that does not fit writes nothing.
    unsigned char buffer[Encoder::kCapacity];
    Encoder encoder(buffer);
    // Six bytes stay free, too few for the 8-byte value but enough for the 4-byte int, which
    // brings the use to 4094.
    ASSERT_TRUE(encoder.writeBytes(Bytes(4090, 0).data(), 4090));
    EXPECT_FALSE(Codec<std::uint64_t>::write(encoder, 1));
    EXPECT_EQ(encoder.used(), 4090u);
    EXPECT_TRUE(Codec<int>::write(encoder, 1));
    EXPECT_EQ(encoder.used(), 4094u);
}

TEST(Codec, ShortOrDamagedPayloadsFailToDecode) {
    struct Case {
        const char* what;
        Bytes payload;
        bool decodes;
    };
    // A length must be covered by the bytes that really follow. The huge one is the largest 32-bit
    // value, where adding the field's own 4 bytes in 32 bits would wrap round to 3 and look small.
    const Case cases[] = {
        {"length says 10, six bytes follow", concat({{10, 0, 0, 0}, text("abcdef")}), false},
        {"length field cut short", {3, 0}, false},
        {"empty payload", {}, false},
        {"exact", concat({{6, 0, 0, 0}, text("abcdef")}), true},
        {"trailing bytes are ignored", concat({{6, 0, 0, 0}, text("abcdef"), {1, 2, 3}}), true},
        {"huge length field", {0xff, 0xff, 0xff, 0xff, 'a'}, false},
    };
    for (const auto& c : cases) {
        // The marker text shows that a string that fails to decode leaves its target untouched.
        std::tuple<KaString> value{"unchanged"};
        EXPECT_EQ(decode(c.payload, value), c.decodes) << c.what;
        if (c.decodes)
            EXPECT_EQ(std::get<0>(value), "abcdef") << c.what;
        else
            EXPECT_EQ(std::get<0>(value), "unchanged") << c.what;
    }

    // A response element whose final flag is missing fails although the string was read.
    Bytes payload;
    ASSERT_TRUE(encode(payload, std::uint64_t{5}, false, KaString("text"), true));
    // The last argument is a bool of one byte, so this removes exactly that element.
    payload.pop_back();
    std::tuple<std::uint64_t, bool, KaString, bool> response;
    EXPECT_FALSE(decode(payload, response));
    EXPECT_EQ(std::get<2>(response), "text");
}

TEST(Codec, AnyNonZeroByteReadsAsTrue) {
    // Both start as true, so the first must be actively cleared by the zero byte.
    std::tuple<bool, bool> flags{true, true};
    ASSERT_TRUE(decode(Bytes{0, 7}, flags));
    EXPECT_EQ(flags, std::make_tuple(false, true));
}

} // namespace
