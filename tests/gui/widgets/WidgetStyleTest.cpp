/*
 * Checks how style sheets and widget state turn into resolved colours, borders, padding, fonts and
 * size limits. A look is merged from the widget's default sheet, its ancestors' sheets and its own
 * sheet, in rising order of weight, and state rules apply according to bits that follow the
 * Pressed and Checked properties. Merged sheets are shared between widgets, so several tests
 * change a sheet, a property or a parent and read the look again to catch a stale one. In the
 * tests built from steps, a step starts from what the previous one left, so their order matters.
 */
#include "WidgetTestSupport.h"

#include <climits>
#include <functional>
#include <vector>

using namespace kalyx::test;

// Outside the anonymous namespace: style selectors use the readable class name.
class LabelLike : public KaWidget {
    KA_CLASS(LabelLike, KaWidget)
public:
    // Declarations without a selector, given as the class default: the weakest source, which a
    // rule in a parent's sheet overrides.
    explicit LabelLike(KaWidget* parent) : KaWidget(parent) { setDefaultStyleSheet("color: #010101;"); }
};

// A control with a "Pressed" property of its own, as push buttons have.
class PressableWidget : public KaWidget {
    KA_CLASS(PressableWidget, KaWidget)
public:
    explicit PressableWidget(KaWidget* parent) : KaWidget(parent) {}
    KA_PROPERTY(PressableWidget, bool, Pressed, false)
};

// Its Pressed property holds a string, so it shares the name with the pressed state but lacks the
// bool type that the state needs.
class OddPressed : public KaWidget {
public:
    using KaWidget::KaWidget;
    KA_PROPERTY(OddPressed, KaString, Pressed, "yes")
};

// Asks for its state while its constructor runs, before a subclass has registered anything.
class AsksStateWhileBuilt : public KaWidget {
    KA_CLASS(AsksStateWhileBuilt, KaWidget)
public:
    // A base constructor runs before the members of a derived class exist, so a Pressed property
    // declared there cannot count yet.
    explicit AsksStateWhileBuilt(KaWidget* parent) : KaWidget(parent) { askedWhileBuilt = styleStateFlags_(); }
    unsigned askedWhileBuilt = 0;
};

// Registers Pressed after the base has asked for the state. A lookup result remembered from that
// first question would miss the property for good.
class PressableAfterAsking : public AsksStateWhileBuilt {
    KA_CLASS(PressableAfterAsking, AsksStateWhileBuilt)
public:
    using AsksStateWhileBuilt::AsksStateWhileBuilt;
    KA_PROPERTY(PressableAfterAsking, bool, Pressed, false)
};

