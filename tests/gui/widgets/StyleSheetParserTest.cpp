/*
 * Pins down how style sheet text turns into rules and a selector table, from single selectors up
 * to whole sheets. The sheet tests parse a text with parsedSheet, flatten the result with
 * describeSheet and compare it as one string, so an extra rule, a wrong order number or a stray
 * table entry fails as surely as a wrong value. Rules keep their state mask and decide what
 * resolveProperty_ returns, while the table is keyed by selector text without states and answers
 * getStyleProperty. Further tests cover legacy state names, repeated parsing, copying and the
 * splitting helpers.
 */
#include "StyleSheetTestSupport.h"
#include "gui/widgets/StyleSheet.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One selector and the parts parseSelector_ must give for it. In stateMask hover is 1, pressed 2,
// disabled 4, focus 8 and checked 16, so ":checked:disabled:focus" gives 16 + 4 + 8 = 28, whatever
// the order of the states.
struct SelectorCase {
    const char* selector;
    const char* selectorText;
    const char* typePart;
    const char* idPart;
    unsigned stateMask;
};

// States are peeled from the end of the selector until an unknown one stops the peeling.
// "KaPushButton:unknown:hover" therefore loses ":hover" and keeps ":unknown", while
// "KaPushButton:hover:unknown" keeps both and has mask 0. The object name starts at the first '#',
// so "a#b#c" splits into "a" and "b#c". Spaces around the parts are trimmed from typePart and
// idPart, but those around an inner '#' stay in selectorText.
TEST(StyleSheetParser, SelectorsPeelKnownStatesAndSplitObjectNames) {
    const std::vector<SelectorCase> cases = {
        {"KaPushButton:hover:pressed", "KaPushButton", "KaPushButton", "", 3},
        {"KaPushButton:pressed:hover", "KaPushButton", "KaPushButton", "", 3},
        {"KaPushButton:HOVER:Pressed", "KaPushButton", "KaPushButton", "", 3},
        {"KaCheckBox:checked:disabled:focus", "KaCheckBox", "KaCheckBox", "", 28},
        {"KaPushButton:unknown", "KaPushButton:unknown", "KaPushButton:unknown", "", 0},
        {"KaPushButton:hover:unknown", "KaPushButton:hover:unknown", "KaPushButton:hover:unknown", "", 0},
        {"KaPushButton:unknown:hover", "KaPushButton:unknown", "KaPushButton:unknown", "", 1},
        {"#ok", "#ok", "", "ok", 0},
        {"KaPushButton#ok:hover", "KaPushButton#ok", "KaPushButton", "ok", 1},
        {"  KaLabel # name : focus ", "KaLabel # name", "KaLabel", "name", 8},
        {"a#b#c", "a#b#c", "a", "b#c", 0},
        {":hover", "", "", "", 1},
        {"*", "*", "*", "", 0},
        {"KaFrame KaLabel", "KaFrame KaLabel", "KaFrame KaLabel", "", 0},
    };
    for (const SelectorCase& c : cases) {
        SCOPED_TRACE(c.selector);
        const StyleSheet::ParsedSelector_ parsed = StyleSheet::parseSelector_(c.selector);
        EXPECT_EQ(parsed.selectorText, c.selectorText);
        EXPECT_EQ(parsed.typePart, c.typePart);
        EXPECT_EQ(parsed.idPart, c.idPart);
        EXPECT_EQ(parsed.stateMask, c.stateMask);
    }
}

// A whole sheet with the text its parse must describe to; the name labels the case in a failure
// message.
struct SheetCase {
    const char* name;
    std::string text;
    std::string expected; // describeSheet of the result
};

