#include "gui/controls/KaScrollArea.h"

#include "gui/controls/KaScrollAreaViewport.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <limits>

const char* const KaScrollArea::kDefaultStyleSheet =
    "KaScrollArea { background-color: rgba(0,0,0,0); border-width: 0px; }";

namespace {

// A notch moves at least this far, however small the viewport.
constexpr int kWheelStep = 24;

} // namespace

KaScrollArea::KaScrollArea(KaWidget* parent) : KaWidget(parent) {
    setFocusPolicy(FocusPolicyEnum::NoFocus);
    setStyleSheet(kDefaultStyleSheet);
    // Created before the bars: later children lie on top for the pointer and the paint.
    viewport_ = new KaScrollAreaViewport(this);
    vertical_ = new KaScrollBar(1, this);
    horizontal_ = new KaScrollBar(0, this);
    for (KaScrollBar* bar : {vertical_, horizontal_}) {
        bar->setSingleStep(kWheelStep);
        bar->setVisible(false);
        KaObject::connect(bar, &KaScrollBar::valueChanged, this, [this](int) { placeContent_(); });
    }
    updateContentGeometry();
}

KaScrollArea::~KaScrollArea() = default;

KaWidget* KaScrollArea::viewport() const {
    return viewport_;
}

void KaScrollArea::setWidget(KaWidget* content) {
    if (content == content_.get())
        return;
    if (KaWidget* old = content_.get())
        delete old;
    content_ = content;
    if (content != nullptr) {
        content->setParent(viewport_);
        content->setVisible(true);
    }
    vertical_->setValue(0);
    horizontal_->setValue(0);
    updateContentGeometry();
}

void KaScrollArea::updateContentGeometry() {
    const KaSize need = content_ ? content_->minimumSizeHint() : KaSize{0, 0};
    placedMinimum_ = need;
    // A bar along one axis takes room from the other, which may then need its own.
    bool showVertical = need.height > height;
    bool showHorizontal = need.width > width - (showVertical ? kBarExtent : 0);
    if (showHorizontal && !showVertical)
        showVertical = need.height > height - kBarExtent;
    const int viewWidth = std::max(0, width - (showVertical ? kBarExtent : 0));
    const int viewHeight = std::max(0, height - (showHorizontal ? kBarExtent : 0));
    viewport_->setGeometry(0, 0, viewWidth, viewHeight);
    const int contentWidth = std::max(viewWidth, need.width);
    const int contentHeight = std::max(viewHeight, need.height);

    placing_ = true;
    vertical_->setGeometry(viewWidth, 0, kBarExtent, viewHeight);
    vertical_->setPageStep(std::max(1, viewHeight));
    vertical_->setRange(0, contentHeight - viewHeight);
    vertical_->setVisible(showVertical);
    horizontal_->setGeometry(0, viewHeight, viewWidth, kBarExtent);
    horizontal_->setPageStep(std::max(1, viewWidth));
    horizontal_->setRange(0, contentWidth - viewWidth);
    horizontal_->setVisible(showHorizontal);
    placing_ = false;

    if (KaWidget* content = content_.get())
        content->setGeometry(-horizontal_->value(), -vertical_->value(), contentWidth, contentHeight);
}

void KaScrollArea::descendantFocusedByKey_(KaWidget* focused) {
    ensureWidgetVisible(focused);
}

void KaScrollArea::placeContent_() {
    KaWidget* content = content_.get();
    if (placing_ || content == nullptr)
        return;
    content->move(-horizontal_->value(), -vertical_->value());
}

int KaScrollArea::scrollFor_(int value, int start, int length, int viewLength) {
    // start is in content coordinates; the view shows [value, value + viewLength).
    if (start < value || length > viewLength)
        return start;
    if (start + length > value + viewLength)
        return start + length - viewLength;
    return value;
}

void KaScrollArea::ensureWidgetVisible(const KaWidget* descendant, int margin) {
    KaWidget* content = content_.get();
    if (descendant == nullptr || content == nullptr)
        return;
    bool inside = descendant == content;
    for (const KaWidget* up = descendant; up != nullptr && !inside; up = up->parentWidget())
        inside = up == content;
    if (!inside)
        return;
    const int x = descendant->absoluteX - content->absoluteX - margin;
    const int y = descendant->absoluteY - content->absoluteY - margin;
    horizontal_->setValue(scrollFor_(horizontal_->value(), x, descendant->width + 2 * margin, viewport_->width));
    vertical_->setValue(scrollFor_(vertical_->value(), y, descendant->height + 2 * margin, viewport_->height));
}

bool KaScrollArea::passesWheelToArea(const KaWidget* control, bool controlFocused) {
    if (control == nullptr || controlFocused)
        return false;
    for (const KaWidget* up = control->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (dynamic_cast<const KaScrollArea*>(up) != nullptr)
            return true;
    }
    return false;
}

void KaScrollArea::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    updateContentGeometry();
}

void KaScrollArea::paintEvent(PaintEvent* event) {
    if (KaWidget* content = content_.get()) {
        const KaSize need = content->minimumSizeHint();
        if (need.width != placedMinimum_.width || need.height != placedMinimum_.height)
            updateContentGeometry();
    }
    KaWidget::paintEvent(event);
}

void KaScrollArea::wheelEvent(WheelEvent* event) {
    if (event == nullptr || event->delta == 0)
        return;
    // A sideways notch, or Shift with the wheel, scrolls sideways, as on a bar; without a
    // vertical bar a plain wheel scrolls sideways too.
    const bool sideways = event->horizontal() || !vertical_->getVisible();
    KaScrollBar* bar = sideways ? horizontal_ : vertical_;
    if (!bar->getVisible())
        return;
    long long notches = event->delta / 120;
    if (notches == 0)
        notches = event->delta > 0 ? 1 : -1;
    const long long step = std::max(bar->pageStep() / 10, bar->singleStep());
    const int before = bar->value();
    bar->setValue(static_cast<int>(std::clamp<long long>(before - notches * step, bar->minimum(), bar->maximum())));
    if (bar->value() != before)
        event->accept();
}

KaSize KaScrollArea::sizeHint() const {
    // The content's minimum, not its hint: a hint may be a widget's present size, which
    // would make a window that opens at its hints as large as it happens to be.
    const KaSize base = content_ ? content_->minimumSizeHint() : KaSize{width, height};
    const KaSize least = minimumSizeHint();
    return {std::max(base.width, least.width), std::max(base.height, least.height)};
}

KaSize KaScrollArea::minimumSizeHint() const {
    const KaSize own = KaWidget::minimumSizeHint();
    int width = std::max(own.width, 3 * kBarExtent);
    if (!scrollsSideways_ && content_) {
        // The content's whole width, and room for the vertical bar beside it, less what the
        // window allows on a screen too narrow for it.
        const long long need =
            static_cast<long long>(content_->minimumSizeHint().width) + kBarExtent - sidewaysAllowance_;
        width = static_cast<int>(std::clamp<long long>(need, width, std::numeric_limits<int>::max()));
    }
    return {width, std::max(own.height, 3 * kBarExtent)};
}

void KaScrollArea::setScrollsSideways(bool sideways) {
    if (sideways == scrollsSideways_)
        return;
    scrollsSideways_ = sideways;
    updateContentGeometry();
}

void KaScrollArea::setSidewaysAllowance(int pixels) {
    const int allowance = std::max(0, pixels);
    if (allowance == sidewaysAllowance_)
        return;
    sidewaysAllowance_ = allowance;
    // The minimum width above follows: every layout that holds the area reads it again.
    invalidateSizeHints();
    updateContentGeometry();
}
