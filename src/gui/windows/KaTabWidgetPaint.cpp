// Painting of the tab widget: frame, current page, and the bar in one of three styles.
#include "gui/windows/KaTabWidget.h"

#include "gui/platform/KaPainter.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>
#include <cmath>

namespace {

// Draws the whole tab widget back to front. paintEvent first refreshes the style values and the
// layout, then draws the frame, the current page clipped to its area, and last the bar, so the bar
// lies on top. paintTabs picks one of the three style painters, and each of those walks the tabs,
// leaving text and close buttons to shared helpers. The painters take colours and sizes from
// values_, and hover, press and scroll state from the members, without changing any of it; they
// rely on paintEvent having refreshed styles and rectangles beforehand.
const KaFlagSet<DrawTextFormat> kCentred(KaFlagSet<DrawTextFormat>::Mask{37});
const KaFlagSet<DrawTextFormat> kLeft(KaFlagSet<DrawTextFormat>::Mask{36});
const KaColor kWhite{255, 255, 255};
const KaColor kSegmentShadow{218, 223, 232};

// Rectangles of width or height 0 or less draw nothing.
bool drawable(const KaRect& r) {
    return r.width > 0 && r.height > 0;
}

// Skips empty rectangles, so callers can pass sizes from which insets were subtracted without
// checking them first. A negative radius is raised to 0 for the same reason.
void fillRounded(KaPainter* painter, const KaRect& r, int radius, const KaColor& fill, const KaColor& border,
                 int width) {
    if (drawable(r))
        painter->fillRoundedRect(r, std::max(0, radius), fill, border, width);
}

// Turns an sRGB channel into linear light, as the WCAG contrast formula needs. Values up to 10
// take the straight branch (10 / 255 is about 0.0392); from 11 on the power curve applies.
// Clamping keeps out-of-range channels within 0 to 1.
double channelLight(int value) {
    const double c = std::clamp(value, 0, 255) / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const KaColor& c) {
    return 0.2126 * channelLight(c.red) + 0.7152 * channelLight(c.green) + 0.0722 * channelLight(c.blue);
}

// WCAG contrast ratio, the same in whichever order the colours come: 1 for equal colours, 21 for
// black on white (1.05 / 0.05). The added 0.05 also keeps the divisor above zero for black.
double contrast(const KaColor& a, const KaColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Half the shorter side, which gives fully round ends: 96 by 28 yields 14. An empty or negative
// size yields 0.
int pillRadius(int w, int h) {
    const int m = std::min(w, h);
    return m <= 0 ? 0 : std::min(m / 2, 999);
}

} // namespace

void KaTabWidget::paintEvent(PaintEvent* event) {
    if (event == nullptr || !isVisibleInHierarchy())
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    // Must come before anything reads values_. A true result means the page and the tabs may need
    // new places, so the layout is redone before the first stroke.
    if (applyStyleSheetOverrides_())
        updateLayout();
    recalcTabRects();
    paintFrame_(painter, width, height);
    // Taken before the page paints, because painting a child can run code that destroys this
    // widget. After that call no member may be touched until isLive has confirmed the serial.
    const std::uint64_t serial = this->serial();
    if (KaWidget* current = page(currentIndex_)) {
        const KaRect area = pageArea();
        // Keeps the page from drawing over the frame and the bar. The clip has to be popped before
        // paintTabs, or the bar would be cut off by the page area.
        painter->pushClipRect(area);
        PaintEvent local(painter, normal.rect);
        paintChild_(&local, current);
        if (!isLive(this, serial))
            return;
        painter->popClipRect();
    }
    paintTabs(painter, {0, 0, width, height});
}

void KaTabWidget::paintFrame_(KaPainter* painter, int w, int h) {
    const KaTabStyleValues& v = values_;
    // Limited to half the shorter side, so opposite corners never overlap in a small widget: at
    // 200 by 30 a styled radius of 20 becomes 15.
    const int r = std::max(0, std::min(v.cornerRadius, std::min(w, h) / 2));
    const int h4 = std::max(0, h - 4);
    fillRounded(painter, {2, 12, std::max(0, w - 4), std::max(0, h4 - 10)}, r, v.shadow1, v.shadow1, 0);
    fillRounded(painter, {2, 6, std::max(0, w - 4), std::max(0, h4 - 4)}, r, v.shadow2, v.shadow2, 0);
    fillRounded(painter, {0, 0, w, h}, r, v.surface, v.surface, 0);
    const int* sw = v.sideWidth;
    const KaColor* sc = v.sideColor;
    // One rounded outline can stand for the border only if all four sides agree in both width and
    // colour. Otherwise the sides are drawn as separate lines, and sides of width 0 are left out.
    const bool uniform =
        sw[0] == sw[1] && sw[1] == sw[2] && sw[2] == sw[3] && sc[0] == sc[1] && sc[1] == sc[2] && sc[2] == sc[3];
    if (uniform && sw[0] > 0) {
        fillRounded(painter, {0, 0, w, h}, r, v.surface, sc[0], sw[0]);
        return;
    }
    // The straight side lines stop short of the rounded corners by this much. With a width of 200
    // and a radius of 8, the top line runs from 8 to 191.
    const int m = std::min(r, 64);
    using S = KaTabStyleValues;
    if (sw[S::Top] > 0)
        painter->drawLine(m, 0, w - 1 - m, 0, sc[S::Top], sw[S::Top]);
    if (sw[S::Bottom] > 0)
        painter->drawLine(m, h - 1, w - 1 - m, h - 1, sc[S::Bottom], sw[S::Bottom]);
    if (sw[S::Left] > 0)
        painter->drawLine(0, m, 0, h - 1 - m, sc[S::Left], sw[S::Left]);
    if (sw[S::Right] > 0)
        painter->drawLine(w - 1, m, w - 1, h - 1 - m, sc[S::Right], sw[S::Right]);
}

void KaTabWidget::paintTabText_(KaPainter* painter, int index, const KaColor& colour) {
    const KaTabStyleValues& v = values_;
    KaRect r = tabRect(index);
    // Side tabs have left-aligned text, so the indent and the right padding are taken out here;
    // tabs in a horizontal bar centre theirs in the full rectangle. A side tab 160 wide with
    // indent 12 and padding 10 leaves 138 for text.
    if (!horizontal_()) {
        r.x += v.tabTextIndent;
        r.width -= v.tabTextIndent + v.tabPaddingX;
    }
    // Reserves the close button and 8 pixels beside it on the right, so long text does not run
    // under the button. Centred text is therefore centred in what remains, not in the whole tab.
    if (getTabsClosable()) {
        const int c = closeButtonRect(index).width;
        r.width -= c + 8;
    }
    r.width = std::max(0, r.width);
    painter->drawText(r, tabText(index), horizontal_() ? kCentred : kLeft, colour, fontForTab(index == currentIndex_));
}

// Rounds the two corners that face away from the page and keeps those on the page side square. In
// a horizontal bar the first and last tabs get a larger radius where they touch the bar's ends, so
// that they follow the widget's own corners.
void KaTabWidget::segmentRadii_(int index, int t, int corners[4]) const {
    // Corners top-left, top-right, bottom-right, bottom-left.
    switch (tabPosition_) {
    case South:
        corners[0] = 0, corners[1] = 0, corners[2] = t, corners[3] = t;
        break;
    case West:
        corners[0] = t, corners[1] = 0, corners[2] = 0, corners[3] = t;
        break;
    case East:
        corners[0] = 0, corners[1] = t, corners[2] = t, corners[3] = 0;
        break;
    default:
        corners[0] = t, corners[1] = t, corners[2] = 0, corners[3] = 0;
        break;
    }
    if (!horizontal_())
        return;
    const KaRect bar = tabBarRect();
    const int s0 = bar.x + values_.barPadding;
    const int ibw = std::max(0, bar.width - 2 * values_.barPadding);
    const KaRect r = tabRect(index);
    const int outer = std::max(t, values_.cornerRadius);
    const bool top = tabPosition_ == North;
    // One pixel of slack is allowed at either end. With a bar at x 0, width 400 and padding 4, the
    // first tab qualifies when it starts at 5 or less, the last when it ends at 395 or more. The
    // sum is made in long long so a far right edge cannot overflow int.
    if (index == 0 && r.x <= s0 + 1)
        corners[top ? 0 : 3] = outer;
    if (index == count() - 1 && static_cast<long long>(r.x) + r.width >= static_cast<long long>(s0) + ibw - 1)
        corners[top ? 1 : 2] = outer;
}

void KaTabWidget::paintSegmented_(KaPainter* painter, const KaColor& hover) {
    const KaTabStyleValues& v = values_;
    const KaRect bar = tabBarRect();
    if (v.tabBarOpacity > 0.001f)
        fillRounded(painter, bar, std::max(0, std::min(v.tabBarRadius, std::min(bar.width, bar.height) / 2)), v.tabBar,
                    v.border, 1);
    for (int i = 0; i < count(); ++i) {
        const KaRect r = tabRect(i);
        int corners[4];
        segmentRadii_(i, v.tabItemRadius, corners);
        // The order matters: offset shadow, then the tab's surface over it, then the indicator on
        // top. The shadow shows only as a 2-pixel sliver, below the tab in a horizontal bar and
        // towards the page in a vertical one.
        if (i == currentIndex_) {
            KaRect shifted = r;
            if (horizontal_())
                shifted.y += 2;
            else
                shifted.x += tabPosition_ == West ? 2 : -2;
            if (drawable(shifted))
                painter->fillRoundedRect(shifted, corners[0], corners[1], corners[2], corners[3], kSegmentShadow,
                                         kSegmentShadow, 0);
            if (drawable(r))
                painter->fillRoundedRect(r, corners[0], corners[1], corners[2], corners[3], v.surface, v.border, 1);
            // The indicator runs along the tab edge next to the page, one pixel thicker than
            // styled but within 3 to 10: a thickness of 2 gives 3, and 12 gives 10.
            const int k = std::clamp(v.indicatorThickness + 1, 3, 10);
            const int p = v.indicatorPadding;
            KaRect ind;
            switch (tabPosition_) {
            case South:
                ind = {r.x + p, r.y, r.width - 2 * p, k};
                break;
            case West:
                ind = {r.x + r.width - k, r.y + p, k, r.height - 2 * p};
                break;
            case East:
                ind = {r.x, r.y + p, k, r.height - 2 * p};
                break;
            default:
                ind = {r.x + p, r.y + r.height - k, r.width - 2 * p, k};
                break;
            }
            // Padding on both ends can exceed a narrow tab: a length of 20 with padding 12 leaves
            // -4. The radius then falls to 0 and fillRounded draws nothing.
            const int length = horizontal_() ? ind.width : ind.height;
            fillRounded(painter, ind, length < 0 ? 0 : std::min(std::min(k, length) / 2, 999), v.accent, v.accent, 0);
        } else if (i == hoverTab_ && drawable(r)) {
            painter->fillRoundedRect(r, corners[0], corners[1], corners[2], corners[3], hover, hover, 0);
        }
        paintTabText_(painter, i, i == currentIndex_ || i == hoverTab_ ? v.text : v.mutedText);
        if (getTabsClosable())
            paintTabCloseButton_(painter, i, v.text, v.mutedText, hover);
    }
}

void KaTabWidget::paintUnderline_(KaPainter* painter, const KaColor& hover) {
    const KaTabStyleValues& v = values_;
    const KaRect bar = tabBarRect();
    const KaRect strip{bar.x + v.barPadding, bar.y + v.barPadding, std::max(0, bar.width - 2 * v.barPadding),
                       std::max(0, bar.height - 2 * v.barPadding)};
    const int itemRadius = std::max(0, std::min(v.tabItemRadius, std::min(strip.height, strip.width) / 2));
    for (int i = 0; i < count(); ++i) {
        const KaRect r = tabRect(i);
        if (i == currentIndex_) {
            const int k = std::clamp(v.indicatorThickness, 2, 8);
            const int p = std::clamp(v.indicatorPadding, 0, 256);
            // Placed against the edge of the bar rather than of the tab, so it covers the
            // one-pixel rule that paintTabs has drawn there. Only its position along the bar comes
            // from the tab.
            KaRect ind;
            switch (tabPosition_) {
            case South:
                ind = {r.x + p, bar.y, std::max(0, r.width - 2 * p), k};
                break;
            case West:
                ind = {bar.x + bar.width - k, r.y + p, k, std::max(0, r.height - 2 * p)};
                break;
            case East:
                ind = {bar.x, r.y + p, k, std::max(0, r.height - 2 * p)};
                break;
            default:
                ind = {r.x + p, bar.y + bar.height - k, std::max(0, r.width - 2 * p), k};
                break;
            }
            const int length = horizontal_() ? ind.width : ind.height;
            fillRounded(painter, ind, std::min(k, length) / 2, v.accent, v.accent, 0);
        } else if (i == hoverTab_) {
            fillRounded(painter, {r.x + 2, r.y + 2, r.width - 4, r.height - 4}, itemRadius, hover, hover, 0);
        }
        paintTabText_(painter, i, i == currentIndex_ || i == hoverTab_ ? v.text : v.mutedText);
        if (getTabsClosable())
            paintTabCloseButton_(painter, i, v.text, v.mutedText, hover);
    }
}

void KaTabWidget::paintPills_(KaPainter* painter, const KaColor& hover, const KaColor& base) {
    const KaTabStyleValues& v = values_;
    for (int i = 0; i < count(); ++i) {
        const KaRect r = tabRect(i);
        // The 2-pixel inset on each side leaves a 4-pixel gap between pills whose tabs touch.
        const KaRect pill{r.x + 2, r.y + 2, r.width - 4, r.height - 4};
        const int radius = pillRadius(pill.width, pill.height);
        KaColor textColour = v.text;
        if (i == currentIndex_) {
            fillRounded(painter, pill, radius, v.accent, v.accent, 0);
            textColour = kWhite;
        } else if (i == hoverTab_) {
            fillRounded(painter, pill, radius, hover, v.border, 1);
        } else {
            fillRounded(painter, pill, radius, mix(base, v.surface, 35), v.border, 1);
        }
        paintTabText_(painter, i, textColour);
        if (getTabsClosable())
            paintTabCloseButton_(painter, i, v.text, v.mutedText, hover);
    }
}

// Draws the bar from the stored geometry, so the rectangle passed in has no effect. The Segmented
// style paints its own bar; for the others the backdrop is laid here before any tab.
void KaTabWidget::paintTabs(KaPainter* painter, const KaRect&) {
    if (painter == nullptr || tabs_.empty())
        return;
    const KaTabStyleValues& v = values_;
    // A bar with practically no opacity counts as absent, so the shades for hover and buttons are
    // then mixed from the surface alone.
    const KaColor base = v.tabBarOpacity > 0.001f ? v.tabBar : v.surface;
    const KaColor hover = mix(base, v.surface, 65);
    const KaRect bar = tabBarRect();
    if (v.tabStyle != KaTabStyleValues::Segmented && drawable(bar)) {
        painter->fillRect(bar, v.surface, v.surface, 0);
        if (v.tabStyle == KaTabStyleValues::Underline) {
            switch (tabPosition_) {
            case South:
                painter->fillRect({bar.x, bar.y, bar.width, 1}, v.border, v.border, 0);
                break;
            case West:
                painter->fillRect({bar.x + bar.width - 1, bar.y, 1, bar.height}, v.border, v.border, 0);
                break;
            case East:
                painter->fillRect({bar.x, bar.y, 1, bar.height}, v.border, v.border, 0);
                break;
            default:
                painter->fillRect({bar.x, bar.y + bar.height - 1, bar.width, 1}, v.border, v.border, 0);
                break;
            }
        }
    }
    // With scrolling on, tabs can reach past the strip, so they and the focus mark are clipped to
    // it. The clip is popped again before the scroll buttons are drawn, as they are not part of
    // the strip.
    if (scrollButtonsShown_)
        painter->pushClipRect(tabStrip_);
    switch (v.tabStyle) {
    case KaTabStyleValues::Segmented:
        paintSegmented_(painter, hover);
        break;
    case KaTabStyleValues::Pills:
        paintPills_(painter, hover, base);
        break;
    default:
        paintUnderline_(painter, hover);
        break;
    }
    if (showsFocusMark())
        paintFocusMark_(painter, base);
    if (scrollButtonsShown_) {
        painter->popClipRect();
        paintScrollButtons_(painter, v.text, v.mutedText, hover);
    }
}

void KaTabWidget::paintTabCloseButton_(KaPainter* painter, int index, const KaColor& glyph, const KaColor&,
                                       const KaColor& hover) {
    if (painter == nullptr || index < 0 || index >= count())
        return;
    const KaTabStyleValues& v = values_;
    const KaColor base = v.tabBarOpacity > 0.001f ? v.tabBar : v.surface;
    KaColor background = mix(base, v.surface, 20);
    // Pressed wins over hovered, since the pointer usually rests on the button it presses. Both
    // indices are -1 when no button is concerned, which matches no tab.
    if (index == pressedClose_)
        background = mix(hover, v.text, 10);
    else if (index == hoverClose_)
        background = hover;
    const KaRect b = closeButtonRect(index);
    const int c = b.width;
    // A disc one pixel inside the button square, with the cross 4 pixels in from the edges. For a
    // 16-pixel button that is a 14-pixel disc of radius 7 and strokes running from 4 to 12.
    fillRounded(painter, {b.x + 1, b.y + 1, c - 2, c - 2}, c / 2 - 1, background, background, 0);
    painter->drawLine(b.x + 4, b.y + 4, b.x + c - 4, b.y + c - 4, glyph, 2);
    painter->drawLine(b.x + 4, b.y + c - 4, b.x + c - 4, b.y + 4, glyph, 2);
}

void KaTabWidget::paintScrollButtons_(KaPainter* painter, const KaColor& text, const KaColor& muted,
                                      const KaColor& hover) {
    if (painter == nullptr || !scrollButtonsShown_)
        return;
    const KaTabStyleValues& v = values_;
    const KaColor base = v.tabBarOpacity > 0.001f ? v.tabBar : v.surface;
    KaFont font = getFont();
    font.pointSize += 2;
    font.weight = 600;
    struct Button {
        KaRect rect;
        const char* glyph;
        bool enabled;
        bool hovered;
        bool pressed;
    };
    // A button is enabled while there is something left to scroll its way. With a maximum of 120,
    // offset 0 disables the first button, offset 120 the second, and both work in between.
    const Button buttons[2] = {
        {firstButton_, horizontal_() ? "\u2039" : "\u25B2", scrollOffset_ > 0, firstButtonHover_, firstButtonPressed_},
        {secondButton_, horizontal_() ? "\u203A" : "\u25BC", scrollOffset_ < maximumScroll_, secondButtonHover_,
         secondButtonPressed_},
    };
    for (const Button& button : buttons) {
        KaColor background = mix(base, v.surface, 20);
        // Tested first, so a button that has reached its end looks disabled even while it is still
        // pressed or hovered.
        if (!button.enabled)
            background = mix(base, v.surface, 10);
        else if (button.pressed)
            background = mix(hover, text, 10);
        else if (button.hovered)
            background = hover;
        const KaRect r = button.rect;
        const KaRect inner{r.x + 2, r.y + 2, r.width - 4, r.height - 4};
        fillRounded(painter, inner, pillRadius(inner.width, inner.height), background, background, 0);
        painter->drawText(r, button.glyph, kCentred, button.enabled ? text : muted, font);
    }
}

// A ring around the current tab while the tab widget itself has the focus, in the text or
// the accent colour, whichever stands out more from both the tab and the bar around it.
void KaTabWidget::paintFocusMark_(KaPainter* painter, const KaColor& base) {
    const KaRect r = tabRect(currentIndex_);
    if (painter == nullptr || !drawable(r))
        return;
    const KaTabStyleValues& v = values_;
    // A colour is worth its weaker contrast, because the ring borders on both the tab and the bar.
    // Ratios of 12 and 2 score 2 and lose to 4 and 3, which score 3; a tie goes to the text
    // colour.
    const auto standOut = [&](const KaColor& c) { return std::min(contrast(c, v.surface), contrast(c, base)); };
    const KaColor& colour = standOut(v.text) >= standOut(v.accent) ? v.text : v.accent;
    painter->drawRect(r, colour, 2);
}
