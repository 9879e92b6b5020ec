/*
 * Paints a simple control in three layers: shadow, frame, then one line of text. Colours, sizes,
 * font and padding are first gathered into a look, starting from the palette and letting the
 * widget's style operations replace values. A KaWidget with a sheet-styled class keeps its look
 * between paints and resolves it again when the style, state, snapshot or palette changes; other
 * widgets get a temporary look for each paint. Text and alignment are not part of what is checked,
 * because they are read afresh at painting time.
 */
#include "core/types/KaSaturate.h"
#include "gui/widgets/KaStyle.h"

#include "gui/platform/KaPainter.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KaWidgetInterface.h"
#include "gui/widgets/StyleSheet.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using ControlLook = KaStyleControlLook;

// Channels are clamped one by one, so 243 + 20 becomes 255 and 18 - 30 becomes 0.
KaColor shifted(const KaColor& color, int delta) {
    auto channel = [delta](int value) { return std::clamp(value + delta, 0, 255); };
    return {channel(color.red), channel(color.green), channel(color.blue)};
}

// One state wins, in the order disabled, pressed, checked, hover: a button both pressed and
// hovered gets the pressed colours. The palette colours set earlier are overwritten.
void applyBuiltInButtonLook(ControlLook& look, unsigned state) {
    look.background = {243, 243, 243};
    look.border = {173, 173, 173};
    look.text = {18, 18, 18};
    if (state & StateDisabled) {
        look.background = {244, 244, 244};
        look.border = {205, 205, 205};
        look.text = {122, 122, 122};
    } else if (state & StatePressed) {
        look.background = {204, 228, 247};
        look.border = {0, 84, 153};
    } else if (state & StateChecked) {
        look.background = {214, 231, 248};
        look.border = {0, 120, 215};
    } else if (state & StateHover) {
        look.background = {229, 241, 251};
        look.border = {0, 120, 215};
    }
}

// Pressed excludes the other tints, but checked and hover add up: a channel of 200 goes to 184 and
// then to 204.
void tintBackground(ControlLook& look, unsigned state) {
    if (state & StatePressed) {
        look.background = shifted(look.background, -30);
        return;
    }
    if (state & StateChecked)
        look.background = shifted(look.background, -16);
    if (state & StateHover)
        look.background = shifted(look.background, 20);
}

// A piece like "2px" reads 2; a piece without a leading integer, or out of range, reads 0.
long long shadowNumber(const std::string& piece) {
    const std::string digits = piece.substr(0, piece.find("px"));
    if (digits.empty())
        return 0;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number read as 0.
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (end == digits.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    return value;
}

// Reads the shadow text into the look: offset, spread and colour, or no shadow.
void resolveShadow(const KaString& text, ControlLook& look, KaWidgetInterface* widget) {
    // Cleared first, so each early return below leaves no shadow, even when the look held one from
    // an earlier resolve.
    look.hasShadow = false;
    if (text.empty())
        return;
    std::size_t colourAt = std::string::npos;
    for (const char* marker : {"rgba(", "rgb(", "#"}) {
        colourAt = text.find(marker);
        if (colourAt != std::string::npos)
            break;
    }
    // With no colour marker, colourAt is npos and the whole text is split into numbers.
    const std::string numbersText = text.substr(0, colourAt);
    std::vector<long long> numbers;
    std::istringstream pieces(numbersText);
    for (std::string piece; pieces >> piece;)
        numbers.push_back(shadowNumber(piece));
    // The text "none" yields a single 0 and no colour, so it ends without a shadow. A colour alone
    // is enough for one, at offset 0; two numbers alone give an opaque black one.
    const bool offset = numbers.size() >= 2;
    KaColor colour{0, 0, 0};
    float alpha = 1.0f;
    if (colourAt != std::string::npos) {
        StyleSheet* sheet = widget->getToolSheet();
        if (sheet == nullptr)
            return;
        try {
            colour = sheet->parseColor(KaString(text.substr(colourAt)), &alpha);
        } catch (const std::exception&) {
            return; // an unreadable colour paints no shadow
        }
    } else if (!offset) {
        return;
    }
    const float a = std::clamp(alpha, 0.0f, 1.0f);
    look.hasShadow = true;
    look.shadowX = offset ? numbers[0] : 0;
    look.shadowY = offset ? numbers[1] : 0;
    // In "2px 3px 4px 1px #000000" the offset is (2, 3) and the spread is 1; the third number is
    // not used.
    look.shadowSpread = numbers.size() >= 4 ? numbers[3] : 0;
    // Alpha is folded into the colour by scaling it towards black: a channel of 200 at alpha 0.5
    // is painted as 100, with no blending against what lies beneath.
    look.shadowColour = {static_cast<int>(colour.red * a), static_cast<int>(colour.green * a),
                         static_cast<int>(colour.blue * a)};
}

void paintShadow(const ControlLook& look, const KaRect& rect, KaPainter* painter) {
    if (!look.hasShadow)
        return;
    const long long spread = look.shadowSpread;
    // The sums are done in 64 bits and checked before the casts to int. With spread 3 a width of
    // 100 becomes 106, and a negative spread can shrink the shadow to nothing, which skips it.
    const long long width = static_cast<long long>(rect.width) + 2 * spread;
    const long long height = static_cast<long long>(rect.height) + 2 * spread;
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
        return;
    // The spread is subtracted because the shadow grows on both sides: x 10, offset 2 and spread 3
    // start at 9.
    const long long left = static_cast<long long>(rect.x) + look.shadowX - spread;
    const long long top = static_cast<long long>(rect.y) + look.shadowY - spread;
    if (left < INT_MIN || left > INT_MAX || top < INT_MIN || top > INT_MAX)
        return;
    // The corners grow with the spread, so radius 4 and spread 1 give 5; a strongly negative
    // spread ends at square corners.
    const int radius = static_cast<int>(std::clamp<long long>(spread + look.radius, 0, INT_MAX));
    painter->fillRoundedRect(
        {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)}, radius,
        look.shadowColour, look.shadowColour, 0);
}