// Comments, quotes and parentheses are honoured when declarations are split, but a block ends at
// the first closing brace. In "KaFrame { KaLabel { color: red } margin: 1px }" the body is thus
// "KaLabel { color: red", read as the name "kalabel { color" with the value "red", and the margin
// that follows belongs to no block.
TEST(StyleSheetParser, BlocksRulesAndSelectorTable) {
    // In the expected texts a rule line starts with its order and state mask, and names within
    // braces are sorted. An order is spent per selector that has text left once its states are
    // peeled, even if the rule is then dropped for lack of declarations: the rule for "A { color:
    // ; : red; justtext; }" vanishes, yet B gets order 1 and the next order is 2. In ":hover, ,
    // B:focus" only B has text, so it gets order 0.
    const std::vector<SheetCase> cases = {
        {"two selectors give two rules with consecutive orders", "KaLabel, KaPushButton { color: red; }",
         "0 0 KaLabel|KaLabel| {color=red}\n"
         "1 0 KaPushButton|KaPushButton| {color=red}\n"
         "table KaLabel {color=red}\ntable KaPushButton {color=red}\nnext 2\n"},
        {"a state block writes into the plain entry and a later block overwrites",
         "KaPushButton { color: red; border-width: 1px } KaPushButton:hover { color: blue }",
         "0 0 KaPushButton|KaPushButton| {border-width=1px; color=red}\n"
         "1 1 KaPushButton|KaPushButton| {color=blue}\n"
         "table KaPushButton {border-width=1px; color=blue}\nnext 2\n"},
        {"quoted and parenthesised separators stay whole",
         "KaLabel { font-family: \"A;B:C\", 'x;y'; background-image: url(a;b:c); note: a:b }",
         "0 0 KaLabel|KaLabel| {background-image=url(a;b:c); font-family=\"A;B:C\", 'x;y'; note=a:b}\n"
         "table KaLabel {background-image=url(a;b:c); font-family=\"A;B:C\", 'x;y'; note=a:b}\nnext 1\n"},
        {"names are lowered, values keep their case, later values replace earlier ones",
         "KaLabel { COLOR : Red ; Color: Blue; Padding:1px }",
         "0 0 KaLabel|KaLabel| {color=Blue; padding=1px}\ntable KaLabel {color=Blue; padding=1px}\nnext 1\n"},
        {"a block inside a block comment yields nothing", "/* KaLabel { color: red } */ KaFrame { color: blue }",
         "0 0 KaFrame|KaFrame| {color=blue}\ntable KaFrame {color=blue}\nnext 1\n"},
        {"a line comment holding a block", "KaLabel { color: red } // KaFrame { color: blue }\nKaEdit { color: green }",
         "0 0 KaLabel|KaLabel| {color=red}\n1 0 KaEdit|KaEdit| {color=green}\n"
         "table KaEdit {color=green}\ntable KaLabel {color=red}\nnext 2\n"},
        {"an apostrophe-quoted comment opener is text", "KaLabel { font-family: '/*'; color: red }",
         "0 0 KaLabel|KaLabel| {color=red; font-family='/*'}\ntable KaLabel {color=red; font-family='/*'}\nnext 1\n"},
        {"an unterminated block comment runs to the end", "KaLabel { color: red } /* KaFrame { color: blue }",
         "0 0 KaLabel|KaLabel| {color=red}\ntable KaLabel {color=red}\nnext 1\n"},
        {"a missing closing brace ends parsing", "KaLabel { color: red } KaFrame { color: blue",
         "0 0 KaLabel|KaLabel| {color=red}\ntable KaLabel {color=red}\nnext 1\n"},
        {"a nested block becomes one odd declaration", "KaFrame { KaLabel { color: red } margin: 1px }",
         "0 0 KaFrame|KaFrame| {kalabel { color=red}\ntable KaFrame {kalabel { color=red}\nnext 1\n"},
        {"border none", "A { border-color: red; border: none }",
         "0 0 A|A| {border-color=red; border-style=none; border-width=0}\n"
         "table A {border-color=red; border-style=none; border-width=0}\nnext 1\n"},
        {"border 0", "A { border: 0 }",
         "0 0 A|A| {border-style=none; border-width=0}\ntable A {border-style=none; border-width=0}\nnext 1\n"},
        {"border 0px", "A { border: 0PX }",
         "0 0 A|A| {border-style=none; border-width=0}\ntable A {border-style=none; border-width=0}\nnext 1\n"},
        {"border with an rgb colour written with spaces", "A { border: 1px SOLID rgb(1, 2, 3) }",
         "0 0 A|A| {border-color=rgb(1, 2, 3); border-style=solid; border-width=1px}\n"
         "table A {border-color=rgb(1, 2, 3); border-style=solid; border-width=1px}\nnext 1\n"},
        {"a border piece starting with a dot is colour text", "A { border: .5px red }",
         "0 0 A|A| {border-color=.5px red}\ntable A {border-color=.5px red}\nnext 1\n"},
        {"a side shorthand inherits the general width and style", "A { border: 2px dashed red; border-top: blue }",
         "0 0 A|A| {border-color=red; border-style=dashed; border-top-color=blue; border-top-style=dashed; "
         "border-top-width=2px; border-width=2px}\n"
         "table A {border-color=red; border-style=dashed; border-top-color=blue; border-top-style=dashed; "
         "border-top-width=2px; border-width=2px}\nnext 1\n"},
        {"background stores only background-color", "A { background: #123456 }",
         "0 0 A|A| {background-color=#123456}\ntable A {background-color=#123456}\nnext 1\n"},
        {"empty text", "", "next 0\n"},
        {"only comments", "/* one */ // two\n/* three", "next 0\n"},
        {"declarations without name, value or colon; the dropped rule uses an order",
         "A { color: ; : red; justtext; } B { color: red }", "1 0 B|B| {color=red}\ntable B {color=red}\nnext 2\n"},
        {"a selector made only of states makes no rule and uses no order", ":hover, , B:focus { color: red }",
         "0 8 B|B| {color=red}\ntable B {color=red}\nnext 1\n"},
        {"an object-name selector", "#ok, KaPushButton#ok:pressed { color: red }",
         "0 0 #ok||ok {color=red}\n1 2 KaPushButton#ok|KaPushButton|ok {color=red}\n"
         "table #ok {color=red}\ntable KaPushButton#ok {color=red}\nnext 2\n"},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeSheet(parsedSheet(c.text)), c.expected);
    }
}

