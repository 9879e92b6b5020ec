// The line edit's pixels: padding, content rectangle, hit testing, horizontal
// scrolling, painting and the size hint.
#include "core/types/KaSaturate.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/platform/KaUtf8Decoder.h"

#include "gui/controls/KaControlColors.h"
#include "gui/controls/KaFieldFrameLook.h"
#include "gui/controls/KaTextSizeHint.h"
#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WidgetState.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Passed where the current state flags would otherwise go, for the font and the text colour, so
// the widths measured here do not shift when the field's state changes.
constexpr unsigned kAllStates = ~0u;
const KaColor kPlaceholderColor{160, 160, 160};
const KaColor kTextColor{24, 28, 36};
const KaColor kDisabledTextColor{150, 150, 150};
const KaColor kUnfocusedSelection{191, 219, 254};
const KaColor kSelectedText{255, 255, 255};

} // namespace

// ---- Metrics ----

int KaLineEdit::glyphWidth_(const KaFont& font) const {
    // A rough width for one glyph, 0.6 of the pixel size cut to a whole number and at least 4: a
    // 13 px font gives 7, a 5 px font gives 4.
    const int px = fontPixelSize(font.pixelSize, font.pointSize);
    return std::max(4, static_cast<int>(px * 0.6));
}

// Hit testing, scrolling, painting and the size hint all take their font from here. If one of them
// used another font, clicks and the caret would no longer line up with the drawn text.
KaFont KaLineEdit::measureFont_() const {
    return resolvedStyleSnapshot_(kAllStates).font;
}

// Returns a reference to the member table, which is refilled when the font or the display differs
// from the one it was measured for. A hit costs three comparisons, a miss 256 measurements.
const std::array<int, 256>& KaLineEdit::byteWidths_(const KaFont& font) const {
    void* display = nativeHandle.display;
    if (byteWidthsValid_ && byteWidthsDisplay_ == display && byteWidthsFont_ == font)
        return byteWidthTable_;
    // Without a font the adapter spreads the fallback over the text: one glyph width a byte.
    const int fallback = glyphWidth_(font);
    // Bytes from 0x80 up are measured too, though alone they are no character: prefixWidths_ adds
    // them up as the fallback width of a longer sequence.
    for (int b = 0; b < 256; ++b) {
        const KaString one(1, static_cast<char>(b));
        byteWidthTable_[static_cast<std::size_t>(b)] =
            KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, one, font, 1, fallback);
    }
    byteWidthsFont_ = font;
    byteWidthsDisplay_ = display;
    byteWidthsValid_ = true;
    return byteWidthTable_;
}

// Entry i is the distance from the text's start to byte i, so there is one entry more than bytes.
// If "a" is 7 wide and a two-byte character after it 8, the table is 0, 7, 7, 15. The reference
// points at the shared prefix_ member, so the next call for another text overwrites it.
const std::vector<std::int64_t>& KaLineEdit::prefixWidths_(const KaString& text, const KaFont& font) const {
    const std::array<int, 256>& widths = byteWidths_(font);
    const std::size_t n = text.size();
    prefix_.resize(n + 1);
    std::int64_t sum = 0;
    prefix_[0] = 0;
    for (std::size_t i = 0; i < n;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            sum += widths[byte];
            prefix_[++i] = sum;
            continue;
        }
        // A character beyond ASCII is one glyph (a malformed sequence one U+FFFD); bytes
        // inside it keep the width up to its start, so no position splits it.
        const std::size_t length = ka::utf8::decode(text.data() + i, n - i).length;
        int fallback = 0;
        for (std::size_t k = 0; k < length; ++k)
            fallback += widths[static_cast<unsigned char>(text[i + k])];
        const KaString character(text.data() + i, length);
        for (std::size_t k = 1; k < length; ++k)
            prefix_[i + k] = sum;
        sum += KaWidgetPlatformAdapter::textWidthUntil(nativeHandle, character, font, length, fallback);
        i += length;
        prefix_[i] = sum;
    }
    return prefix_;
}

