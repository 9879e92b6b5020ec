#include "core/types/KaSaturate.h"
#include "gui/widgets/KaStyle.h"

#include "gui/platform/KaPainter.h"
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

struct ControlLook {
    KaColor background;
    KaColor border;
    KaColor text;
    int borderWidth = 1;
    int radius = 0;
    float opacity = 1.0f;
    bool backgroundVisible = true;
    KaFont font;
};

KaColor shifted(const KaColor& color, int delta) {
    auto channel = [delta](int value) { return std::clamp(value + delta, 0, 255); };
    return {channel(color.red), channel(color.green), channel(color.blue)};
}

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
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (end == digits.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return 0;
    return value;
}

void paintShadow(const KaString& text, const KaRect& rect, int cornerRadius, KaPainter* painter,
                 KaWidgetInterface* widget) {
    std::size_t colourAt = std::string::npos;
    for (const char* marker : {"rgba(", "rgb(", "#"}) {
        colourAt = text.find(marker);
        if (colourAt != std::string::npos)
            break;
    }
    const std::string numbersText = text.substr(0, colourAt);
    std::vector<long long> numbers;
    std::istringstream pieces(numbersText);
    for (std::string piece; pieces >> piece;)
        numbers.push_back(shadowNumber(piece));
    const bool offset = numbers.size() >= 2;
    const long long x = offset ? numbers[0] : 0;
    const long long y = offset ? numbers[1] : 0;
    const long long spread = numbers.size() >= 4 ? numbers[3] : 0;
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
    const KaColor shade{static_cast<int>(colour.red * a), static_cast<int>(colour.green * a),
                        static_cast<int>(colour.blue * a)};
    const long long width = static_cast<long long>(rect.width) + 2 * spread;
    const long long height = static_cast<long long>(rect.height) + 2 * spread;
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX)
        return;
    const long long left = static_cast<long long>(rect.x) + x - spread;
    const long long top = static_cast<long long>(rect.y) + y - spread;
    if (left < INT_MIN || left > INT_MAX || top < INT_MIN || top > INT_MAX)
        return;
    const int radius = static_cast<int>(std::clamp<long long>(spread + cornerRadius, 0, INT_MAX));
    painter->fillRoundedRect(
        {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)}, radius,
        shade, shade, 0);
}

void paintFrame(const ControlLook& look, const KaRect& rect, KaPainter* painter) {
    if (look.backgroundVisible) {
        if (look.radius < 1)
            painter->fillRect(rect, look.background, look.border, look.borderWidth);
        else
            painter->fillRoundedRect(rect, look.radius, look.background, look.border, look.borderWidth);
    } else if (look.borderWidth > 0) {
        painter->drawRect(rect, look.border, look.borderWidth);
    }
}

KaRect textRect(const KaRect& rect, int borderWidth, const KaStylePadding& padding) {
    const long long b = std::max(0, borderWidth);
    auto size = [](long long value) { return static_cast<int>(std::clamp<long long>(value, 0, INT_MAX)); };
    return {kaSaturateToInt(rect.x + b + padding.left), kaSaturateToInt(rect.y + b + padding.top),
            size(static_cast<long long>(rect.width) - 2 * b - padding.left - padding.right),
            size(static_cast<long long>(rect.height) - 2 * b - padding.top - padding.bottom)};
}

KaString controlText(KaWidgetInterface* widget) {
    for (const char* name : {"Text", "DisplayText", "Placeholder"}) {
        if (widget->propertyExist(name))
            return widget->property(name).get<KaString>();
    }
    return KaString();
}

} // namespace

void KaStyle::drawControl(WidgetStyle style, const KaRect& rect, KaPainter* painter, KaWidgetInterface* widget,
                          WidgetState state) const {
    if (painter == nullptr || widget == nullptr)
        return;
    const unsigned s = static_cast<unsigned>(state) & 31u;
    ControlLook look;
    look.background = (s & StatePressed) ? pressedBackground : (s & StateHover) ? hoverBackground : normalBackground;
    look.border = borderColor;
    look.text = textColor;
    look.radius = style == WidgetStyle::PushButtonStyle ? 4 : 0;
    look.font = widget->getFont();
    if (style == WidgetStyle::LabelStyle) {
        look.borderWidth = 0;
        look.backgroundVisible = false;
        look.text = {32, 32, 32};
    }
    const bool sheetBackground =
        widget->resolveStyledBackground(s, look.background, look.opacity, look.backgroundVisible);
    widget->resolveStyledBorder(s, look.border, look.borderWidth, look.radius);
    look.text = widget->resolveStyledTextColor(s, look.text);
    if (look.borderWidth == 0)
        look.border = look.background;
    const KaStylePadding padding = widget->resolveStyledPadding(s);
    look.font = widget->resolveStyledFont(s);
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
    const KaString shadow = widget->resolveStyledBoxShadow(s);
    if (!shadow.empty())
        paintShadow(shadow, rect, look.radius, painter, widget);
    paintFrame(look, rect, painter);
    const KaString text = controlText(widget);
    const KaFlagSet<DrawTextFormat> alignment = widget->propertyExist("Alignment")
                                                    ? widget->property("Alignment").get<KaFlagSet<DrawTextFormat>>()
                                                    : KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{4});
    if (!text.empty())
        painter->drawText(textRect(rect, look.borderWidth, padding), text, alignment, look.text, look.font);
    painter->finalize();
}
