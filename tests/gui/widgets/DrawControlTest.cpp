/*
 * Checks the drawing calls that drawControl makes for a style, a widget and a state. A scripted
 * widget supplies the resolved style in place of sheets, and a recording painter turns each call
 * into a line of text, so that order, rectangles and colours can be compared as strings. A push
 * button gives an optional shadow, its frame, its text if it has one, and a closing finalize.
 */
#include "WidgetTestSupport.h"

#include "../../support/KaRecordingPainter.h"
#include "gui/widgets/KaStyle.h"

#include <set>

using namespace kalyx::test;

namespace {

using DrawControlTest = WidgetFixture;

// A widget whose resolved style is scripted instead of read from sheets.
class ScriptedStyleWidget : public KaWidget {
public:
    // An empty optional means that no sheet styles the value, which is not the same as a value of
    // 0 or black.
    std::optional<KaColor> background;
    bool backgroundVisible = true;
    std::optional<int> borderWidth;
    std::optional<KaColor> textColor;
    KaStylePadding padding;
    KaString shadow;
    std::set<std::string> explicitStateProperties;

    // The outputs are written only where the script has a value, so the caller's defaults survive
    // otherwise. The result tells whether a background is styled at all.
    bool resolveStyledBackground(unsigned, KaColor& color, float&, bool& visible) const override {
        if (background)
            color = *background;
        if (!backgroundVisible)
            visible = false;
        return background.has_value();
    }
    // The colour and the last output are left alone, so a border drawn for this widget keeps the
    // colour that the palette gives it.
    bool resolveStyledBorder(unsigned, KaColor&, int& width, int&) const override {
        if (borderWidth)
            width = *borderWidth;
        return borderWidth.has_value();
    }
    KaColor resolveStyledTextColor(unsigned, const KaColor& fallback) const override {
        return textColor.value_or(fallback);
    }
    KaStylePadding resolveStyledPadding(unsigned) const override { return padding; }
    KaFont resolveStyledFont(unsigned) const override { return getFont(); }
    KaString resolveStyledBoxShadow(unsigned) const override { return shadow; }
    // The state is ignored: a listed property counts as explicitly styled in whatever state is
    // drawn.
    bool hasExplicitStyledStateProperty(unsigned, const KaString& name) const override {
        return explicitStateProperties.count(name) != 0;
    }
};

// The state is a plain number here so that tests can pass combined bits, and also a bit such as 64
// that is added to a named state.
std::vector<std::string> draw(WidgetStyle style, ScriptedStyleWidget& widget, unsigned state,
                              KaRect rect = {0, 0, 80, 30}) {
    KaRecordingPainter painter;
    KaStyle palette;
    palette.drawControl(style, rect, &painter, &widget, static_cast<WidgetState>(state));
    return painter.calls;
}

TEST_F(DrawControlTest, PushButtonBuiltInLookPerState) {
    struct Case {
        unsigned state;
        const char* frame;
        const char* textColor;
    };
    // Pressed wins over hover, and disabled wins over pressed and is the one state here with
    // another text colour. Focus and the extra bit 64 keep the normal look.
    const Case cases[] = {
        {0, "#243.243.243 #173.173.173", "#18.18.18"},
        {StateHover, "#229.241.251 #0.120.215", "#18.18.18"},
        {StatePressed | StateHover, "#204.228.247 #0.84.153", "#18.18.18"},
        {StateChecked, "#214.231.248 #0.120.215", "#18.18.18"},
        {StateDisabled | StatePressed, "#244.244.244 #205.205.205", "#122.122.122"},
        {StateFocus | 64, "#243.243.243 #173.173.173", "#18.18.18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ScriptedStyleWidget button;
        button.setProperty("Text", KaAny(KaString("OK")));
        const auto calls = draw(WidgetStyle::PushButtonStyle, button, c.state);
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0], std::string("fillRoundedRect 0,0,80,30 r4 ") + c.frame + " 1");
        // The text rectangle is the frame less its border of 1 on each side: 80 - 2 = 78 and 30 -
        // 2 = 28.
        EXPECT_EQ(calls[1], std::string("drawText 1,1,78,28 'OK' 4 ") + c.textColor);
        EXPECT_EQ(calls[2], "finalize");
    }
}

