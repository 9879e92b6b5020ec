/*
 * Shows the tip text of the widget under the mouse, or of its nearest ancestor with one, after a
 * delay. handleMouseMove_ finds that owner, stores its text and the cursor position and restarts a
 * single-shot timer; when the timer fires, show_ makes or reuses the box under the stored root and
 * places it near the cursor. Root, target, box and timer can each be gone by then, so their
 * pointers are tested at every use.
 */
#include "gui/widgets/KaToolTip.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"
#include "gui/widgets/KaToolTipPopup.h"

#include <algorithm>

KaToolTip& KaToolTip::instance_() {
    static KaToolTip controller;
    return controller;
}

KaToolTip::Popup* KaToolTip::popup() const {
    return static_cast<Popup*>(popup_.data());
}

bool KaToolTip::isPending() const {
    const KaWidget* box = popup_.data();
    return target_.data() != nullptr && !text_.empty() && (box == nullptr || !box->getVisible());
}

void KaToolTip::hide_() {
    if (KaTimer* timer = timer_ptr_.data())
        timer->stop();
    if (KaWidget* box = popup_.data())
        box->setVisible(false);
    target_ = nullptr;
    text_ = KaString();
}

KaWidget* KaToolTip::tipOwner_(KaWidget* start) {
    for (KaWidget* widget = start; widget != nullptr; widget = dynamic_cast<KaWidget*>(widget->parent())) {
        if (widget->isVisibleInHierarchy() && !widget->getToolTips().empty())
            return widget;
    }
    return nullptr;
}

void KaToolTip::handleMouseMove_(KaWidget* root, KaWidget* hovered, int x, int y) {
    if (root == nullptr) {
        hide_();
        return;
    }
    KaWidget* start = nullptr;
    if (hovered != nullptr && KaObject::isLive(hovered) && hovered->isVisibleInHierarchy())
        start = hovered;
    if (start == nullptr)
        start = root->getChildUnderCursor(x, y, nullptr);
    if (start == nullptr)
        start = root;
    KaWidget* owner = tipOwner_(start);
    if (owner == nullptr) {
        hide_();
        return;
    }
    // While owner and text stay the same, a move just records the cursor: the running delay is not
    // restarted, and a box already shown stays where it is. A changed text on the same owner
    // starts over like a new owner.
    if (owner == target_.data() && owner->getToolTips() == text_) {
        cursorX_ = x;
        cursorY_ = y;
        return;
    }
    if (KaTimer* timer = timer_ptr_.data())
        timer->stop();
    if (KaWidget* box = popup_.data())
        box->setVisible(false);
    root_ = root;
    target_ = owner;
    text_ = owner->getToolTips();
    cursorX_ = x;
    cursorY_ = y;
    KaTimer* timer = timer_();
    timer->stop();
    timer->start(delayMs_);
}

KaTimer* KaToolTip::timer_() {
    // A timer made under an application that has since been torn down is replaced.
    KaCoreApplication* application = KaCoreApplication::instance();
    if (timer_ptr_.data() != nullptr && timerApplication_ == application)
        return timer_ptr_.data();
    delete timer_ptr_.data();
    auto* timer = new KaTimer(nullptr, delayMs_);
    timer->setSingleShot(true);
    KaObject::connect(timer, &KaTimer::timeout, [this]() { show_(); });
    timer_ptr_ = timer;
    timerApplication_ = application;
    return timer;
}

void KaToolTip::show_() {
    KaWidget* root = root_.data();
    if (root == nullptr || target_.data() == nullptr || text_.empty()) {
        hide_(); // a root or target destroyed meanwhile leaves nothing to show
        return;
    }
    // The box is a child of the root it was made under, so another root needs a new one.
    if (KaWidget* box = popup_.data(); box != nullptr && box->parent() != root) {
        delete box;
        popup_ = nullptr;
    }
    if (popup_.data() == nullptr) {
        auto* box = new Popup(root);
        box->setVisible(false);
        popup_ = box;
    }
    Popup* box = popup();
    // Measuring happens just on a changed text. A fresh box has an empty text, which differs from
    // text_ here, so it is measured too.
    if (box->text != text_) {
        box->text = text_;
        box->updateMetrics_();
        box->update();
    }
    const long long w = std::max(0, box->hintWidth);
    const long long h = std::max(0, box->hintHeight);
    const long long rootWidth = root->geometry().width;
    const long long rootHeight = root->geometry().height;
    // Keeps the box 6 pixels inside the root. With a root 400 wide, a box of 120 and the cursor at
    // 350, min(366, 274) gives x = 274. In a root too narrow for the box the left margin of 6
    // wins. The sums are long long so that large coordinates cannot overflow.
    const long long x = std::max<long long>(std::min<long long>(cursorX_ + 16LL, std::max(rootWidth - w - 6, 6LL)), 6);
    const long long y = std::max<long long>(std::min<long long>(cursorY_ + 22LL, std::max(rootHeight - h - 6, 6LL)), 6);
    box->move(static_cast<int>(x), static_cast<int>(y));
    box->resize(static_cast<int>(w), static_cast<int>(h));
    box->setVisible(true);
    box->update();
}