// ---- Geometry ----

bool KaLineEdit::hasExplicitPaddingProperty_(const StyleSheet* sheet, unsigned state, const KaString& property) const {
    if (sheet == nullptr)
        return false;
    return !sheet->resolveProperty_(styleSelectors_(), getObjectName(), state, property, nullptr).empty();
}

// A side keeps the default of Padding unless the sheet names it. With only padding-left set, just
// the left value comes from the snapshot; the shorthand makes all four sides come from it.
KaLineEdit::Padding KaLineEdit::resolvePadding() const {
    Padding padding;
    const StyleSheet* sheet = const_cast<KaLineEdit*>(this)->getToolSheet();
    if (sheet == nullptr)
        return padding;
    const unsigned state = styleStateFlags_();
    const bool shorthand = hasExplicitPaddingProperty_(sheet, state, "padding");
    const bool top = shorthand || hasExplicitPaddingProperty_(sheet, state, "padding-top");
    const bool right = shorthand || hasExplicitPaddingProperty_(sheet, state, "padding-right");
    const bool bottom = shorthand || hasExplicitPaddingProperty_(sheet, state, "padding-bottom");
    const bool left = shorthand || hasExplicitPaddingProperty_(sheet, state, "padding-left");
    if (!top && !right && !bottom && !left)
        return padding;
    const ResolvedStyleSnapshot_& s = resolvedStyleSnapshot_(state);
    if (top)
        padding.top = s.paddingTop;
    if (right)
        padding.right = s.paddingRight;
    if (bottom)
        padding.bottom = s.paddingBottom;
    if (left)
        padding.left = s.paddingLeft;
    return padding;
}

// A field without a frame has no border whatever the sheet says. Without a sheet the frame's line
// widths decide, with at least 1; with one, resolveBorder may change the starting width of 1, and
// a negative result becomes 0.
int KaLineEdit::borderWidth_() const {
    if (frameShape() == None)
        return 0;
    const StyleSheet* sheet = const_cast<KaLineEdit*>(this)->getToolSheet();
    if (sheet == nullptr)
        return std::max(1, lineWidth() + midLineWidth());
    KaColor colour;
    int width = 1;
    int radius = 0;
    resolveBorder(sheet, colour, width, radius);
    return std::max(0, width);
}

// The area inside border and padding, in widget coordinates. A 200 by 30 field with border 1, side
// padding 4 and top and bottom padding 2 gives x 5, y 3, width 190, height 24. The sums are 64-bit
// so that huge paddings cannot overflow, and the size stays at least 1 by 1 when they leave no
// room.
KaRect KaLineEdit::contentRect_(const Padding& padding, int border) const {
    const std::int64_t w = static_cast<std::int64_t>(width) - 2LL * border - padding.left - padding.right;
    const std::int64_t h = static_cast<std::int64_t>(height) - 2LL * border - padding.top - padding.bottom;
    return {kaSaturateToInt(static_cast<std::int64_t>(border) + padding.left),
            kaSaturateToInt(static_cast<std::int64_t>(border) + padding.top),
            kaSaturateToInt(std::max<std::int64_t>(1, w)), kaSaturateToInt(std::max<std::int64_t>(1, h))};
}

