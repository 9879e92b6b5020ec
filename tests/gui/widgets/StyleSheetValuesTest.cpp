/*
 * Tables of value texts with the results that parseColor, parsePixelValue and parseFontWeightValue
 * must give, odd spellings included. The readers differ in how they treat bad input: parseColor
 * returns opaque black for text it does not recognise but throws for malformed hex, rgb and rgba
 * forms, while the pixel and weight readers return or build on the caller's fallback. The named
 * colour table is also checked entry by entry and for being shared between sheets.
 */
#include "gui/widgets/StyleSheet.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One colour text with its expected result. When error is set, only the exception's text is
// compared, and the colour and alpha of that row are not used.
struct ColourCase {
    std::string text;
    KaColor colour;
    float alpha;
    const char* error; // the exception's text, or null when none is thrown
};

TEST(StyleSheetValues, ColourTexts) {
    // Short hex digits are doubled: "#f808" reads as ff, 88, 00 with opacity 88, which is 136 /
    // 255. Six digits are read as one number that stops at the first bad character, so "#12345z"
    // is hex 12345, or 01, 23, 45, giving 1, 35, 69; the three-digit and eight-digit forms throw
    // instead. An rgba opacity above 1 is divided by 255, so 2 means 2 / 255 while 1 is fully
    // opaque, and negative ones become 0. Colour channels are clamped to 0 to 255.
    const std::vector<ColourCase> cases = {
        {"", {0, 0, 0}, 1.0f, nullptr},
        {" \t\r\n", {0, 0, 0}, 1.0f, nullptr},
        {"transparent", {0, 0, 0}, 0.0f, nullptr},
        {" transparent ", {0, 0, 0}, 0.0f, nullptr},
        {"Transparent", {0, 0, 0}, 1.0f, nullptr},
        {"#FF8000", {255, 128, 0}, 1.0f, nullptr},
        {"#ff8000", {255, 128, 0}, 1.0f, nullptr},
        {"#fff", {255, 255, 255}, 1.0f, nullptr},
        {"#abc", {170, 187, 204}, 1.0f, nullptr},
        {"#F80", {255, 136, 0}, 1.0f, nullptr},
        {"#f808", {255, 136, 0}, 136.0f / 255.0f, nullptr},
        {"#10203080", {16, 32, 48}, 128.0f / 255.0f, nullptr},
        {"#102030ff", {16, 32, 48}, 1.0f, nullptr},
        {"#10203000", {16, 32, 48}, 0.0f, nullptr},
        {"#abz", {}, 1.0f, "Invalid hex color"},
        {"#1020300g", {}, 1.0f, "Invalid hex color"},
        {"#12", {}, 1.0f, "Invalid hex color"},
        {"#12345", {}, 1.0f, "Invalid hex color"},
        {"#", {}, 1.0f, "Invalid hex color"},
        {"#1234567", {}, 1.0f, "Invalid hex color"},
        {"#12345z", {1, 35, 69}, 1.0f, nullptr},
        {"#z12345", {0, 0, 0}, 1.0f, nullptr},
        {"#0x1234", {0, 0, 0}, 1.0f, nullptr},
        {"rgba(0, 0, 0, 0.5)", {0, 0, 0}, 0.5f, nullptr},
        {"rgba(10,20,30,128)", {10, 20, 30}, 128.0f / 255.0f, nullptr},
        {"rgba(10,20,30,2)", {10, 20, 30}, 2.0f / 255.0f, nullptr},
        {"rgba(10,20,30,1)", {10, 20, 30}, 1.0f, nullptr},
        {"rgba(10,20,30,-1)", {10, 20, 30}, 0.0f, nullptr},
        {"rgba(10,20,30)", {10, 20, 30}, 1.0f, nullptr},
        {"rgba(10,20,30,x)", {10, 20, 30}, 1.0f, nullptr},
        {"rgba(10,20,30,1e400)", {10, 20, 30}, 1.0f, nullptr},
        {"rgba(1,2,3,nan)", {1, 2, 3}, 1.0f, nullptr},
        {"rgba(1,2,3,inf)", {1, 2, 3}, 1.0f, nullptr},
        {"rgba(1,2,3,0.25,0.75)", {1, 2, 3}, 0.25f, nullptr},
        {"rgba(300,-5,20)", {255, 0, 20}, 1.0f, nullptr},
        {"rgba( 12.7 , 2px ,3)", {12, 2, 3}, 1.0f, nullptr},
        {"rgba(1,2)", {}, 1.0f, "Invalid rgba"},
        {"rgba(1,2,)", {}, 1.0f, "Invalid rgba"},
        {"rgba()", {}, 1.0f, "Invalid rgba"},
        {"rgba(a,2,3)", {}, 1.0f, "stoi"},
        {"rgba(,,,)", {}, 1.0f, "stoi"},
        {"rgba(99999999999,2,3)", {}, 1.0f, "stoi"},
        {"rgba(", {0, 0, 0}, 1.0f, nullptr},
        {"rgb(1,2,3,4)", {1, 2, 3}, 1.0f, nullptr},
        {"rgb(1,2,3,0.5)", {1, 2, 3}, 1.0f, nullptr},
        {"rgb(1e400,2,3)", {1, 2, 3}, 1.0f, nullptr},
        {"rgb(1,2)", {}, 1.0f, "Invalid rgb"},
        {"rgb(x,2,3)", {}, 1.0f, "stoi"},
        {"RGB(1,2,3)", {0, 0, 0}, 1.0f, nullptr},
        {"rgb(1,2,3", {0, 0, 0}, 1.0f, nullptr},
        {"linear-gradient(#ff0000, #0000ff)", {255, 0, 0}, 1.0f, nullptr},
        {"linear-gradient(to right, red, blue)", {0, 0, 0}, 1.0f, nullptr},
        {"linear-gradient(rgba(1,2,3,0.5), red)", {0, 0, 0}, 1.0f, nullptr},
        {"linear-gradient(transparent, red)", {0, 0, 0}, 0.0f, nullptr},
        {"linear-gradient(linear-gradient( navy ), red)", {0, 0, 128}, 1.0f, nullptr},
        {"linear-gradient()", {0, 0, 0}, 1.0f, nullptr},
        {"linear-gradient(#fff, red)", {255, 255, 255}, 1.0f, nullptr},
        {"linear-gradient(#ffff0, red)", {}, 1.0f, "Invalid hex color"},
        {"navy", {0, 0, 128}, 1.0f, nullptr},
        {"Navy", {0, 0, 0}, 1.0f, nullptr},
        {"darkblue", {0, 0, 0}, 1.0f, nullptr},
        {"green", {0, 255, 0}, 1.0f, nullptr},
    };
    const StyleSheet sheet;
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.text);
        // No text yields this value, so an opacity that was never written fails the comparison.
        float alpha = -7.0f;
        if (c.error) {
            // A plain try block is used because the message is compared as well as the type;
            // reaching the line after the call is itself a failure.
            try {
                sheet.parseColor(c.text, &alpha);
                ADD_FAILURE() << "no exception";
            } catch (const std::logic_error& error) { // invalid_argument and out_of_range
                EXPECT_STREQ(error.what(), c.error);
            }
            // After an exception there is no colour to compare.
            continue;
        }
        const KaColor colour = sheet.parseColor(c.text, &alpha);
        EXPECT_EQ(colour.red, c.colour.red);
        EXPECT_EQ(colour.green, c.colour.green);
        EXPECT_EQ(colour.blue, c.colour.blue);
        // Opacities such as 128 / 255 have no exact float form, so the comparison allows a few
        // units of rounding.
        EXPECT_FLOAT_EQ(alpha, c.alpha);
        // The opacity output is optional, and leaving it out must not change the colour.
        EXPECT_EQ(sheet.parseColor(c.text, nullptr), colour) << "without an opacity output";
    }
}

