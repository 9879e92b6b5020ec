/*
 * Feeds broken, oversized and deeply nested texts to the style sheet parser and to the colour and
 * pixel readers, and checks that each call ends in a defined result or exception. Sheets come from
 * parsedSheet and go through expectConsistent, which tests what must hold of a parse result
 * whatever its text was. Colour and pixel texts need no parsed sheet, so an empty StyleSheet
 * serves for them.
 */
#include "StyleSheetTestSupport.h"
#include "gui/widgets/StyleSheet.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What every parse result must satisfy, however odd the input: rules carry
// declarations and order numbers below nextOrder, and each plain rule's values
// stand in the selector table unless a later block replaced them.
void expectConsistent(const StyleSheet& sheet) {
    for (const StyleSheet::Rule& rule : sheet.rules) {
        EXPECT_FALSE(rule.declarations.empty());
        EXPECT_FALSE(rule.selectorText.empty());
        EXPECT_GE(rule.order, 0);
        // Only the range is checked, because orders may repeat or skip: a legacy alias rule shares
        // the order of its block rule, and a dropped rule can use one up.
        EXPECT_LT(rule.order, sheet.nextOrder);
        for (const auto& [name, value] : rule.declarations) {
            EXPECT_FALSE(name.empty());
            EXPECT_FALSE(value.empty());
        }
    }
    for (const auto& [selector, declarations] : sheet.selectorTable)
        EXPECT_FALSE(declarations.empty()) << selector;
}

TEST(StyleSheetBadInput, MalformedTextsParseWithoutFailing) {
    struct Case {
        std::string text;
        std::size_t rules;
    };
    const char rawWithNul[] = "A { color: r\0d } B\0 { x: \xff\xfe }";
    // The explicit length keeps the embedded NUL characters; built from the pointer alone, the
    // string would end after "A { color: r". The minus one drops the literal's own terminator.
    const std::string withNul(rawWithNul, sizeof(rawWithNul) - 1);
    const std::vector<Case> cases = {
        {"", 0},
        {"/* only */", 0},
        {"/* unterminated", 0},
        {"A { content: 'unterminated; color: red }", 1},
        {"A { color: red", 0},
        {"} A { color: red }", 1}, // the stray brace stays in the selector
        // Braces inside quotes still close and open blocks: the second rule's selector is "' } B".
        {"A { x: '}' } B { y: 1 }", 2},
        {"A { B { x: y } } C { z: 1 }", 2},
        {"A { ;;; : ; , x : y ; }", 1},
        {":hover { x: y } # { x: y } * { x: y } a,,b { x: y }", 4},
        {"A, { x: y }", 1},
        {withNul, 2},
        {"\xc3\x28 { \xa0\xa1: \xf0\x28\x8c\x28 }", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const StyleSheet sheet = parsedSheet(c.text);
        EXPECT_EQ(sheet.rules.size(), c.rules);
        expectConsistent(sheet);
    }
}

TEST(StyleSheetBadInput, LargeInputsStayLinear) {
    std::string manySelectors;
    for (int i = 0; i < 10000; ++i)
        manySelectors += "S" + std::to_string(i) + ", ";
    // Every name is followed by a comma, so the list ends in an empty selector, which makes no
    // rule and takes no order: 10000 names give orders 0 to 9999.
    manySelectors += "{ color: red; border: 1px solid blue }";
    const StyleSheet selectors = parsedSheet(manySelectors);
    EXPECT_EQ(selectors.rules.size(), 10000u);
    EXPECT_EQ(selectors.selectorTable.size(), 10000u);
    EXPECT_EQ(selectors.rules.back().order, 9999);
    EXPECT_EQ(selectors.getStyleProperty("S9999", "border-color"), "blue");

    const std::size_t mebibyte = 1 << 20;
    // At this length, a scan that starts over for every unmatched character would need about 2^40
    // steps.
    const std::vector<std::string> hostile = {
        std::string(mebibyte, '('),
        std::string(mebibyte, '\''),
        "A { x: " + std::string(mebibyte, '(') + "; y: 1 }",
        "A { x: " + std::string(mebibyte, '\'') + "}",
        std::string(mebibyte, '{'),
        std::string(mebibyte, '}'),
        "A { x: y }" + std::string(mebibyte, '/'),
    };
    for (const std::string& text : hostile) {
        const StyleSheet sheet = parsedSheet(text);
        expectConsistent(sheet);
    }
    // One open parenthesis keeps the rest of the body in one declaration.
    EXPECT_EQ(parsedSheet(hostile[2]).rules.at(0).declarations.size(), 1u);
}

// With 100000 nested gradients, a reader that called itself once per level would need as many
// stack frames.
TEST(StyleSheetBadInput, HostileColourAndPixelTexts) {
    const StyleSheet sheet;
    const std::size_t depth = 100000;
    std::string open;
    for (std::size_t i = 0; i < depth; ++i)
        open += "linear-gradient(";
    float alpha = 0.0f;
    EXPECT_EQ(sheet.parseColor(open, &alpha), (KaColor{0, 0, 0}));
    EXPECT_EQ(sheet.parseColor(open + "navy" + std::string(depth, ')'), &alpha), (KaColor{0, 0, 128}));
    // The rgba() colour inside the gradients is not read: the result is opaque black, not 1, 2, 3
    // at half opacity.
    EXPECT_EQ(sheet.parseColor(open + "rgba(1,2,3,0.5)" + std::string(depth, ')'), &alpha), (KaColor{0, 0, 0}));
    EXPECT_EQ(alpha, 1.0f);
    EXPECT_EQ(sheet.parseColor(open + " transparent " + std::string(depth, ')'), &alpha), (KaColor{0, 0, 0}));
    EXPECT_EQ(alpha, 0.0f);
    EXPECT_EQ(sheet.parseColor(std::string(1 << 20, ','), &alpha), (KaColor{0, 0, 0}));
    EXPECT_THROW(sheet.parseColor("rgba(" + std::string(1 << 20, ',') + ")", &alpha), std::invalid_argument);
    // The nines overflow an int and give the fallback 5, while leading zeros add nothing to the
    // value, so the 7 after them is still read.
    EXPECT_EQ(StyleSheet::parsePixelValue(std::string(1 << 20, '9'), 5), 5);
    EXPECT_EQ(StyleSheet::parsePixelValue(std::string(1 << 20, '0') + "7px", 5), 7);
}

} // namespace
