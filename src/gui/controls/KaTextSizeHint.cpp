/*
 * Works out the preferred size of one-line text controls from the resolved style, the text and the
 * pixel size at which the font is drawn. textControlSizeHint() fills one Axis for the width and
 * one for the height, and fitAxis() settles each against its limits. The drawn size comes from the
 * platform adapter, with fontPixelSize() as the substitute when the adapter reports none.
 */
#include "gui/controls/KaTextSizeHint.h"

#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaWidget.h"

#include <algorithm>
#include <climits>

namespace {

// Sizes are summed in 64 bits and brought back into 0..INT_MAX.
int saturate(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, INT_MAX));
}

// The text extent already includes paddings and borders. The style limits cover the content alone,
// so fitAxis() adds padding and border to them, while the widget limits apply to the whole
// control.
struct Axis {
    long long text = 0;
    long long paddingSum = 0;
    long long styleMin = 0;
    long long styleMax = INT_MAX;
    long long widgetMin = 0;
    long long widgetMax = INT_MAX;
};

int fitAxis(const Axis& a, long long styleBorder) {
    // A style minimum of 80 with paddings of 16 and borders of 2 asks for 98 in all.
    const long long styleMinimum = a.paddingSum + styleBorder + a.styleMin;
    const long long preferred = std::max({a.text, styleMinimum, std::max<long long>(0, a.widgetMin)});
    long long limit = a.widgetMax;
    // INT_MAX means that the style sets no maximum. The limit is applied after the minimums, so a
    // maximum wins over a larger minimum.
    if (a.styleMax != INT_MAX)
        limit = std::min(limit, std::max<long long>(0, a.styleMax + a.paddingSum + styleBorder));
    return saturate(std::min(preferred, limit));
}

// The per-byte estimate, raised to the text's width in the widget's resolved font once it
// has a display: bold or wide glyphs outgrow the estimate and would be cut at the edge.
long long textWidth(const KaWidget& widget, const KaString& text, unsigned state, long long glyph) {
    // The byte count is capped before the multiplication, which keeps the product within 64 bits.
    const long long estimate = static_cast<long long>(std::min<std::size_t>(text.size(), INT_MAX)) * glyph;
    if (widget.nativeHandle.display == nullptr || text.empty())
        return estimate;
    const KaFont font = widget.resolveStyledFont(state);
    const int drawn = KaWidgetPlatformAdapter::textWidthUntil(widget.nativeHandle, text, font, text.size(),
                                                              static_cast<int>(std::min<long long>(estimate, INT_MAX)));
    return std::max<long long>(estimate, drawn);
}

} // namespace

int fontPixelSize(int pixelSize, int pointSize) {
    if (pixelSize > 0)
        return pixelSize;
    // The added 0.5 rounds to the nearest pixel: 10 points give 13.33 and so 13. A point size
    // below 1 counts as 1.
    return saturate(static_cast<long long>(std::max(1, pointSize) * 96.0 / 72.0 + 0.5));
}

double drawnFontPixelSize(const KaWidget& widget, const KaFont& font) {
    const double drawn = KaWidgetPlatformAdapter::drawnPixelSize(widget.nativeHandle, font);
    return drawn > 0 ? drawn : fontPixelSize(font.pixelSize, font.pointSize);
}

int textLineGrowth(const KaWidget& widget, const KaFont& font) {
    const double asked = fontPixelSize(font.pixelSize, font.pointSize);
    const double drawn = drawnFontPixelSize(widget, font);
    // Each height is cut to whole pixels before subtracting, as the line height in
    // textControlSizeHint() is. Asked for 12 and drawn at 16, the lines are 16 and 22 high and the
    // growth is 6; a font drawn smaller gives 0.
    return saturate(static_cast<long long>(1.4 * drawn) - static_cast<long long>(1.4 * asked));
}

KaSize textControlSizeHint(const KaWidget& widget, const KaString& text, int defaultBorder) {
    const unsigned state = widget.styleStateFlags_();
    const KaWidget::ResolvedStyleSnapshot_& s = widget.resolvedStyleSnapshot_(state);
    const double px = drawnFontPixelSize(widget, s.font);
    // textBorder is the width of one side and falls back to the control's default. styleBorder
    // covers both sides and counts only a width named by the style, so the default never enlarges
    // the style's limits.
    long long textBorder = s.hasBorderWidth ? s.borderWidth : defaultBorder;
    long long styleBorder = s.hasBorderWidth ? std::max<long long>(0, 2LL * s.borderWidth) : 0;
    // A border style of none cancels both widths, the control's default included.
    if (s.borderStyleNone) {
        textBorder = 0;
        styleBorder = 0;
    }
    const long long glyph = std::max<long long>(4, static_cast<long long>(0.6 * px));

    Axis w;
    w.paddingSum = static_cast<long long>(s.paddingLeft) + s.paddingRight;
    // At 13 pixels a glyph counts 7, so five bytes with paddings of 16 and a border of 1 come to
    // 35 + 16 + 2 = 53, unless the measured text is wider.
    w.text = textWidth(widget, text, state, glyph) + w.paddingSum + 2 * textBorder;
    w.styleMin = s.minWidth;
    w.styleMax = s.maxWidth;
    w.widgetMin = widget.minimumWidth;
    w.widgetMax = widget.maximumWidth;

    Axis h;
    h.paddingSum = static_cast<long long>(s.paddingTop) + s.paddingBottom;
    h.text = std::max<long long>(1, static_cast<long long>(1.4 * px)) + h.paddingSum + 2 * textBorder;
    h.styleMin = s.minHeight;
    h.styleMax = s.maxHeight;
    h.widgetMin = widget.minimumHeight;
    h.widgetMax = widget.maximumHeight;

    return {fitAxis(w, styleBorder), fitAxis(h, styleBorder)};
}
