#include "gui/platform/KaX11KeyText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(X11KeyText, CharacterFromBytesOrKeysym) {
    struct Case {
        std::string bytes;
        std::uint64_t keysym;
        int expected; // -1: none
    };
    const Case cases[] = {
        {"a", 0x61, 0x61},
        {"\xc3\xa9", 0xe9, 0xe9},         // UTF-8
        {"\xe9", 0xe9, 0xe9},             // ISO 8859-1
        {"\xc3", 0xc3, 0xc3},             // an unfinished sequence is Latin-1 too
        {"\xe2\x82\xac", 0x20ac, 0x20ac}, // euro sign, UTF-8
        {"", 0x010020ac, 0x20ac},         // Unicode keysym without text
        {"", 0x0110ffff, 0x10ffff},       // last Unicode keysym
        {"", 0x010000ff, -1},             // below the Unicode keysym range
        {"", 0xff0d, -1},                 // Return without text
    };
    for (const Case& entry : cases) {
        const auto character =
            KaX11KeyText::character(entry.bytes.data(), static_cast<int>(entry.bytes.size()), entry.keysym);
        if (entry.expected < 0)
            EXPECT_FALSE(character.has_value()) << std::hex << entry.keysym;
        else
            EXPECT_EQ(character.value_or(-1), entry.expected) << std::hex << entry.keysym;
    }
}

} // namespace