void paintFrame(const ControlLook& look, const KaRect& rect, KaPainter* painter) {
    if (look.backgroundVisible) {
        if (look.radius < 1)
            painter->fillRect(rect, look.background, look.border, look.borderWidth);
        else
            painter->fillRoundedRect(rect, look.radius, look.background, look.border, look.borderWidth);
    } else if (look.borderWidth > 0) {
        // Without a background just the outline is drawn, and a zero-width border draws nothing.
        painter->drawRect(rect, look.border, look.borderWidth);
    }
}

// Takes the border and padding off both sides: width 100 with border 1 and padding 4 leaves 100 -
// 2 - 4 - 4 = 90. When they exceed the control, the size stops at 0 rather than going negative.
KaRect textRect(const KaRect& rect, int borderWidth, const KaStylePadding& padding) {
    const long long b = std::max(0, borderWidth);
    auto size = [](long long value) { return static_cast<int>(std::clamp<long long>(value, 0, INT_MAX)); };
    return {kaSaturateToInt(rect.x + b + padding.left), kaSaturateToInt(rect.y + b + padding.top),
            size(static_cast<long long>(rect.width) - 2 * b - padding.left - padding.right),
            size(static_cast<long long>(rect.height) - 2 * b - padding.top - padding.bottom)};
}

// The first of "Text", "DisplayText" and "Placeholder" the widget has, read by name.
KaString controlTextByName(KaWidgetInterface* widget) {
    // Presence decides, not content: an empty "Text" still hides the "Placeholder".
    for (const char* name : {"Text", "DisplayText", "Placeholder"}) {
        if (widget->propertyExist(name))
            return widget->property(name).get<KaString>();
    }
    return KaString();
}

KaFlagSet<DrawTextFormat> alignmentByName(KaWidgetInterface* widget) {
    return widget->propertyExist("Alignment") ? widget->property("Alignment").get<KaFlagSet<DrawTextFormat>>()
                                              : KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{4});
}

// The palette's colours are public fields that can change without touching the widget's style
// snapshot, so they are compared by value.
bool samePalette(const ControlLook& look, const KaStyle& palette) {
    return look.paletteNormal == palette.normalBackground && look.paletteHover == palette.hoverBackground &&
           look.palettePressed == palette.pressedBackground && look.paletteBorder == palette.borderColor &&
           look.paletteText == palette.textColor;
}

// Asks the widget's style operations for everything the control's look takes.
void resolveLook(const KaStyle& palette, WidgetStyle style, unsigned s, KaWidgetInterface* widget, ControlLook& look) {
    // These are starting values. The style operations below receive them and may replace them, so
    // they must be set first, also because a kept look still holds values from its last resolve.
    look.background = (s & StatePressed) ? palette.pressedBackground
                      : (s & StateHover) ? palette.hoverBackground
                                         : palette.normalBackground;
    look.border = palette.borderColor;
    look.text = palette.textColor;
    look.borderWidth = 1;
    look.radius = style == WidgetStyle::PushButtonStyle ? 4 : 0;
    look.opacity = 1.0f;
    look.backgroundVisible = true;
    if (style == WidgetStyle::LabelStyle) {
        look.borderWidth = 0;
        look.backgroundVisible = false;
        look.text = {32, 32, 32};
    }
    const bool sheetBackground =
        widget->resolveStyledBackground(s, look.background, look.opacity, look.backgroundVisible);
    widget->resolveStyledBorder(s, look.border, look.borderWidth, look.radius);
    look.text = widget->resolveStyledTextColor(s, look.text);
    // The frame calls are given a border colour even at width 0, so it is made equal to the
    // background.
    if (look.borderWidth == 0)
        look.border = look.background;
    look.padding = widget->resolveStyledPadding(s);
    look.font = widget->resolveStyledFont(s);
    // These ask about the given state in particular, while sheetBackground tells whether the
    // background operation found one at all. An explicit background for the state is left
    // untinted.
    const bool bg = widget->hasExplicitStyledStateProperty(s, "background-color");
    const bool bc = widget->hasExplicitStyledStateProperty(s, "border-color");
    const bool tc = widget->hasExplicitStyledStateProperty(s, "color");
    if (!bg) {
        // The built-in look stands in for a button that no sheet colours: a base
        // rule's background is the button's own colour, tinted for unstyled states.
        if (style == WidgetStyle::PushButtonStyle && !bc && !tc && !sheetBackground)
            applyBuiltInButtonLook(look, s);
        else
            tintBackground(look, s);
    }
    resolveShadow(widget->resolveStyledBoxShadow(s), look, widget);
}

