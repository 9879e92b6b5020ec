#include "console/VpnRangeRulesToolbar.h"
#include "console/VpnColumnWidth.h"

#include "core/runtime/KaTimer.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/ResizeEvent.h"

#include <algorithm>

VpnRangeRulesToolbar::VpnRangeRulesToolbar(KaWidget* parent) : KaWidget(parent) {
    setFocusPolicy(FocusPolicyEnum::NoFocus);
}

VpnRangeRulesToolbar::~VpnRangeRulesToolbar() = default;

void VpnRangeRulesToolbar::setField(KaWidget* field, int width) {
    if (field != nullptr)
        field->setParent(this);
    field_ = {field, width};
    invalidateSizeHints();
    place_();
}

void VpnRangeRulesToolbar::addButton(KaWidget* button, int width) {
    if (button == nullptr)
        return;
    button->setParent(this);
    buttons_.push_back({button, width});
    invalidateSizeHints();
    place_();
}

int VpnRangeRulesToolbar::widthOf_(const Item_& item) {
    return item.widget ? std::max(item.width, item.widget->minimumSizeHint().width) : 0;
}

int VpnRangeRulesToolbar::buttonsWidth_() const {
    int total = 0;
    int count = 0;
    for (const Item_& button : buttons_) {
        if (!button.widget)
            continue;
        total += widthOf_(button);
        ++count;
    }
    return total + std::max(0, count - 1) * kSpacing;
}

bool VpnRangeRulesToolbar::wrapsAt(int toolbarWidth) const {
    if (!field_.widget || buttonsWidth_() == 0)
        return false;
    return toolbarWidth < widthOf_(field_) + kSpacing + buttonsWidth_();
}

int VpnRangeRulesToolbar::rowHeight_() const {
    int height = kRowHeight;
    if (field_.widget)
        height = std::max(height, field_.widget->minimumSizeHint().height);
    for (const Item_& button : buttons_)
        if (button.widget)
            height = std::max(height, button.widget->minimumSizeHint().height);
    return height;
}

int VpnRangeRulesToolbar::comingWidth_() const {
    return vpnColumnComingWidth(*this);
}

bool VpnRangeRulesToolbar::shownInWindow_() const {
    return nativeHandle.isValid() && isVisibleInHierarchy();
}

KaSize VpnRangeRulesToolbar::minimumSizeHint() const {
    // Outside a window (its page being built) or hidden (its page not shown), its width is
    // no page's (a tab widget leaves a hidden page as it was): one row, and that row's
    // width, as the page needs it where it will show with room; shown, it may wrap.
    hintedShown_ = shownInWindow_();
    hintedWrap_ = hintedShown_ && wrapsAt(comingWidth_());
    const int row = rowHeight_();
    const int oneRow = widthOf_(field_) + kSpacing + buttonsWidth_();
    const int wrapped = std::max(widthOf_(field_), buttonsWidth_());
    return {hintedShown_ ? wrapped : oneRow, hintedWrap_ ? 2 * row + kSpacing : row};
}

KaSize VpnRangeRulesToolbar::sizeHint() const {
    return minimumSizeHint();
}

void VpnRangeRulesToolbar::resizeEvent(ResizeEvent* event) {
    KaWidget::resizeEvent(event);
    place_();
    askForRoomIfHintsChanged_();
}

void VpnRangeRulesToolbar::paintEvent(PaintEvent* event) {
    // Its page just shown: the hints it gave while hidden are read again.
    askForRoomIfHintsChanged_();
    KaWidget::paintEvent(event);
}

void VpnRangeRulesToolbar::pageShown() {
    askForRoomIfHintsChanged_();
}

void VpnRangeRulesToolbar::askForRoomIfHintsChanged_() {
    // The layout read the hints for another width or state: it places again.
    if (shownInWindow_() != hintedShown_ || wrapsAt(width) != hintedWrap_)
        askForRoom_();
}

void VpnRangeRulesToolbar::place_() {
    const bool wrapped = wrapsAt(width);
    const int row = rowHeight_();
    const int buttons = buttonsWidth_();
    int x = 0;
    if (field_.widget) {
        const int fieldWidth = wrapped ? width : std::max(widthOf_(field_), width - buttons - kSpacing);
        field_.widget->setGeometry(0, 0, std::max(0, fieldWidth), row);
        x = wrapped ? 0 : fieldWidth + kSpacing;
    }
    const int y = wrapped ? row + kSpacing : 0;
    for (const Item_& button : buttons_) {
        if (!button.widget)
            continue;
        const int buttonWidth = widthOf_(button);
        button.widget->setGeometry(x, y, buttonWidth, row);
        x += buttonWidth + kSpacing;
    }
}

void VpnRangeRulesToolbar::askForRoom_() {
    if (roomAsked_)
        return;
    roomAsked_ = true;
    // Not inside the pass that resized the toolbar: every layout above places again on the
    // next turn, the outermost first.
    KaTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        roomAsked_ = false;
        invalidateSizeHints();
        vpnPlaceLayoutsAboveAgain(*this);
    });
}
