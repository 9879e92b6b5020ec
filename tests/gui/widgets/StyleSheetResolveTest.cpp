/*
 * Checks which rule gives a widget its value when several match, and what merging sheets does to
 * that choice. resolveProperty_ gets the widget's class names from most derived to least, its
 * object name and its state mask; the highest score wins, and equal scores go to the rule with the
 * later order. Merging therefore has to renumber the incoming rules after the existing ones, or
 * ties would go to the wrong sheet. The tests also cover rules that must not match, the flag for
 * values from state rules, and the interchangeable Ka and Q class name prefixes.
 */
#include "StyleSheetTestSupport.h"
#include "gui/widgets/StyleSheet.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses the text afresh and looks up "p" for a push button. The default object name "ok" lets the
// "#ok" selectors of the score table match without further arguments.
KaString resolve(const std::string& sheetText, unsigned state, const KaString& objectName = "ok",
                 bool* explicitState = nullptr) {
    return parsedSheet(sheetText).resolveProperty_(pushButtonClasses(), objectName, state, "p", explicitState);
}

// The push button's score table, highest score first; each selector's rule gives
// "p" its own selector text as value.
struct ScoredSelector {
    const char* selector;
    int score;
};
// The numbers are sums. An object name gives 10000, each state 10, and a class 100 plus its
// distance from the end of the class list. That list holds each class in both its Ka and Q forms,
// so three classes make six positions: KaPushButton scores 100 + 6, KaWidget 100 + 4 and KaObject
// 100 + 2. "KaWidget:hover:pressed" is thus 104 + 20 = 124 and beats "KaPushButton:hover" with 106
// + 10 = 116.
const std::vector<ScoredSelector> kPushButtonScores = {
    {"KaPushButton#ok", 10106},  {"#ok", 10000},        {"KaWidget:hover:pressed", 124},
    {"KaPushButton:hover", 116}, {"KaPushButton", 106}, {"QPushButton", 106},
    {"KaWidget", 104},           {"KaObject", 102},     {"*", 0},
};

TEST(StyleSheetResolve, PushButtonScoreTableDecidesWhichRuleWins) {
    // Both states are on, so every selector in the table applies and only the score and the order
    // can decide.
    const unsigned hoverPressed = StyleSheet::StateHover | StyleSheet::StatePressed;
    // The nine selectors give 72 ordered pairs, so each pair is tried with either rule written
    // first. KaPushButton and QPushButton tie at 106, which makes the second one in the text win.
    for (const ScoredSelector& a : kPushButtonScores) {
        for (const ScoredSelector& b : kPushButtonScores) {
            if (&a == &b)
                continue;
            const std::string text =
                std::string(a.selector) + " { p: " + a.selector + " } " + b.selector + " { p: " + b.selector + " }";
            // The higher score wins in either order; equal scores go to the later rule.
            const char* expected = a.score > b.score ? a.selector : b.selector;
            EXPECT_EQ(resolve(text, hoverPressed), expected) << text;
        }
    }
}

TEST(StyleSheetResolve, AStateCountsAsMuchAsTenPositionsOfClassDistance) {
    // Names that start with neither "Ka" nor "Q" have no second form, so twelve names make exactly
    // twelve positions.
    KaList<KaString> classes;
    for (int i = 0; i < 12; ++i)
        classes.push_back("C" + std::to_string(i));
    // n = 12: "C10:hover" scores 100 + 2 + 10, the same as "C0"; the later rule wins.
    const StyleSheet first = parsedSheet("C10:hover { p: state } C0 { p: class }");
    const StyleSheet second = parsedSheet("C0 { p: class } C10:hover { p: state }");
    EXPECT_EQ(first.resolveProperty_(classes, "", StyleSheet::StateHover, "p", nullptr), "class");
    EXPECT_EQ(second.resolveProperty_(classes, "", StyleSheet::StateHover, "p", nullptr), "state");
    // "C11:hover" scores 111 and loses to "C0" whatever the order.
    EXPECT_EQ(parsedSheet("C0 { p: class } C11:hover { p: state }")
                  .resolveProperty_(classes, "", StyleSheet::StateHover, "p", nullptr),
              "class");
}

