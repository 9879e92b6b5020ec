/*
 * Measures and paints the tip box. updateMetrics_ turns the text into a size hint by estimating
 * how many wrapped lines it takes, and must run after each change of text, because paintEvent
 * draws into whatever size the widget has been given. Both use the same font and the same margins.
 */
#include "gui/widgets/KaToolTipPopup.h"

#include "gui/platform/KaPainter.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>

namespace {
constexpr int kWrapWidth = 520;
constexpr int kLineHeight = 18;
constexpr int kBytePixels = 7;

KaFont tipFont() {
    KaFont font;
    font.family = U"Segoe UI";
    font.pointSize = 9;
    font.weight = 400;
    return font;
}

long long pieceWidth(const KaWidgetPlatformHandle& handle, const std::string& piece, const KaFont& font) {
    if (piece.empty())
        return 0;
    // Seven pixels per byte serve both as the limit passed to the measurement and as the answer
    // when that returns a negative value: 20 bytes give 140.
    const long long fallback = static_cast<long long>(piece.size()) * kBytePixels;
    const int measured = KaWidgetPlatformAdapter::textWidthUntil(
        handle, KaString(piece), font, piece.size(), static_cast<int>(std::min<long long>(fallback, INT32_MAX)));
    return measured < 0 ? fallback : measured;
}
} // namespace

KaToolTip::Popup::Popup(KaWidget* parent) : KaWidget(parent) {
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setCursor(CursorType::Arrow);
    setStyleSheet("KaWidget { background-color: rgba(0,0,0,0); border-width: 0px; }");
}

void KaToolTip::Popup::updateMetrics_() {
    if (text.empty()) {
        hintWidth = 40;
        hintHeight = 30;
        return;
    }
    const KaFont font = tipFont();
    long long widest = 0;
    long long lines = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        // Without a further newline, find gives npos and min turns it into the text's end; from
        // then passes the size and ends the loop. A trailing newline therefore adds no line.
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const long long width = pieceWidth(nativeHandle, text.substr(from, end - from), font);
        widest = std::max(widest, width);
        // Rounds up to whole wrapped lines: a width of 1100 gives 1619 / 520 = 3. An empty line
        // has width 0 and still counts as one.
        lines += std::max<long long>(1, (width + kWrapWidth - 1) / kWrapWidth);
        from = end + 1;
    }
    // The extra 20 and 12 are the margins paintEvent leaves around the text, 10 at each side and 6
    // above and below. A widest piece of 300 on two lines gives 320 by 48.
    hintWidth = static_cast<int>(std::max<long long>(std::min<long long>(widest, kWrapWidth) + 20, 40));
    hintHeight = static_cast<int>(std::min<long long>(kLineHeight * std::max<long long>(lines, 1) + 12, INT32_MAX));
}

void KaToolTip::Popup::paintEvent(PaintEvent* event) {
    if (event == nullptr || event->painter == nullptr || !isVisibleInHierarchy())
        return;
    const int w = geometry().width;
    const int h = geometry().height;
    if (w <= 0 || h <= 0)
        return;
    event->painter->fillRoundedRect({0, 0, w, h}, 10, KaColor{15, 23, 42}, KaColor{30, 41, 59}, 1);
    event->painter->drawText({10, 6, std::max(0, w - 20), std::max(0, h - 12)}, text,
                             KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{16}), KaColor{241, 245, 249},
                             tipFont());
}