// Two names may share a value, as green and lime do here, so the entries are checked by name.
TEST(StyleSheetValues, NamedColourTableIsSharedAndComplete) {
    const std::vector<std::pair<const char*, KaColor>> expected = {
        {"red", {255, 0, 0}},       {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},       {"yellow", {255, 255, 0}},
        {"black", {0, 0, 0}},       {"white", {255, 255, 255}}, {"gray", {128, 128, 128}},   {"cyan", {0, 255, 255}},
        {"magenta", {255, 0, 255}}, {"orange", {255, 165, 0}},  {"purple", {128, 0, 128}},   {"brown", {165, 42, 42}},
        {"pink", {255, 192, 203}},  {"lime", {0, 255, 0}},      {"olive", {128, 128, 0}},    {"navy", {0, 0, 128}},
        {"teal", {0, 128, 128}},    {"maroon", {128, 0, 0}},    {"silver", {192, 192, 192}}, {"gold", {255, 215, 0}},
    };
    const StyleSheet sheet;
    const StyleSheet other;
    EXPECT_EQ(&sheet.namedColors, &other.namedColors);
    // The size check catches names added to the table; the loop below only notices missing or
    // changed ones.
    EXPECT_EQ(sheet.namedColors.size(), expected.size());
    for (const auto& [name, colour] : expected) {
        // Starts at 0 so that the check for 1 proves the call wrote the opacity.
        float alpha = 0.0f;
        EXPECT_EQ(sheet.parseColor(name, &alpha), colour) << name;
        EXPECT_EQ(alpha, 1.0f);
        EXPECT_EQ(sheet.parseColor(KaString(" ") + name + "\n", nullptr), colour) << name;
    }
}