// A sheet's base rule (no pseudo-state) colours the button: it is not replaced by the
// built-in light look, and states it does not style are tinted from it.
TEST_F(DrawControlTest, PushButtonBaseRuleBackgroundIsPainted) {
    struct Case {
        unsigned state;
        const char* frame;
    };
    // Hover adds 20 to each channel, 22,40,49 becoming 42,60,69. Pressed takes 30 away and stops
    // at 0, which gives 0,10,19. The border is the palette's colour in all four states.
    const Case cases[] = {
        {0, "#22.40.49 #56.84.94"},
        {StateFocus, "#22.40.49 #56.84.94"},
        {StateHover, "#42.60.69 #56.84.94"},
        {StatePressed, "#0.10.19 #56.84.94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ScriptedStyleWidget button;
        button.background = KaColor{22, 40, 49};
        button.borderWidth = 1;
        button.textColor = KaColor{216, 225, 228};
        button.setProperty("Text", KaAny(KaString("OK")));
        KaRecordingPainter painter;
        KaStyle palette;
        palette.borderColor = {56, 84, 94};
        palette.drawControl(WidgetStyle::PushButtonStyle, {0, 0, 80, 30}, &painter, &button,
                            static_cast<WidgetState>(c.state));
        ASSERT_EQ(painter.calls.size(), 3u);
        EXPECT_EQ(painter.calls[0], std::string("fillRoundedRect 0,0,80,30 r4 ") + c.frame + " 1");
        EXPECT_EQ(painter.calls[1], "drawText 1,1,78,28 'OK' 4 #216.225.228");
    }
}

TEST_F(DrawControlTest, ExplicitStateColourTintsTheBackground) {
    struct Case {
        unsigned state;
        const char* background;
    };
    // Checked takes 16 from the base of 100, and hover adds 20 on top of that: 100 - 16 + 20 =
    // 104. Pressed takes 30 away and leaves no room for the hover tint, so it is 70 with or
    // without hover.
    const Case cases[] = {
        {0, "#100.100.100"},          {StatePressed, "#70.70.70"},
        {StateChecked, "#84.84.84"},  {StateChecked | StateHover, "#104.104.104"},
        {StateHover, "#120.120.120"}, {StatePressed | StateHover, "#70.70.70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ScriptedStyleWidget button;
        button.background = KaColor{100, 100, 100};
        button.explicitStateProperties = {"color"};
        const auto calls = draw(WidgetStyle::PushButtonStyle, button, c.state);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], std::string("fillRoundedRect 0,0,80,30 r4 ") + c.background + " #173.173.173 1");
    }
    // A background that the state's own rule sets is final and must not be tinted.
    ScriptedStyleWidget bright;
    bright.background = KaColor{250, 5, 250};
    bright.explicitStateProperties = {"background-color"};
    EXPECT_EQ(draw(WidgetStyle::PushButtonStyle, bright, StateHover)[0],
              "fillRoundedRect 0,0,80,30 r4 #250.5.250 #173.173.173 1");
    // Here the state's rule sets another property, so the tint applies again: 250 + 20 is held at
    // 255, and 5 + 20 gives 25.
    ScriptedStyleWidget other;
    other.background = KaColor{250, 5, 250};
    other.explicitStateProperties = {"border-color"};
    EXPECT_EQ(draw(WidgetStyle::PushButtonStyle, other, StateHover)[0],
              "fillRoundedRect 0,0,80,30 r4 #255.25.255 #173.173.173 1");
}

TEST_F(DrawControlTest, LabelPaintsOnlyItsText) {
    ScriptedStyleWidget label;
    label.setProperty("Text", KaAny(KaString("Name")));
    EXPECT_EQ(draw(WidgetStyle::LabelStyle, label, 0),
              (std::vector<std::string>{"drawText 0,0,80,30 'Name' 4 #32.32.32", "finalize"}));
    // Without a border the label has no frame call; a styled width puts one in front of the text.
    label.borderWidth = 2;
    EXPECT_EQ(draw(WidgetStyle::LabelStyle, label, 0)[0], "drawRect 0,0,80,30 #173.173.173 2");
}

TEST_F(DrawControlTest, ZeroBorderTakesTheBackgroundColour) {
    ScriptedStyleWidget plain;
    plain.background = KaColor{10, 20, 30};
    plain.borderWidth = 0;
    plain.explicitStateProperties = {"background-color"};
    // With a width of 0 the border argument repeats the background instead of the palette's grey.
    EXPECT_EQ(draw(static_cast<WidgetStyle>(9), plain, 0)[0], "fillRect 0,0,80,30 #10.20.30 #10.20.30 0");
}

