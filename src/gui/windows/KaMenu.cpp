/*
 * Runs popup menus drawn inside the window: popup() builds the widgets through ensurePopup, emits
 * aboutToShow, then measures and places the list on an overlay that a root menu shares with its
 * submenus. Hovering a row opens or closes a submenu, and activating a leaf row hides the whole
 * chain before the action runs. A menu opened from a bar also closes by a timer once the pointer
 * has left both the bar item and the lists. Signals can run slots that delete the menu, so the
 * code after them checks a KaPointer first.
 */
#include "gui/windows/KaMenu.h"
#include "core/types/KaSaturate.h"

#include "core/runtime/KaTimer.h"
#include "gui/widgets/KaAction.h"
#include "gui/widgets/KaWidget.h"
#include "gui/windows/KaMenuPopupList.h"
#include "gui/windows/KaMenuPopupOverlay.h"

#include <algorithm>

namespace {

// How long the pointer may stay off the bar item and the lists before hoverCloseCheck_ looks where
// it is.
constexpr int kHoverCloseMs = 180;

// Edges included; the rectangle grown by margin on every side.
bool containsWidened(const KaRect& r, const KaPoint& p, int margin) {
    const long long left = static_cast<long long>(r.x) - margin;
    const long long top = static_cast<long long>(r.y) - margin;
    const long long right = static_cast<long long>(r.x) + r.width + margin;
    const long long bottom = static_cast<long long>(r.y) + r.height + margin;
    return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

// A submenu is a plain pointer on the action: use it only while it lives.
KaMenu* liveSubmenu(const KaAction* action) {
    if (action == nullptr || action->submenu == nullptr || !KaObject::isLive(action->submenu))
        return nullptr;
    return action->submenu;
}

} // namespace

KaMenu::KaMenu(KaObject* parent) : KaObject(parent) {}

// Hides the widgets directly instead of calling hide(), so aboutToHide is not emitted from here. A
// submenu leaves the overlay alone, as it belongs to the root menu.
KaMenu::~KaMenu() {
    // The lists belong to the window's tree and outlive the menu: nothing may stay
    // on screen for a menu that no longer exists.
    if (KaWidget* list = popupList_.data())
        list->hide();
    if (ownsOverlay_) {
        if (KaWidget* overlay = overlay_.data())
            overlay->hide();
    }
}

KaMenu::PopupOverlay* KaMenu::overlay() const {
    return static_cast<PopupOverlay*>(overlay_.data());
}

KaMenu::PopupList* KaMenu::popupList() const {
    return static_cast<PopupList*>(popupList_.data());
}

KaTimer* KaMenu::hoverCloseTimer() const {
    return hoverCloseTimer_.data();
}

KaAction* KaMenu::actionAt(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    return actions_[static_cast<std::size_t>(row)].get();
}

// Climbs by parent, not by which menu opened which: a menu whose parent is not a menu, such as one
// made by the menu bar, is its own root, and the result is never null.
KaMenu* KaMenu::rootMenu() {
    KaMenu* menu = this;
    while (auto* up = dynamic_cast<KaMenu*>(menu->parent()))
        menu = up;
    return menu;
}

void KaMenu::addAction(KaAction* action) {
    if (action == nullptr)
        return;
    if (action->parent() == nullptr)
        action->setParent(this);
    actions_.push_back(action);
    KaObject::connect(action, &KaAction::changed, this, [this] { refreshList_(); });
    refreshList_();
}

// The action is created without a parent, so the overload above makes it this menu's child. An
// empty callback is not connected, since calling an empty std::function throws; the row is added
// all the same.
void KaMenu::addAction(const KaString& text, std::function<void()> callback, const KaString& shortcutText) {
    auto* action = new KaAction();
    action->setText(text);
    action->setShortcutText(shortcutText);
    addAction(action);
    if (callback)
        KaObject::connect(action, &KaAction::triggered, this, [callback](bool) { callback(); });
}

void KaMenu::refreshList_() {
    if (PopupList* list = popupList()) {
        list->updateGeometryFromActions();
        list->update();
    }
}

void KaMenu::ensurePopup() {
    if (rootWidget_ && overlay_ && popupList_)
        return;
    // A submenu has no overlay of its own: the root is prepared first and its widgets are taken
    // over, so the lists of one chain share one coordinate system.
    KaMenu* root = rootMenu();
    if (root != this) {
        root->ensurePopup();
        rootWidget_ = root->rootWidget_;
        overlay_ = root->overlay_;
        ownsOverlay_ = false;
        if (!popupList_ && overlay_)
            popupList_ = new PopupList(this, overlay_.data());
        return;
    }
    KaWidget* outermost = nullptr;
    // Climbs on past the first widget, and past parents that are not widgets, so the last one
    // found is the outermost.
    for (KaObject* o = parent(); o != nullptr; o = o->parent()) {
        if (auto* widget = dynamic_cast<KaWidget*>(o))
            outermost = widget;
    }
    if (outermost == nullptr)
        return; // no window to draw in: the menu cannot be shown
    rootWidget_ = outermost;
    if (!overlay_) {
        auto* overlay = new PopupOverlay(this, outermost);
        overlay->move(0, 0);
        overlay->resize(outermost->width, outermost->height);
        overlay_ = overlay;
        ownsOverlay_ = true;
    }
    if (!popupList_)
        popupList_ = new PopupList(this, overlay_.data());
    // Connected once, even if the list or overlay is built again; the slot looks overlay_ up at
    // each resize, so it reaches the current one.
    if (!resizeHooked_) {
        resizeHooked_ = true;
        KaObject::connect(outermost, &KaWidget::resized, this, [this](int width, int height) {
            if (KaWidget* overlay = overlay_.data()) {
                overlay->move(0, 0);
                overlay->resize(width, height);
            }
        });
    }
}

void KaMenu::popup(int x, int y) {
    ensurePopup();
    if (!rootWidget_ || !overlay_ || !popupList_)
        return;
    // Slots of aboutToShow may add rows, resize the window or delete this menu. Hence the guard,
    // and hence sizes and rows are read after the signal.
    KaPointer<KaMenu> self(this);
    aboutToShow();
    if (!self)
        return;
    KaWidget* root = rootWidget_.data();
    KaWidget* overlay = overlay_.data();
    PopupList* list = popupList();
    if (root == nullptr || overlay == nullptr || list == nullptr)
        return; // a slot of aboutToShow tore the window down
    overlay->move(0, 0);
    overlay->resize(root->width, root->height);
    list->updateGeometryFromActions();
    const int w = list->contentWidth();
    const int h = list->contentHeight();
    // Keeps 2 pixels free at the far edge. In a root 800 wide a list of 200 starts at 598 at most,
    // so x 700 becomes 598, while x 0 becomes 2. The max keeps a list wider than the root from
    // starting at a negative position.
    const long long maxLeft = std::max(0LL, static_cast<long long>(root->width) - w - 2);
    const long long maxTop = std::max(0LL, static_cast<long long>(root->height) - h - 2);
    const int left = x <= 1 ? 2 : static_cast<int>(std::min<long long>(x, maxLeft));
    const int top = y <= 1 ? 2 : static_cast<int>(std::min<long long>(y, maxTop));
    list->move(left, top);
    list->resize(w, h);
    overlay->show();
    list->show();
    overlay->update();
    list->update();
    // Submenus leave the keyboard focus with the root menu's list.
    if (ownsOverlay_)
        list->takeKeyboardFocus();
}

void KaMenu::closeOpenSubmenu_() {
    KaMenu* sub = openSubmenu_.data();
    // Forgotten before it is hidden: hide() emits aboutToHide, and a slot that comes back here
    // must not find the submenu still open.
    openSubmenu_ = nullptr;
    openSubmenuRow_ = -1;
    if (sub != nullptr)
        sub->hide();
}

// Closes the open submenu before its own list. aboutToHide is emitted for a visible list only, so
// hiding a closed menu is silent, and it comes while the list is still on screen.
void KaMenu::hide() {
    KaPointer<KaMenu> self(this);
    if (openSubmenu_) {
        closeOpenSubmenu_();
        if (!self)
            return;
    }
    if (KaTimer* timer = hoverCloseTimer_.data(); timer != nullptr && timer->isActive())
        timer->stop();
    openedFromBar_ = false;
    anchorRect_ = {0, 0, 0, 0};
    if (KaWidget* list = popupList_.data()) {
        if (list->getVisible()) {
            aboutToHide();
            if (!self)
                return;
        }
        // Looked up again, because a slot of aboutToHide may have destroyed the list.
        if (KaWidget* still = popupList_.data())
            still->hide();
        if (PopupList* still = popupList(); still != nullptr && ownsOverlay_)
            still->returnKeyboardFocus();
    }
    if (ownsOverlay_) {
        if (KaWidget* overlay = overlay_.data())
            overlay->hide();
    }
}

bool KaMenu::chainContains_(const KaPoint& point, int margin) const {
    const KaMenu* menu = this;
    // A chain is short; the bound only guards against a submenu that names an ancestor.
    for (int depth = 0; menu != nullptr && depth < 64; ++depth) {
        if (const PopupList* list = menu->popupList(); list != nullptr && list->getVisible()) {
            if (containsWidened(list->geometry(), point, margin))
                return true;
        }
        menu = menu->openSubmenu_.data();
    }
    return false;
}

// A row with a usable submenu opens it or places it again; any other row, disabled and separator
// rows included, closes the one that is open.
void KaMenu::onPopupHoverChanged_(int row, const KaRect& rowRect) {
    KaAction* action = actionAt(row);
    const bool usable = action != nullptr && !action->getSeparator() && action->getEnabled();
    KaMenu* sub = usable ? liveSubmenu(action) : nullptr;
    if (sub != nullptr && sub != this) {
        KaPointer<KaMenu> self(this);
        if (sub != openSubmenu_.data()) {
            closeOpenSubmenu_();
            if (!self)
                return;
            openSubmenu_ = sub;
            openSubmenuRow_ = row;
        }
        KaPointer<KaMenu> subGuard(sub);
        sub->ensurePopup();
        if (!subGuard || !self)
            return;
        PopupList* subList = sub->popupList();
        PopupList* list = popupList();
        if (subList == nullptr || list == nullptr)
            return;
        subList->updateGeometryFromActions();
        const long long m = subList->contentWidth();
        const KaRect g = list->geometry();
        long long x = static_cast<long long>(g.x) + g.width + 4;
        if (KaWidget* root = rootWidget_.data()) {
            // The right side is preferred. With a root 800 wide, a list at 500 of width 200 and a
            // submenu of 150, x is 704, past 648, so it goes left to 346. Without room on the left
            // it stays right and popup() pushes it back inside.
            if (x > std::max(0LL, root->width - m - 2) && g.x - m - 4 > 1)
                x = g.x - m - 4;
        }
        const long long y = static_cast<long long>(g.y) + rowRect.y;
        sub->popup(kaSaturateToInt(x), kaSaturateToInt(y));
        return;
    }
    if (openSubmenu_)
        closeOpenSubmenu_();
}

void KaMenu::activateLeafAction_(KaAction* action) {
    if (action == nullptr || !isLive(action) || !action->getEnabled() || action->getSeparator() ||
        liveSubmenu(action) != nullptr)
        return;
    KaPointer<KaMenu> self(this);
    KaPointer<KaAction> guarded(action);
    // The menus close first, so whatever the action opens starts without them. Slots of
    // aboutToHide may delete or disable the action, so it is checked again.
    rootMenu()->hide();
    if (!guarded || !isLive(guarded.data()) || !guarded->getEnabled())
        return;
    // Toggled before the signal, so triggered carries the new state: an unchecked action reports
    // true.
    if (guarded->getCheckable())
        guarded->setChecked(!guarded->getChecked());
    if (!guarded)
        return;
    guarded->triggered(guarded->getChecked());
    if (self && guarded)
        triggered(guarded.data());
}

void KaMenu::ensureHoverCloseTimer_() {
    if (hoverCloseTimer_)
        return;
    auto* timer = new KaTimer(this, kHoverCloseMs);
    timer->setSingleShot(true);
    KaObject::connect(timer, &KaTimer::timeout, this, [this] { hoverCloseCheck_(); });
    hoverCloseTimer_ = timer;
}

bool KaMenu::nearBarOrList_(const KaPoint& point) const {
    return chainContains_(point, 0) || containsWidened(anchorRect_, point, 0);
}

void KaMenu::notePointer_(const KaPoint& point, bool fromOverlay) {
    KaMenu* root = rootMenu();
    root->lastPointer_ = point;
    if (!root->openedFromBar_)
        return;
    if (root->nearBarOrList_(point)) {
        if (KaTimer* timer = root->hoverCloseTimer_.data(); timer != nullptr && timer->isActive())
            timer->stop();
        return;
    }
    if (!fromOverlay)
        return;
    root->ensureHoverCloseTimer_();
    // A running timer is not restarted: the wait counts from the first move outside, and further
    // moves there do not prolong it.
    if (KaTimer* timer = root->hoverCloseTimer_.data(); timer != nullptr && !timer->isActive())
        timer->start();
}

void KaMenu::hoverCloseCheck_() {
    // hide() resets openedFromBar_, so a timeout that arrives after the menu has closed does
    // nothing.
    if (!openedFromBar_)
        return;
    if (nearBarOrList_(lastPointer_))
        return;
    rootMenu()->hide();
}