// A rule applies only if all its states are set, though the widget may have more: ":hover" matches
// state 3, while ":hover:pressed" does not match state 1. Class and object names are compared with
// case, and a descendant selector such as "KaWidget KaPushButton" matches nothing here. "*" adds
// nothing to a score, so "*#ok" ties with "#ok" and the later rule wins, while "*" alone loses to
// KaObject in either order.
TEST(StyleSheetResolve, RulesThatDoNotApply) {
    struct Case {
        const char* sheet;
        unsigned state;
        const char* objectName;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"KaPushButton:hover { p: h }", 0, "", ""},
        {"KaPushButton:hover:pressed { p: h }", 1, "", ""},
        {"KaPushButton:hover { p: h }", 3, "", "h"},
        {"KaPushButton#ok { p: x }", 0, "other", ""},
        {"KaPushButton#ok { p: x }", 0, "OK", ""},
        {"#ok { p: x }", 0, "ok", "x"},
        {"KaLabel { p: x }", 0, "", ""},
        {"KaPushButton:first { p: x }", 0, "", ""},
        {"KaWidget KaPushButton { p: x }", 0, "", ""},
        {".KaPushButton { p: x }", 0, "", ""},
        {"kapushbutton { p: x }", 0, "", ""},
        {"KaPushButton { q: x }", 0, "", ""},
        {"* { p: any } KaObject { p: class }", 0, "", "class"},
        {"KaObject { p: class } * { p: any }", 0, "", "class"},
        {"*#ok { p: a } #ok { p: b }", 0, "ok", "b"},
        {"#ok { p: b } *#ok { p: a }", 0, "ok", "a"},
        {"KaPushButton { p: first } KaPushButton { p: second }", 0, "", "second"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsedSheet(c.sheet).resolveProperty_(pushButtonClasses(), c.objectName, c.state, "p", nullptr),
                  c.expected)
            << c.sheet << " state " << c.state;
    }
}