// Measures the displayed text but returns a byte offset into the real one, which works for masked
// text because the mask has one star for each byte.
std::uint64_t KaLineEdit::getCharacterIndexAtPosition(int x) {
    const KaString& shown = getDisplayText();
    const KaString& text = getText();
    // Nothing shown (NoEcho): no position to point at; the caret stays at the end.
    if (shown.size() != text.size() && shown.empty())
        return text.size();
    const Padding padding = resolvePadding();
    const int border = borderWidth_();
    const std::vector<std::int64_t>& widths = prefixWidths_(shown, measureFont_());
    const std::uint64_t off = clampUtf8Boundary_(shown, std::min<std::uint64_t>(scrollOffset_, shown.size()));
    // A pixel left of the content counts as its left edge. Adding the width scrolled out of view
    // turns it into a distance from the text's start: x 20 with padding 4, border 1 and 70
    // scrolled away gives 15 + 70 = 85.
    const std::int64_t target =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - padding.left - border) + widths[off];
    // The byte whose cell holds the pixel; a cell's right edge belongs to the next one.
    std::uint64_t index = shown.size();
    if (target <= 0) {
        index = 0;
    } else {
        // Finds the first right edge beyond the target. With widths 0, 7, 14, 21 a target of 7
        // stops at the entry 14, so the index is 1; a target of 21 or more finds none and keeps
        // the end of the text.
        const auto it = std::upper_bound(widths.begin() + 1, widths.end(), target);
        if (it != widths.end())
            index = static_cast<std::uint64_t>(it - widths.begin()) - 1;
    }
    // Never inside a character of the real text (a star stands for one byte of it).
    return clampUtf8Boundary_(text, std::min<std::uint64_t>(index, text.size()));
}

// Builds the width table itself; paintEvent already has one and calls the overload below directly.
void KaLineEdit::ensureCursorVisible(const KaString& text, int availableWidth) {
    ensureCursorVisible_(text, prefixWidths_(text, measureFont_()), availableWidth);
}

// Keeps scrollOffset_, a byte offset at a character's start, such that the caret's part of the
// text is in view. The widths must be the prefix table of this same text, since they are indexed
// with offsets up to its size.
void KaLineEdit::ensureCursorVisible_(const KaString& text, const std::vector<std::int64_t>& widths,
                                      int availableWidth) {
    const std::uint64_t n = text.size();
    const std::int64_t w = std::max(availableWidth, 1);
    if (scrollOffset_ > n)
        scrollOffset_ = n;
    if (n == 0) {
        scrollOffset_ = 0;
        return;
    }
    scrollOffset_ = clampUtf8Boundary_(text, scrollOffset_);
    const std::uint64_t c = clampUtf8Boundary_(text, std::min<std::uint64_t>(cursorPos_, n));
    const std::int64_t cx = widths[c];
    std::int64_t ox = widths[scrollOffset_];
    // The caret lies left of the view: make it the first visible character.
    if (cx < ox) {
        scrollOffset_ = c;
        return;
    }
    // The caret lies right of the view: drop characters from the left until it fits. With 7 px
    // characters, a caret at 105 and 60 px of room, the offset stops at the seventh character,
    // where 105 - 49 = 56.
    while (cx - ox > w && scrollOffset_ < n) {
        scrollOffset_ = nextUtf8Boundary_(text, scrollOffset_);
        ox = widths[scrollOffset_];
    }
    const std::int64_t total = widths[n];
    // Text that fits as a whole is shown from its start, even if it was scrolled while it was
    // longer.
    if (total <= w) {
        scrollOffset_ = 0;
        return;
    }
    // After a deletion or a widening, the old offset could leave blank room behind the text's end.
    // With a total of 210 and 60 px of room, the offset steps back while more than 150 px are
    // hidden.
    while (ox > total - w && scrollOffset_ > 0) {
        scrollOffset_ = previousUtf8Boundary_(text, scrollOffset_);
        ox = widths[scrollOffset_];
    }
    if (scrollOffset_ > 0)
        scrollOffset_ = std::min(scrollOffset_, n);
}

// ---- Painting ----