// The look kept by a widget whose styled values all come from its sheets: resolved
// again only when its style snapshot for the state (sheets, font, name), the kind,
// the state or the palette differ from what the kept look was made from.
ControlLook& keptLook(const KaStyle& palette, WidgetStyle style, unsigned s, KaWidget* widget) {
    // A reference into the widget's own cache, so the returned look lives no longer than the
    // widget and is overwritten by its next resolve.
    ControlLook& look = widget->controlLookCache_();
    const std::uint64_t serial = widget->resolvedStyleSnapshot_(s).serial;
    if (look.valid && look.style == style && look.state == s && look.snapshotSerial == serial &&
        samePalette(look, palette))
        return look;
    // Marked invalid while being refilled: if a style operation throws, the half-written look is
    // not reused by the next paint.
    look.valid = false;
    resolveLook(palette, style, s, widget, look);
    look.valid = true;
    look.style = style;
    look.state = s;
    // Read again: the operations above resolve the same state, which may have built it.
    look.snapshotSerial = widget->resolvedStyleSnapshot_(s).serial;
    look.paletteNormal = palette.normalBackground;
    look.paletteHover = palette.hoverBackground;
    look.palettePressed = palette.pressedBackground;
    look.paletteBorder = palette.borderColor;
    look.paletteText = palette.textColor;
    return look;
}

// The flag is set even when a lookup gives null, so the search is not repeated. resolveLook leaves
// these fields alone, so the binding outlasts a change of style or state.
void bindControlProperties(ControlLook& look, const KaWidget& widget) {
    look.propertiesBound = true;
    look.textStorage = widget.registeredPropertyStorage<KaString>("Text");
    look.alignmentStorage = widget.registeredPropertyStorage<KaFlagSet<DrawTextFormat>>("Alignment");
}

void paintText(const ControlLook& look, const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> alignment,
               KaPainter* painter) {
    if (!text.empty())
        painter->drawText(textRect(rect, look.borderWidth, look.padding), text, alignment, look.text, look.font);
}

} // namespace

void KaStyle::drawControl(WidgetStyle style, const KaRect& rect, KaPainter* painter, KaWidgetInterface* widget,
                          WidgetState state) const {
    if (painter == nullptr || widget == nullptr)
        return;
    // Just the low five state bits take part, both in resolving and in the comparison with the
    // kept look, so other bits cannot force a new resolve.
    const unsigned s = static_cast<unsigned>(state) & 31u;
    auto* sheetStyled = dynamic_cast<KaWidget*>(widget);
    // Clearing the pointer sends such a widget down the uncached path, where its style operations
    // are asked on each paint.
    if (sheetStyled != nullptr && !sheetStyled->hasSheetStyledClass_())
        sheetStyled = nullptr;
    if (sheetStyled == nullptr) {
        ControlLook look;
        resolveLook(*this, style, s, widget, look);
        paintShadow(look, rect, painter);
        paintFrame(look, rect, painter);
        const KaString text = controlTextByName(widget);
        paintText(look, rect, text, alignmentByName(widget), painter);
        painter->finalize();
        return;
    }
    ControlLook& look = keptLook(*this, style, s, sheetStyled);
    // The text's font is looked up by its family and the text read from the widget's
    // storage after the frame is drawn: of a thousand widgets painted in turn neither is
    // still in cache, so their loads start now and overlap the frame's drawing calls.
    __builtin_prefetch(look.font.family.data());
    // This is still null on a widget's first paint, which is harmless because a prefetch does not
    // fault on an invalid address.
    __builtin_prefetch(look.textStorage);
    paintShadow(look, rect, painter);
    paintFrame(look, rect, painter);
    if (!look.propertiesBound)
        bindControlProperties(look, *sheetStyled);
    // The pointers lead to the widget's live values, so new text shows without resolving the look
    // again. If either one is missing, both values are read by name.
    if (look.textStorage != nullptr && look.alignmentStorage != nullptr) {
        paintText(look, rect, *look.textStorage, *look.alignmentStorage, painter);
    } else {
        const KaString text = controlTextByName(widget);
        paintText(look, rect, text, alignmentByName(widget), painter);
    }
    painter->finalize();
}