// The flag describes the rule that supplied the value, not whether some state rule matched. In the
// first case "KaWidget:hover" matches with 104 + 10 = 114, but "KaPushButton#ok" wins with 10106,
// so the flag must be false.
TEST(StyleSheetResolve, ExplicitStateFollowsTheRuleThatGivesTheValue) {
    struct Case {
        const char* sheet;
        unsigned state;
        const char* value;
        bool explicitState;
    };
    const std::vector<Case> cases = {
        // A state rule is best first, then a plain rule with a higher score gives the value.
        {"KaWidget:hover { p: state } KaPushButton#ok { p: plain }", 1, "plain", false},
        {"KaPushButton#ok { p: plain } KaWidget:hover { p: state }", 1, "plain", false},
        // The state rule wins against a plain rule, in either order.
        {"KaPushButton { p: plain } KaPushButton:hover { p: state }", 1, "state", true},
        {"KaPushButton:hover { p: state } KaPushButton { p: plain }", 1, "state", true},
        // The state rule does not apply: nothing comes from a state rule.
        {"KaPushButton:hover { p: state } KaPushButton { p: plain }", 0, "plain", false},
        {"KaPushButton:hover { p: state }", 0, "", false},
        // A state reached through a legacy alias counts as a state rule.
        {"KaPushButton { p: plain; p-hover: state }", 1, "state", true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so a call that left the flag unwritten
        // would fail, including the case where no rule matches.
        bool explicitState = !c.explicitState;
        EXPECT_EQ(resolve(c.sheet, c.state, "ok", &explicitState), c.value) << c.sheet;
        EXPECT_EQ(explicitState, c.explicitState) << c.sheet;
    }
}

// The swap needs a character after "Ka", so "Ka" alone stays as it is, whereas "Q" alone becomes
// "Ka". Names with neither prefix come back unchanged.
TEST(StyleSheetResolve, ClassNamePrefixAliases) {
    EXPECT_EQ(StyleSheet::aliasSelector_("KaPushButton"), "QPushButton");
    EXPECT_EQ(StyleSheet::aliasSelector_("QPushButton"), "KaPushButton");
    EXPECT_EQ(StyleSheet::aliasSelector_("Kab"), "Qb");
    EXPECT_EQ(StyleSheet::aliasSelector_("Ka"), "Ka");
    EXPECT_EQ(StyleSheet::aliasSelector_("Q"), "Ka");
    EXPECT_EQ(StyleSheet::aliasSelector_("Label"), "Label");
    EXPECT_EQ(StyleSheet::aliasSelector_(""), "");

    // Rules in either form select widgets whose classes are given in either form.
    const KaList<KaString> qClasses = {"QPushButton", "QWidget"};
    EXPECT_EQ(parsedSheet("QPushButton { p: q }").resolveProperty_(pushButtonClasses(), "", 0, "p", nullptr), "q");
    EXPECT_EQ(parsedSheet("KaPushButton { p: ka }").resolveProperty_(qClasses, "", 0, "p", nullptr), "ka");
    EXPECT_EQ(parsedSheet("KaWidget { p: w } QPushButton { p: q }").resolveProperty_(qClasses, "", 0, "p", nullptr),
              "q");

    // getStyleProperty finds an entry under the given name or its swapped form: "Kaa" reaches the
    // entry "Qa", and "Q" reaches "Ka".
    const StyleSheet sheet = parsedSheet("KaSlider { a: 1 } QDial { b: 2 } Ka { c: 3 } Qa { d: 4 }");
    EXPECT_EQ(sheet.getStyleProperty("QSlider", "a"), "1");
    EXPECT_EQ(sheet.getStyleProperty("KaSlider", "a"), "1");
    EXPECT_EQ(sheet.getStyleProperty("KaDial", "b"), "2");
    EXPECT_EQ(sheet.getStyleProperty("Ka", "c"), "3");
    EXPECT_EQ(sheet.getStyleProperty("Q", "c"), "3");
    EXPECT_EQ(sheet.getStyleProperty("Kaa", "d"), "4");
    EXPECT_EQ(sheet.getStyleProperty("KaSlider", "b"), "");
    EXPECT_EQ(sheet.getStyleProperty("KaNothing", "a"), "");
}

// The first sheet brings orders 0 and 1, and the rule of the second becomes order 2, which leaves
// 3 as the next. Both KaPushButton rules score 106, so the later merge decides. With hover on,
// "KaWidget:hover" scores 114 and beats both.
TEST(StyleSheetResolve, MergingLetsTheLaterSheetWinEqualScores) {
    const StyleSheet a = parsedSheet("KaPushButton { p: a; only-a: 1 } KaWidget:hover { p: a-hover }");
    const StyleSheet b = parsedSheet("KaPushButton { p: b }");
    StyleSheet merged;
    merged.mergeFrom(a);
    merged.mergeFrom(b);
    EXPECT_EQ(merged.nextOrder, 3);
    EXPECT_EQ(merged.resolveProperty_(pushButtonClasses(), "", 0, "p", nullptr), "b");
    EXPECT_EQ(merged.resolveProperty_(pushButtonClasses(), "", 1, "p", nullptr), "a-hover");
    EXPECT_EQ(merged.getStyleProperty("KaPushButton", "p"), "b");
    // Table entries merge property by property, so a value that only the first sheet has survives
    // the second.
    EXPECT_EQ(merged.getStyleProperty("KaPushButton", "only-a"), "1");
    // The table drops the state from the selector, so a hover value is returned here without any
    // state being asked for.
    EXPECT_EQ(merged.getStyleProperty("KaWidget", "p"), "a-hover");

    StyleSheet reversed;
    reversed.mergeFrom(b);
    reversed.mergeFrom(a);
    EXPECT_EQ(reversed.resolveProperty_(pushButtonClasses(), "", 0, "p", nullptr), "a");
    EXPECT_EQ(reversed.getStyleProperty("KaPushButton", "p"), "a");
}

// Incoming orders are renumbered without gaps: Z has 0, so B, KaPushButton and C get 1, 2 and 3,
// and the empty A block leaves no trace. An alias rule must move together with its block rule,
// which is why orders 1 and 2 each appear twice, with masks 0 and 1.
TEST(StyleSheetResolve, MergingRenumbersRulesAndKeepsAliasRulesWithTheirBlockRule) {
    StyleSheet merged = parsedSheet("Z { z: 1 }");
    merged.mergeFrom(parsedSheet("A {} B, KaPushButton { p-hover: x; p: y } C:hover { p: z }"));
    EXPECT_EQ(describeSheet(merged), "0 0 Z|Z| {z=1}\n"
                                     "1 0 B|B| {p=y; p-hover=x}\n"
                                     "2 0 KaPushButton|KaPushButton| {p=y; p-hover=x}\n"
                                     "1 1 B|B| {p=x}\n"
                                     "2 1 KaPushButton|KaPushButton| {p=x}\n"
                                     "3 1 C|C| {p=z}\n"
                                     "table B {p=y; p-hover=x}\n"
                                     "table C {p=z}\n"
                                     "table KaPushButton {p=y; p-hover=x}\n"
                                     "table Z {z=1}\n"
                                     "next 4\n");
}

// The source grows while it is being merged, so the merge must take in only the rules that were
// there at the start. The table holds the same names and values afterwards and does not grow.
TEST(StyleSheetResolve, MergingASheetIntoItselfDoublesItsRules) {
    StyleSheet sheet = parsedSheet("A { p: 1 } B:hover { p: 2 }");
    sheet.mergeFrom(sheet);
    EXPECT_EQ(describeSheet(sheet), "0 0 A|A| {p=1}\n1 1 B|B| {p=2}\n2 0 A|A| {p=1}\n3 1 B|B| {p=2}\n"
                                    "table A {p=1}\ntable B {p=2}\nnext 4\n");
}

// An empty or repeated name must take no position of its own in the class list, and a name given
// in both prefix forms counts as one pair.
TEST(StyleSheetResolve, EmptyAndRepeatedClassNamesAreSkipped) {
    const StyleSheet sheet = parsedSheet("KaObject { p: object } KaWidget { p: widget }");
    // E = KaWidget, QWidget, KaObject, QObject (n = 4): KaWidget scores 104, KaObject 102.
    const KaList<KaString> classes = {"", "KaWidget", "QWidget", "KaWidget", "KaObject"};
    EXPECT_EQ(sheet.resolveProperty_(classes, "", 0, "p", nullptr), "widget");
    EXPECT_EQ(sheet.resolveProperty_({}, "", 0, "p", nullptr), "");
}

} // namespace