// A property name with a state affix, such as "color-hover" or "hover-background", keeps its full
// name in the block's own rule and also yields a rule for that state under the stripped name. The
// extra rule reuses the order of its block rule and adds its bit to the mask: for "B:focus", mask
// 8, the hover and pressed aliases give 9 and 10. One affix is taken per name, so
// "hover-color-pressed" becomes "hover-color" for pressed. Since no new order is used, the next
// order counts only the block rules.
TEST(StyleSheetParser, LegacyStateAliasesAddStateRulesOutsideTheTable) {
    const std::vector<SheetCase> cases = {
        {"the full name stays in rule and table, the stripped one goes into a state rule",
         "KaScrollBar { background-color: A; background-color-disabled: B }",
         "0 0 KaScrollBar|KaScrollBar| {background-color=A; background-color-disabled=B}\n"
         "0 4 KaScrollBar|KaScrollBar| {background-color=B}\n"
         "table KaScrollBar {background-color=A; background-color-disabled=B}\nnext 1\n"},
        {"one state rule per distinct bit, after all rules of the block, with shorthands applied",
         "A, B:focus { color-hover: red; hover-background: blue; pressed-color: x }",
         "0 0 A|A| {color-hover=red; hover-background=blue; pressed-color=x}\n"
         "1 8 B|B| {color-hover=red; hover-background=blue; pressed-color=x}\n"
         "0 1 A|A| {background-color=blue; color=red}\n"
         "0 2 A|A| {color=x}\n"
         "1 9 B|B| {background-color=blue; color=red}\n"
         "1 10 B|B| {color=x}\n"
         "table A {color-hover=red; hover-background=blue; pressed-color=x}\n"
         "table B {color-hover=red; hover-background=blue; pressed-color=x}\nnext 2\n"},
        {"suffixes are tried before prefixes; a bare affix is no alias",
         "A { hover-color-pressed: red; -hover: x; focus-: y; border-bottom-checked: 1px solid }",
         "0 0 A|A| {-hover=x; border-bottom-checked=1px solid; focus-=y; hover-color-pressed=red}\n"
         "0 2 A|A| {hover-color=red}\n"
         "0 16 A|A| {border-bottom-style=solid; border-bottom-width=1px}\n"
         "table A {-hover=x; border-bottom-checked=1px solid; focus-=y; hover-color-pressed=red}\nnext 1\n"},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeSheet(parsedSheet(c.text)), c.expected);
    }
}