void KaLineEdit::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    KaPainter* painter = event->painter;
    const KaFieldFrameLook look = KaFieldFrameLook::resolve(*this, getToolSheet(), frameShape() != None);
    KaColor background = look.background;
    KaColor border = look.border;
    const int borderWidth = look.borderWidth;
    const int radius = look.radius;
    const float opacity = look.opacity;
    const bool fill = look.fill;
    const bool light = look.light;
    const bool enabled = isEnabledInHierarchy();
    // The accent marks the focus unless the sheet has its own border colour for that state.
    if (enabled && getFocus() && !hasExplicitStyledStateProperty(StateFocus, "border-color"))
        border = accentColor_;
    // Comes after the focus colour, so a disabled field ends with the muted border in any case.
    // Light fields get fixed greys; others are shifted from their own colours.
    if (!enabled) {
        if (light) {
            background = {245, 245, 245};
            border = {210, 210, 210};
        } else {
            background = shiftedColor(background, -15);
            border = shiftedColor(border, -15);
        }
    }
    const KaRect whole{0, 0, width, height};
    if (fill && opacity > 0.0f) {
        if (radius >= 1)
            painter->fillRoundedRect(whole, radius, background, border, borderWidth);
        else
            painter->fillRect(whole, background, border, borderWidth);
    } else if (borderWidth > 0) {
        painter->drawRect(whole, border, borderWidth);
    }

    const Padding padding = resolvePadding();
    // Uses borderWidth_ and not the look's width, because getCharacterIndexAtPosition subtracts
    // the same value; text and clicks then share one origin.
    const KaRect content = contentRect_(padding, borderWidth_());
    const KaFont font = measureFont_();
    // Without a pixel size, points are converted at 96 dpi and rounded: 10 points give 13. The 4
    // added pixels make 17, cut to the content's height if that is smaller.
    int lineHeight =
        font.pixelSize > 0 ? font.pixelSize : static_cast<int>(std::max(font.pointSize, 1) * 96.0 / 72.0 + 0.5);
    lineHeight = std::max(1, std::min(lineHeight + 4, content.height));

    const KaString& display = getDisplayText();
    // Testing the display alone would not do: in NoEcho mode it is empty while the field does hold
    // text, and the placeholder must not appear then.
    const bool placeholder = display.empty() && getText().empty() && !getFocus() && !getPlaceholder().empty();
    const KaString& shown = placeholder ? getPlaceholder() : display;
    if (placeholder)
        scrollOffset_ = 0;
    KaColor textColor = placeholder ? kPlaceholderColor : resolveStyledTextColor(kAllStates, kTextColor);
    if (!isEnabledInHierarchy())
        textColor = kDisabledTextColor;

    if (shown.empty())
        scrollOffset_ = 0;
    // This refers to the shared prefix table and is read until the caret is drawn, so nothing in
    // between may measure a different text.
    const std::vector<std::int64_t>& widths = prefixWidths_(shown, font);
    if (!placeholder && !shown.empty())
        ensureCursorVisible_(shown, widths, content.width);
    const std::uint64_t s = clampUtf8Boundary_(shown, std::min<std::uint64_t>(scrollOffset_, shown.size()));
    // The width hidden on the left; subtracting it turns an entry of the table into a distance
    // from the content's left edge.
    const std::int64_t sx = widths[s];
    const KaString visible(shown.substr(s));

    painter->pushClipRect(content);
    const int d = content.height - lineHeight >= 2 ? (content.height - lineHeight) / 2 : 0;
    KaRect selection{0, 0, 0, 0};
    if (!placeholder && selectionAnchor_ != selectionEnd_ && !shown.empty()) {
        const std::uint64_t lo = std::min<std::uint64_t>(std::min(selectionAnchor_, selectionEnd_), shown.size());
        const std::uint64_t hi = std::min<std::uint64_t>(std::max(selectionAnchor_, selectionEnd_), shown.size());
        // Both ends are cut to the content. With content.x 5, width 60, 49 px hidden and a
        // selection from 42 to 70, left is 5 and right is 26. A selection scrolled out to the left
        // ends up with right below left and is not drawn.
        const std::int64_t left = std::max<std::int64_t>(content.x, content.x + widths[lo] - sx);
        const std::int64_t right = content.x + std::min<std::int64_t>(widths[hi] - sx, content.width);
        if (left < right) {
            selection = {kaSaturateToInt(left), content.y + d, kaSaturateToInt(right - left), lineHeight};
            painter->fillRect(selection, getFocus() ? accentColor_ : kUnfocusedSelection,
                              getFocus() ? accentColor_ : kUnfocusedSelection, 0);
        }
    }
    const KaFlagSet<DrawTextFormat> flags{KaFlagSet<DrawTextFormat>::Mask{36}};
    painter->drawText(content, visible, flags, textColor, font);
    // The same text is drawn again at the same place, clipped to the selection. The glyphs keep
    // their positions and only their colour changes, even where the selection's edge cuts through
    // one.
    if (selection.width > 0 && selection.height > 0) {
        painter->pushClipRect(selection);
        painter->drawText(content, visible, flags, kSelectedText, font);
        painter->popClipRect();
    }
    if (!placeholder && getFocus() && caretVisible_) {
        // An offset inside a multi-byte character draws the caret in front of it, since its inner
        // bytes carry the width up to its start.
        const std::uint64_t c = std::min<std::uint64_t>(cursorPos_, shown.size());
        const std::int64_t cx = std::clamp<std::int64_t>(widths[c] - sx, 0, content.width);
        int caretHeight = lineHeight;
        int caretTop = content.y + d;
        // Without spare height the caret fills the content from its top instead of being centred.
        if (content.height <= lineHeight) {
            caretHeight = std::max(1, content.height);
            caretTop = content.y;
        }
        // In the text's own colour: a fixed dark caret vanishes on a sheet's dark field.
        painter->fillRect({kaSaturateToInt(content.x + cx), caretTop, 1, caretHeight}, textColor, textColor, 0);
    }
    painter->popClipRect();
    painter->finalize();
}