namespace {

using WidgetStyleTest = WidgetFixture;

TEST_F(WidgetStyleTest, EmptySheetsLeaveOutputsAlone) {
    KaWidget w(nullptr);
    ASSERT_NE(w.getToolSheet(), nullptr);
    // The odd starting values make a write visible: with no sheet the resolvers return false and
    // must leave the colour at 1,2,3 and the width at 7.
    KaColor colour{1, 2, 3};
    float alpha = 0.5f;
    bool visible = false;
    int width = 7, radius = 9;
    EXPECT_FALSE(w.resolveStyledBackground(~0u, colour, alpha, visible));
    EXPECT_FALSE(w.resolveStyledBorder(~0u, colour, width, radius));
    EXPECT_EQ(colour, (KaColor{1, 2, 3}));
    EXPECT_EQ(width, 7);
    EXPECT_EQ(w.resolveStyledTextColor(~0u, {4, 5, 6}), (KaColor{4, 5, 6}));
    EXPECT_EQ(w.resolvedStyleMinimumSize_(), (KaSize{0, 0}));
    EXPECT_EQ(w.resolvedStyleMaximumSize_(), (KaSize{INT_MAX, INT_MAX}));
}

TEST_F(WidgetStyleTest, ParentOwnSheetBeatsChildDefaultAndChildOwnBeatsParent) {
    KaWidget parent(nullptr);
    auto* label = new LabelLike(&parent);
    // The colour tells which sheet won: 1 is the label's default, 2 the parent's sheet and 3 the
    // label's own.
    EXPECT_EQ(label->resolveStyledTextColor(~0u, {}), (KaColor{1, 1, 1})); // bare text wrapped with the class
    parent.setStyleSheet("LabelLike { color: #020202; }");
    EXPECT_EQ(label->resolveStyledTextColor(~0u, {}), (KaColor{2, 2, 2}));
    label->setStyleSheet("LabelLike { color: #030303; }");
    EXPECT_EQ(label->resolveStyledTextColor(~0u, {}), (KaColor{3, 3, 3}));
    EXPECT_EQ(label->styleSelectors_(), (KaList<KaString>{"LabelLike", "KaWidget", "KaObject"}));
}

TEST_F(WidgetStyleTest, ValuesAreLimitedAndParsed) {
    KaWidget w(nullptr);
    w.setStyleSheet("border-width: 50px; border-radius: 40px; padding: 4px 8px; font-size: 12px; "
                    "font-family: \"Mono Sans\", serif; background-color: transparent;");
    // A reference into the widget's resolved style, so it is read only before the next
    // setStyleSheet call. The sheet's 50px width is cut to 20 and its 40px radius to 32.
    const auto& s = w.resolvedStyleSnapshot_(~0u);
    EXPECT_EQ(s.borderWidth, 20);
    EXPECT_EQ(s.borderRadius, 32);
    // Two padding values mean vertical, then horizontal, stored as top, right, bottom, left. In
    // the next sheet padding-left replaces just the fourth number.
    EXPECT_EQ(w.resolveStyledPadding(~0u), (KaStylePadding{4, 8, 4, 8}));
    const KaFont font = w.resolveStyledFont(~0u);
    EXPECT_EQ(font.pixelSize, 12);
    EXPECT_EQ(font.pointSize, 9);
    EXPECT_EQ(font.family, U"Mono Sans");
    // A transparent background counts as given but not visible, which differs from having none.
    EXPECT_TRUE(s.hasBackground);
    EXPECT_FALSE(s.backgroundVisible);
    EXPECT_FLOAT_EQ(s.backgroundAlpha, 0.0f);

    w.setStyleSheet("padding: 4px 8px; padding-left: 1px; border-style: NONE; border-width: 3px;");
    EXPECT_EQ(w.resolveStyledPadding(~0u), (KaStylePadding{4, 8, 4, 1}));
    KaColor c;
    int width = 5, radius = 0;
    EXPECT_TRUE(w.resolveStyledBorder(~0u, c, width, radius));
    // NONE is matched whatever its case and turns the 3px width into 0. The call still returns
    // true, so the caller's 5 is overwritten.
    EXPECT_EQ(width, 0);
}

TEST_F(WidgetStyleTest, FontSizePointTable) {
    // Points are three quarters of the pixels, rounded: 1px gives 0.75 and so 1, 2px gives 1.5 and
    // so 2, 12px gives 9. A size of 0px yields 9 points as well.
    const std::vector<std::pair<const char*, int>> table = {{"1px", 1}, {"2px", 2}, {"12px", 9}, {"0px", 9}};
    for (const auto& [size, points] : table) {
        SCOPED_TRACE(size);
        KaWidget w(nullptr);
        w.setStyleSheet(KaString("font-size: ") + size + ";");
        EXPECT_EQ(w.resolveStyledFont(~0u).pointSize, points);
    }
    KaWidget huge(nullptr);
    // A positive result shows that converting a very large size does not wrap around to a negative
    // number.
    huge.setStyleSheet("font-size: 99999999px;");
    EXPECT_GT(huge.resolveStyledFont(~0u).pointSize, 0);
}

TEST_F(WidgetStyleTest, SizeLimitsAndExtremePaddingStayInRange) {
    KaWidget w(nullptr);
    w.setStyleSheet("min-width: 10px; padding-left: 4px; padding-right: 4px; border-width: 1px;");
    // The limit covers the whole box: 10 for the content, 4 + 4 for padding and 1 + 1 for the
    // border make 20.
    EXPECT_EQ(w.resolvedStyleMinimumSize_().width, 20);
    EXPECT_EQ(w.resolvedStyleMaximumSize_().width, INT_MAX);
    // Padding on both sides added to this width exceeds the range of int, so the sum stops at
    // INT_MAX. The negative padding of the next sheet pulls the sums below zero, and they stop at
    // 0.
    w.setStyleSheet("padding: 2147483647px; min-width: 2147483647px; max-width: 2147483647px;");
    EXPECT_EQ(w.resolvedStyleMinimumSize_().width, INT_MAX);
    w.setStyleSheet("padding: -2147483647px; max-width: 5px;");
    EXPECT_EQ(w.resolvedStyleMinimumSize_().width, 0);
    EXPECT_EQ(w.resolvedStyleMaximumSize_().width, 0);
    // The maximum width is 0 by now and wins over the requested 50.
    w.resize(50, 50);
    EXPECT_EQ(w.width, 0);
}

TEST_F(WidgetStyleTest, PressedPropertyReachesPressedRules) {
    PressableWidget button(nullptr);
    button.setStyleSheet("PressableWidget { color: #010101; } PressableWidget:pressed { color: #090909; }");
    // ~0u does not switch all states on, or the :pressed rule would already give 9 here. It
    // resolves for the widget's current state.
    EXPECT_EQ(button.resolveStyledTextColor(~0u, {}), (KaColor{1, 1, 1}));
    button.setPressed(true);
    EXPECT_EQ(button.styleStateFlags_() & 2u, 2u);
    EXPECT_EQ(button.resolveStyledTextColor(~0u, {}), (KaColor{9, 9, 9}));
    EXPECT_TRUE(button.hasExplicitStyledStateProperty(~0u, "color"));

    OddPressed odd(nullptr); // a "Pressed" that is no bool adds nothing
    EXPECT_EQ(odd.styleStateFlags_() & 2u, 0u);
}

// The pressed and checked states follow their properties however they are set: registered
// by the class, set by name, dynamic values set, changed and removed, and a class that
// registers "Pressed" after its base already asked for the state.
TEST_F(WidgetStyleTest, PressedAndCheckedStatesFollowEveryKindOfProperty) {
    constexpr unsigned pressedBit = StyleSheet::StatePressed;
    constexpr unsigned checkedBit = StyleSheet::StateChecked;
    KaWidget plain(nullptr);
    PressableWidget registered(nullptr);
    OddPressed odd(nullptr);
    PressableAfterAsking late(nullptr);
    EXPECT_EQ(late.askedWhileBuilt & pressedBit, 0u);
    struct Step {
        const char* what;
        KaWidget* widget;
        std::function<void()> change;
        unsigned expected; // the pressed and checked bits afterwards
    };
    // For plain, Pressed and Checked are added in turn, Pressed is set to false, and an empty
    // KaAny removes Checked. KaAny(1) holds an int, so it sets no bit although it is not zero.
    const std::vector<Step> steps{
        {"plain, nothing set", &plain, [] {}, 0u},
        {"plain, dynamic Pressed", &plain, [&] { plain.setProperty("Pressed", KaAny(true)); }, pressedBit},
        {"plain, dynamic Checked too", &plain, [&] { plain.setProperty("Checked", KaAny(true)); },
         pressedBit | checkedBit},
        {"plain, dynamic Pressed false", &plain, [&] { plain.setProperty("Pressed", KaAny(false)); }, checkedBit},
        {"plain, dynamic Checked removed", &plain, [&] { plain.setProperty("Checked", KaAny()); }, 0u},
        {"plain, dynamic Pressed of another type", &plain, [&] { plain.setProperty("Pressed", KaAny(1)); }, 0u},
        {"plain, dynamic Pressed removed", &plain, [&] { plain.setProperty("Pressed", KaAny()); }, 0u},
        {"registered, set", &registered, [&] { registered.setPressed(true); }, pressedBit},
        {"registered, cleared by name", &registered, [&] { registered.setProperty("Pressed", KaAny(false)); }, 0u},
        {"registered, set by name", &registered, [&] { registered.setProperty("Pressed", KaAny(true)); }, pressedBit},
        {"registered, dynamic Checked beside it", &registered, [&] { registered.setProperty("Checked", KaAny(true)); },
         pressedBit | checkedBit},
        {"registered text, dynamic Checked", &odd, [&] { odd.setProperty("Checked", KaAny(true)); }, checkedBit},
        {"registered after the base asked, set", &late, [&] { late.setPressed(true); }, pressedBit},
        {"registered after the base asked, cleared", &late, [&] { late.setPressed(false); }, 0u},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(step.widget->styleStateFlags_() & (pressedBit | checkedBit), step.expected);
    }
}

// A dynamic state property set and removed again changes the resolved look each time.
TEST_F(WidgetStyleTest, DynamicStatePropertiesSwitchStateRules) {
    KaWidget w(nullptr);
    w.setStyleSheet("KaWidget { color: #010101; } KaWidget:checked { color: #020202; } "
                    "KaWidget:pressed { color: #030303; }");
    // Pressed and Checked are never on together here, so the expected colours do not depend on
    // which of the two rules would win.
    const std::vector<std::pair<std::function<void()>, KaColor>> steps{
        {[] {}, {1, 1, 1}},
        {[&] { w.setProperty("Checked", KaAny(true)); }, {2, 2, 2}},
        {[&] { w.setProperty("Checked", KaAny()); }, {1, 1, 1}},
        {[&] { w.setProperty("Pressed", KaAny(true)); }, {3, 3, 3}},
        {[&] { w.setProperty("Pressed", KaAny(false)); }, {1, 1, 1}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].first();
        EXPECT_EQ(w.resolveStyledTextColor(~0u, {}), steps[i].second);
    }
}

TEST_F(WidgetStyleTest, WidgetsWithoutSheetsShareTheirParentsMerge) {
    KaWidget root(nullptr);
    root.setStyleSheet("KaWidget { color: #040404; }");
    auto* plain = new KaWidget(&root);
    auto* styled = new KaWidget(&root);
    styled->setStyleSheet("color: #050505;");
    // Equal pointers prove sharing and not just equal content: a widget without a sheet of its own
    // uses its parent's merged sheet.
    EXPECT_EQ(plain->getToolSheet(), root.getToolSheet());
    EXPECT_NE(styled->getToolSheet(), root.getToolSheet());
    EXPECT_EQ(plain->resolveStyledTextColor(~0u, {}), (KaColor{4, 4, 4}));
    EXPECT_EQ(styled->resolveStyledTextColor(~0u, {}), (KaColor{5, 5, 5}));
    styled->setStyleSheet(""); // back to sharing, with the parent's value
    EXPECT_EQ(styled->resolveStyledTextColor(~0u, {}), (KaColor{4, 4, 4}));
    // Plain has to show the new colour without any call on plain itself.
    root.setStyleSheet("KaWidget { color: #060606; }");
    EXPECT_EQ(plain->resolveStyledTextColor(~0u, {}), (KaColor{6, 6, 6}));
}

// Looks resolved under one parent are kept for a move back; each step checks that no
// kept look outlives a change of any sheet on the way up.
TEST_F(WidgetStyleTest, LookFollowsReparentingAndSheetChangesMadeWhileAway) {
    KaWidget first(nullptr);
    KaWidget second(nullptr);
    first.setStyleSheet("KaWidget { color: #0a0a0a; }");
    second.setStyleSheet("KaWidget { color: #0b0b0b; }");
    auto* styled = new KaWidget(&first);
    styled->setStyleSheet("border-width: 3px;");
    auto* inner = new KaWidget(styled); // no sheet of its own: reads the chain above
    // Null until the step that creates it; the steps after that one use it.
    KaWidget* middle = nullptr;

    struct Step {
        const char* what;
        std::function<void()> change;
        KaColor colour;
        int borderWidth;
    };
    // The colours name their source: 0a is 10 from first, 0b is 11 from second, 0c is 12 from the
    // changed first. The change made to first while styled is away must not show under second, and
    // on return the old 10 must not come back.
    const std::vector<Step> steps{
        {"start under the first", [] {}, {10, 10, 10}, 3},
        {"moved to the second", [&] { styled->setParent(&second); }, {11, 11, 11}, 3},
        {"back to the first", [&] { styled->setParent(&first); }, {10, 10, 10}, 3},
        {"away again", [&] { styled->setParent(&second); }, {11, 11, 11}, 3},
        {"first's sheet changed while away",
         [&] { first.setStyleSheet("KaWidget { color: #0c0c0c; }"); },
         {11, 11, 11},
         3},
        {"back to the changed first", [&] { styled->setParent(&first); }, {12, 12, 12}, 3},
        {"own sheet changed", [&] { styled->setStyleSheet("border-width: 5px;"); }, {12, 12, 12}, 5},
        {"moved to the second", [&] { styled->setParent(&second); }, {11, 11, 11}, 5},
        {"own sheet changed while away",
         [&] { styled->setStyleSheet("border-width: 6px; color: #0d0d0d;"); },
         {13, 13, 13},
         6},
        {"own colour removed", [&] { styled->setStyleSheet("border-width: 6px;"); }, {11, 11, 11}, 6},
        {"back to the first", [&] { styled->setParent(&first); }, {12, 12, 12}, 6},
        {"a widget without sheets put in between",
         [&] {
             middle = new KaWidget(&first);
             styled->setParent(middle);
         },
         {12, 12, 12},
         6},
        {"that widget takes a sheet", [&] { middle->setStyleSheet("KaWidget { color: #0e0e0e; }"); }, {14, 14, 14}, 6},
        {"the second's sheet changed, then back there",
         [&] {
             // The new 1px border loses to styled's own 6px, while the colour 0f, or 15, comes
             // through because styled no longer sets one.
             second.setStyleSheet("KaWidget { color: #0f0f0f; border-width: 1px; }");
             styled->setParent(&second);
         },
         {15, 15, 15},
         6},
        {"the first's sheet cleared, then back under it",
         [&] {
             // Both sheets above styled are emptied before the move, so no colour is left on the
             // way up and the fallback 0,0,0 is returned.
             first.setStyleSheet("");
             middle->setStyleSheet("");
             styled->setParent(middle);
         },
         {0, 0, 0},
         6},
    };
    for (const Step& step : steps) {
        step.change();
        // Inner has to match styled after each step, which shows that a change above or on styled
        // also reaches a widget that was never touched itself.
        for (KaWidget* widget : {styled, inner}) {
            EXPECT_EQ(widget->resolveStyledTextColor(~0u, {0, 0, 0}), step.colour)
                << step.what << (widget == inner ? " (inner)" : "");
        }
        KaColor border{0, 0, 0};
        int width = 0, radius = 0;
        styled->resolveStyledBorder(~0u, border, width, radius);
        EXPECT_EQ(width, step.borderWidth) << step.what;
    }
}

TEST_F(WidgetStyleTest, SameSheetTextDoesNothing) {
    KaWidget w(nullptr);
    int signals = 0;
    KaObject::connect(&w, &KaWidget::StyleSheetChanged, [&](KaString) { ++signals; });
    w.setStyleSheet("color: red;");
    // Identical text must not emit the signal again, so the count stays at 1.
    w.setStyleSheet("color: red;");
    EXPECT_EQ(signals, 1);
}

} // namespace