TEST(StyleSheetParser, ScrollBarAliasResolvesOnlyInItsState) {
    const StyleSheet sheet = parsedSheet("KaScrollBar { background-color: A; background-color-disabled: B }");
    const KaList<KaString> classes = {"KaScrollBar", "KaWidget", "KaObject"};
    // getStyleProperty takes no state and reads the table, where the alias exists only under its
    // full name, so the plain property still gives A.
    EXPECT_EQ(sheet.getStyleProperty("KaScrollBar", "background-color"), "A");
    EXPECT_EQ(sheet.getStyleProperty("KaScrollBar", "background-color-disabled"), "B");
    // None of these masks contains the disabled bit 4, so the alias rule does not apply and the
    // plain value is found.
    for (unsigned state : {0u, 1u, 2u, 8u, 16u})
        EXPECT_EQ(sheet.resolveProperty_(classes, "", state, "background-color", nullptr), "A") << state;
    // The disabled bit is enough, whatever else is set: 5 adds hover and 31 sets all five states.
    for (unsigned state : {4u, 5u, 31u})
        EXPECT_EQ(sheet.resolveProperty_(classes, "", state, "background-color", nullptr), "B") << state;

    const StyleSheet edit = parsedSheet("KaLineEdit { focus-border-color: red }");
    const KaList<KaString> editClasses = {"KaLineEdit", "KaFrame", "KaWidget", "KaObject"};
    // With no plain border-color in the sheet there is nothing to fall back on outside the focus
    // state, so the result is empty.
    EXPECT_EQ(edit.resolveProperty_(editClasses, "", 0, "border-color", nullptr), "");
    EXPECT_EQ(edit.resolveProperty_(editClasses, "", 1, "border-color", nullptr), "");
    bool explicitState = false;
    EXPECT_EQ(edit.resolveProperty_(editClasses, "", 8, "border-color", &explicitState), "red");
    EXPECT_TRUE(explicitState);
}

// Orders restart at 0 as well, so C does not continue the numbering after A and B. Clearing
// empties the rules and the table but leaves the 20 named colours.
TEST(StyleSheetParser, ParsingAgainStartsFromAnEmptySheet) {
    StyleSheet sheet;
    sheet.parseStyleSheet("A { color: red } B { color: blue }");
    sheet.parseStyleSheet("C { color: green }");
    EXPECT_EQ(describeSheet(sheet), "0 0 C|C| {color=green}\ntable C {color=green}\nnext 1\n");
    sheet.clear();
    EXPECT_EQ(describeSheet(sheet), "next 0\n");
    EXPECT_EQ(sheet.namedColors.size(), 20u);
}

TEST(StyleSheetParser, CopiesAndAssignmentsCarryTheParsedState) {
    // Gives four rules: A and B with orders 0 and 1, then their focus alias rules with the same
    // two orders and masks 8 and 9. A copy that lost either kind of rule would describe
    // differently.
    const StyleSheet source = parsedSheet("A, B:hover { color: red; color-focus: blue }");
    const std::string expected = describeSheet(source);
    const StyleSheet copy(source);
    EXPECT_EQ(describeSheet(copy), expected);
    // The target starts with a rule and table entry of its own, so anything left over from before
    // the assignment would show in the text.
    StyleSheet assigned = parsedSheet("C { x: y }");
    assigned = source;
    EXPECT_EQ(describeSheet(assigned), expected);
    StyleSheet moved = parsedSheet("C { x: y }");
    // The source of the move is a temporary copy, which keeps the original intact for the address
    // comparison below.
    moved = StyleSheet(source);
    EXPECT_EQ(describeSheet(moved), expected);
    // Comparing addresses shows that both sheets use one colour table, not two equal ones.
    EXPECT_EQ(&moved.namedColors, &source.namedColors);
}

TEST(StyleSheetParser, SplitSpaceKeepsQuotedAndParenthesisedSpaces) {
    // Tab, vertical tab and form feed separate pieces like a space does, but the newline inside
    // rgb(...) is part of its piece and must come out unchanged.
    const KaList<KaString> pieces = StyleSheet::splitSpace_(" 1px\tsolid \"a b\" rgb(1, 2,\n3)\v'c d'\f x ");
    const KaList<KaString> expected = {"1px", "solid", "\"a b\"", "rgb(1, 2,\n3)", "'c d'", "x"};
    EXPECT_EQ(pieces, expected);
    EXPECT_TRUE(StyleSheet::splitSpace_(" \t\r\n").empty());
    EXPECT_EQ(StyleSheet::trim_(" \t\r\nx y\n "), "x y");
    EXPECT_EQ(StyleSheet::trim_(" \t "), "");
}

} // namespace
