#include "console/VpnRowTextFit.h"

#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ten pixels a character, whatever its byte length: a multi-byte character that were
// split would show as a width that is no multiple of ten.
long long tenPerCharacter(std::string_view run) {
    long long characters = 0;
    for (char byte : run)
        characters += (static_cast<unsigned char>(byte) & 0xC0u) != 0x80u ? 1 : 0;
    return characters * 10;
}

struct ElideCase {
    const char* name;
    std::string text;
    long long room;
    std::string shown;
};

TEST(VpnRowTextFitTest, ElidesTheTailOfWhatDoesNotFit) {
    const std::string dots = "\xE2\x80\xA6";
    const std::vector<ElideCase> cases = {
        {"fits exactly", "Office", 60, "Office"},
        {"one pixel short", "Office", 59, "Offi" + dots},
        {"wide room", "Office", 1000, "Office"},
        {"blanks before the cut are dropped", "10.9.0.0/24  |  User ops", 150, "10.9.0.0/24  |" + dots},
        {"only blanks before the cut", "   wide", 35, dots},
        {"a multi-byte character is never split", "Z\xC3\xBCrich-B\xC3\xBCro", 80, "Z\xC3\xBCrich-" + dots},
        {"the last character before the cut is multi-byte", "Z\xC3\xBCrich", 30, "Z\xC3\xBC" + dots},
        {"room for the ellipsis alone", "Office", 10, dots},
        {"no room for the ellipsis", "Office", 9, ""},
        {"no room at all", "Office", 0, ""},
        {"negative room", "Office", -5, ""},
        {"empty text", "", 50, ""},
    };
    for (const ElideCase& c : cases) {
        const KaString shown = vpnrow::elidedText(c.text, c.room, tenPerCharacter);
        EXPECT_EQ(shown.toStdString(), c.shown) << c.name;
        if (c.room > 0) {
            EXPECT_LE(tenPerCharacter(shown), c.room) << c.name;
        }
    }
}

// Away from a screen the font's bytes are estimated at 0.6 of its pixel size: 9 points
// are 12 pixels, 7 a byte; the ellipsis is 3 bytes.
TEST(VpnRowTextFitTest, WithoutAScreenBytesAreEstimatedFromTheFont) {
    KaFont font;
    font.pointSize = 9;
    EXPECT_EQ(vpnrow::fittedText(nullptr, "abcdefghij", font, 70), "abcdefghij");
    EXPECT_EQ(vpnrow::fittedText(nullptr, "abcdefghij", font, 69), "abcdef\xE2\x80\xA6");
    EXPECT_EQ(vpnrow::fittedText(nullptr, "abcdefghij", font, 0), "");
}

} // namespace