// ---- Size hint ----

KaSize KaLineEdit::sizeHint() const {
    // Not the text: a field whose hint followed what is typed (or pasted) into it would
    // push its layout, and the window's, past the window's edge.
    return sizeHintFor(!getPlaceholder().empty() ? getPlaceholder() : KaString("M"));
}

// Estimates the width from the sample's byte count and does not measure it. At 13 px, with border
// 1 and no padding, "M" gives 7 + 2 = 9 by 18 + 2 = 20 before the limits.
KaSize KaLineEdit::sizeHintFor(const KaString& sample) const {
    const KaFont font = measureFont_();
    const double px = drawnFontPixelSize(*this, font);
    const Padding padding = resolvePadding();
    const std::int64_t b = borderWidth_();
    const KaSize styleMin = resolvedStyleMinimumSize_();
    const KaSize styleMax = resolvedStyleMaximumSize_();
    std::int64_t h =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(px * 1.4)) + padding.top + padding.bottom + 2 * b;
    // The minimum is applied before the maximum, here and for the width, so the maximum wins when
    // the two conflict.
    h = std::max<std::int64_t>(h, std::max(minimumHeight, styleMin.height));
    h = std::min<std::int64_t>(h, std::min(maximumHeight, styleMax.height));
    // The count is capped at INT_MAX first, which keeps the 64-bit product from overflowing for a
    // very long sample.
    std::int64_t w = static_cast<std::int64_t>(std::min<std::size_t>(sample.size(), INT_MAX)) *
                         std::max<std::int64_t>(4, static_cast<std::int64_t>(px * 0.6)) +
                     padding.left + padding.right + 2 * b;
    w = std::max<std::int64_t>(w, std::max(minimumWidth, styleMin.width));
    w = std::min<std::int64_t>(w, std::min(maximumWidth, styleMax.width));
    return {kaSaturateToInt(std::max<std::int64_t>(0, w)), kaSaturateToInt(std::max<std::int64_t>(0, h))};
}

KaSize KaLineEdit::minimumSizeHint() const {
    return sizeHint();
}
