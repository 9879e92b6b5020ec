/*
 * Keeps a one-line message on the left of a strip and packs permanent widgets against its right
 * edge. Changes to the message, the widget list or the size end in updateLayout, which places the
 * widgets from the right, gives the message label what remains and asks for a repaint. Timed
 * messages share one lazily made single-shot timer, restarted by each showMessage. The label and
 * the permanent widgets are held through live references, so code that uses them checks for null
 * first.
 */
#include "gui/windows/KaStatusBar.h"
#include "core/types/KaSaturate.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaElidedLabel.h"
#include "gui/platform/KaPainter.h"
#include "gui/widgets/PaintEvent.h"

#include <algorithm>
#include <climits>

namespace {

const KaColor kSeparator{218, 218, 218};

} // namespace

const char* const KaStatusBar::kStyleSheet = "\n"
                                             "            KaStatusBar {\n"
                                             "                background-color: rgba(0, 0, 0, 0);\n"
                                             "                border-color: rgb(218, 218, 218);\n"
                                             "                border-width: 0px;\n"
                                             "                border-radius: 0px;\n"
                                             "            }\n"
                                             "        ";

const char* const KaStatusBar::kLabelStyleSheet = "\n"
                                                  "            KaLabel {\n"
                                                  "                background-color: rgba(0,0,0,0);\n"
                                                  "                border-width: 0px;\n"
                                                  "                color: rgb(51, 65, 85);\n"
                                                  "                font-size: 12px;\n"
                                                  "            }\n"
                                                  "        ";

// The label must be stored in messageLabel_ before updateLayout runs, since that is where the
// layout looks for it.
KaStatusBar::KaStatusBar(KaWidget* parent) : KaFrame(parent) {
    resize(520, 26);
    setCursor(CursorType::Arrow);
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setStyleSheet(kStyleSheet);
    auto* label = new KaElidedLabel("", this);
    label->setStyleSheet(kLabelStyleSheet);
    label->setAlignment(KaFlagSet<DrawTextFormat>(KaFlagSet<DrawTextFormat>::Mask{36}));
    messageLabel_ = label;
    updateLayout();
}

KaStatusBar::~KaStatusBar() = default;

KaElidedLabel* KaStatusBar::messageLabel() const {
    return messageLabel_.get();
}

KaTimer* KaStatusBar::messageTimer() const {
    return messageTimer_.data();
}

KaString KaStatusBar::messageText() const {
    KaElidedLabel* label = messageLabel();
    return label != nullptr ? label->wholeText() : KaString();
}

// Gives 1 without a style sheet, and starts from 1 before the sheet's border is resolved. A
// negative width counts as 0, so layout never grows past the bar's edges.
int KaStatusBar::borderWidth_() {
    const StyleSheet* sheet = getToolSheet();
    if (sheet == nullptr)
        return 1;
    KaColor colour{0, 0, 0};
    int width = 1;
    int radius = 0;
    resolveBorder(sheet, colour, width, radius);
    return std::max(width, 0);
}

// A bar of 520 by 26 with border 0 and margin 4 has an inner height of 18 and starts packing at x
// = 516. One widget of 100 goes to 416, the spacing moves x to 410, and the label gets 410 - 4 =
// 406. Sums run in long long and are saturated on the way back to int.
void KaStatusBar::updateLayout() {
    const long long b = borderWidth_();
    const int inner = kaSaturateToInt(std::max(static_cast<long long>(height) - 2 * b - 2LL * margin_, 0LL));
    const int top = kaSaturateToInt(b + margin_);
    long long x = static_cast<long long>(width) - b - margin_;
    // Backwards, so that the last widget added ends up rightmost.
    for (auto it = permanentWidgets_.rbegin(); it != permanentWidgets_.rend(); ++it) {
        KaWidget* widget = it->get();
        if (widget == nullptr)
            continue; // a deleted widget takes no place
        // A widget whose hint is narrower than 24 still gets 24 pixels.
        const int w = std::max(widget->sizeHint().width, 24);
        x -= w;
        widget->move(kaSaturateToInt(x), top);
        widget->resize(w, inner);
        x -= spacing_;
    }
    if (KaElidedLabel* label = messageLabel()) {
        // Border plus margin is the same on the left as at the top, so one value serves as x and
        // y.
        label->move(top, top);
        // When the permanent widgets need more than the bar has, the label shrinks to 0 and they
        // keep their widths.
        label->resize(kaSaturateToInt(std::max(x - top, 0LL)), inner);
    }
    update();
}