// The reader takes the leading whole number and ignores what follows, so "1.5px" gives 1 and
// "12e3" gives 12. Text without a leading number, or with one outside the range of int, gives the
// fallback; -99 is used because no row has it as a real value. The smallest int is written as
// -2147483647 - 1 because 2147483648 does not fit in an int before the minus is applied.
TEST(StyleSheetValues, PixelTexts) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"12px", 12},
        {"12pt", 12},
        {"12em", 12},
        {"12%", 12},
        {"12", 12},
        {" 12 px ", 12},
        {"1.5px", 1},
        {"-3px", -3},
        {"+4px", 4},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648px", -2147483647 - 1},
        {"", -99},
        {" \t", -99},
        {"px", -99},
        {"abc", -99},
        {"-", -99},
        {"+", -99},
        {"--1", -99},
        {"99999999999px", -99},
        {"2147483648", -99},
        {"-2147483649", -99},
        {"e5", -99},
        {"12e3", 12},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(StyleSheet::parsePixelValue(text, -99), expected) << '"' << text << '"';
}

// Weight words are matched without regard to case or surrounding spaces. Numbers from 300 up are
// cut down to a full hundred and capped at 900, so "650" gives 600 and "950" gives 900; smaller
// ones such as "299" give the fallback. An unknown word makes the fallback go through the same
// steps, so "heavy" turns 450 into 400 but leaves 250 alone, whereas empty text returns the
// fallback 555 untouched.
TEST(StyleSheetValues, FontWeightTexts) {
    struct WeightCase {
        const char* text;
        FontWeight fallback;
        FontWeight expected;
    };
    const std::vector<WeightCase> cases = {
        {"Bold", 400, 700},     {" normal ", 700, 400},  {"medium", 400, 500},    {"SemiBold", 400, 600},
        {"demibold", 400, 600}, {"extrabold", 400, 800}, {"ultrabold", 400, 800}, {"light", 400, 300},
        {"thin", 400, 100},     {"950", 400, 900},       {"900", 400, 900},       {"650", 400, 600},
        {"300", 400, 300},      {"299", 400, 400},       {"250", 123, 123},       {"100", 400, 400},
        {"", 555, 555},         {"heavy", 400, 400},     {"heavy", 450, 400},     {"heavy", 250, 250},
        {"700px", 400, 700},
    };
    for (const WeightCase& c : cases)
        EXPECT_EQ(StyleSheet::parseFontWeightValue(c.text, c.fallback), c.expected)
            << '"' << c.text << "\" fallback " << c.fallback;
}

} // namespace