TEST_F(DrawControlTest, ShadowCases) {
    struct Case {
        const char* shadow;
        const char* expected; // first call, or nullptr when no shadow is drawn
    };
    // Two lengths move the shadow, so "0 2px" turns y 20 into 22. The spread of 2 in the third
    // case grows the box on all sides: x is 10 + 1 - 2 = 9, the width 80 + 4 = 84 and the radius 4
    // + 2 = 6, while the third length leaves the rectangle alone. A lone length, an unreadable
    // colour, or a spread of -100 that uses up the box gives no shadow. The oversized number
    // counts as 0.
    const Case cases[] = {
        {"0 2px", "fillRoundedRect 10,22,80,30 r4 #0.0.0 #0.0.0 0"},
        {"3px #ff0000", "fillRoundedRect 10,20,80,30 r4 #255.0.0 #255.0.0 0"},
        {"1px 1px 4px 2px rgb(10, 20, 30)", "fillRoundedRect 9,19,84,34 r6 #10.20.30 #10.20.30 0"},
        {"5", nullptr},
        {"x", nullptr},
        {"0 2px #zz", nullptr},
        {"rgba(1,2)", nullptr},
        {"0 0 0 -100", nullptr},
        {"99999999999px 2px", "fillRoundedRect 10,22,80,30 r4 #0.0.0 #0.0.0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shadow);
        ScriptedStyleWidget button;
        button.shadow = c.shadow;
        const auto calls = draw(WidgetStyle::PushButtonStyle, button, 0, {10, 20, 80, 30});
        ASSERT_FALSE(calls.empty());
        if (c.expected != nullptr) {
            EXPECT_EQ(calls[0], c.expected);
            // The button has no text property, so the calls are shadow, frame and finalize;
            // without a shadow two remain.
            EXPECT_EQ(calls.size(), 3u);
        } else {
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0], "fillRoundedRect 10,20,80,30 r4 #243.243.243 #173.173.173 1");
        }
        EXPECT_EQ(calls.back(), "finalize");
    }
}

TEST_F(DrawControlTest, TextRectangleClampsAndPropertyOrder) {
    ScriptedStyleWidget small;
    // Padding 5 and border 1 put the text at 6,6. The width would be 4 - 12, which is clamped to 0
    // and not passed on as negative.
    small.padding = {5, 5, 5, 5};
    small.setProperty("DisplayText", KaAny(KaString("x")));
    const auto calls = draw(WidgetStyle::PushButtonStyle, small, 0, {0, 0, 4, 4});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "drawText 6,6,0,0 'x' 4 #18.18.18");

    ScriptedStyleWidget empty;
    // An empty text that is set still hides the placeholder, so nothing but finalize is recorded.
    empty.setProperty("Text", KaAny(KaString("")));
    empty.setProperty("Placeholder", KaAny(KaString("hint")));
    EXPECT_EQ(draw(WidgetStyle::LabelStyle, empty, 0), (std::vector<std::string>{"finalize"}));

    ScriptedStyleWidget placeholder;
    placeholder.setProperty("Placeholder", KaAny(KaString("hint")));
    EXPECT_EQ(draw(WidgetStyle::LabelStyle, placeholder, 0)[0], "drawText 0,0,80,30 'hint' 4 #32.32.32");
}

TEST_F(DrawControlTest, NullsAndWrongTypes) {
    KaRecordingPainter painter;
    KaStyle palette;
    ScriptedStyleWidget widget;
    // A null painter or widget ends the call before any drawing, so not even finalize is recorded.
    palette.drawControl(WidgetStyle::LabelStyle, {0, 0, 1, 1}, nullptr, &widget, WidgetState{});
    palette.drawControl(WidgetStyle::LabelStyle, {0, 0, 1, 1}, &painter, nullptr, WidgetState{});
    EXPECT_TRUE(painter.calls.empty());
    // A text property that holds a number is not converted; the exception leaves drawControl and
    // reaches the caller.
    widget.setProperty("Text", KaAny(7));
    EXPECT_THROW(palette.drawControl(WidgetStyle::LabelStyle, {0, 0, 1, 1}, &painter, &widget, WidgetState{}),
                 std::exception);
}

} // namespace