KaSize KaStatusBar::minimumSizeHint() const {
    const KaSize own = KaFrame::minimumSizeHint();
    const KaElidedLabel* label = messageLabel();
    if (label == nullptr)
        return own;
    // The cast is needed because borderWidth_ is not const. A line of 16 with border 0 and margin
    // 4 asks for 24.
    const long long b = const_cast<KaStatusBar*>(this)->borderWidth_();
    const long long line = label->minimumSizeHint().height;
    return {own.width, std::max(own.height, kaSaturateToInt(line + 2 * b + 2LL * margin_))};
}

// Leaves the timer alone; showMessage is the one that stops and restarts it.
void KaStatusBar::setMessageText(const KaString& text) {
    if (KaElidedLabel* label = messageLabel()) {
        label->setWholeText(text);
        label->update();
    }
    updateLayout();
}

void KaStatusBar::showMessage(const KaString& text, int timeoutMs) {
    setMessageText(text);
    ensureTimer();
    if (KaTimer* timer = messageTimer_.data()) {
        // Stopped even when no new timeout follows, so that an earlier message's timer cannot
        // clear this one.
        timer->stop();
        if (timeoutMs > 0)
            timer->start(timeoutMs);
    }
}

void KaStatusBar::appendPermanentWidget(KaWidget* widget) {
    if (widget == nullptr)
        return;
    // A widget that already has a parent keeps it.
    if (widget->parent() == nullptr)
        widget->setParent(this);
    permanentWidgets_.push_back(widget);
    updateLayout();
}

// Connects once, when the timer is made, so repeated calls cannot make one timeout run the handler
// twice.
void KaStatusBar::ensureTimer() {
    if (messageTimer_)
        return;
    auto* timer = new KaTimer(this);
    timer->setSingleShot(true);
    KaObject::connect(timer, &KaTimer::timeout, this, [this] { onMessageTimeout_(); });
    messageTimer_ = timer;
}

void KaStatusBar::onMessageTimeout_() {
    if (KaElidedLabel* label = messageLabel())
        label->setWholeText("");
    if (KaTimer* timer = messageTimer_.data())
        timer->stop();
    updateLayout();
}

void KaStatusBar::paintEvent(PaintEvent* event) {
    if (event == nullptr || !isVisibleInHierarchy())
        return;
    NormalizedPaint_ normal = normalizePaintEvent_(event);
    KaPainter* painter = normal.painter;
    if (painter == nullptr)
        return;
    // A sheet that sets a visible background (the console's dark bar) is honoured.
    const ResolvedStyleSnapshot_& style = resolvedStyleSnapshot_(styleStateFlags_());
    if (style.hasBackground && style.backgroundVisible && style.backgroundAlpha > 0.0f)
        painter->fillRect({0, 0, width, height}, style.background, style.background, 0);
    // Drawn after the background, which would otherwise cover it, and before the children.
    painter->drawLine(0, 0, width, 0, kSeparator, 1);
    PaintEvent local(painter, normal.rect);
    // Children get the caller's own event only when normalizing changed neither painter nor
    // rectangle; otherwise a local event carries the normalized ones.
    paintChildren(event->painter == painter && event->rect == normal.rect ? event : &local);
    painter->finalize();
}

void KaStatusBar::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    updateLayout();
}

// The loss of a permanent widget frees room for the message; other children cause no new layout.
// The list keeps its entry, and updateLayout passes over references that give null.
void KaStatusBar::removeChild(KaObject* child) {
    KaFrame::removeChild(child);
    for (const KaLiveRef<KaWidget>& entry : permanentWidgets_) {
        if (entry.refersTo(child)) {
            updateLayout();
            return;
        }
    }
}
