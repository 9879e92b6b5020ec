/*
 * Lies over the root widget while a menu is open and handles presses, moves and Escape that reach
 * it. A press off the menu chain closes the menus and is then sent on to the root widget, so one
 * click can both close and act. Moves are reported to the menu. The press and move handlers check
 * that the overlay survived before going on.
 */
#include "gui/windows/KaMenuPopupOverlay.h"

#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

namespace {

constexpr int kKeyEscape = 0xFF1B;

// Right and bottom edges count as inside: a rectangle at x 0 with width 10 accepts x 10.
bool inRect(const KaRect& r, int x, int y) {
    return x >= r.x && y >= r.y && static_cast<long long>(x) <= static_cast<long long>(r.x) + r.width &&
           static_cast<long long>(y) <= static_cast<long long>(r.y) + r.height;
}

} // namespace

const char* const KaMenu::PopupOverlay::kStyleSheet =
    "KaWidget { background-color: rgba(0,0,0,0); border-width: 0px; }";

KaMenu::PopupOverlay::PopupOverlay(KaMenu* menu, KaWidget* rootWidget)
    : KaWidget(rootWidget), menu_(menu), rootWidget_(rootWidget) {
    setStyleSheet(kStyleSheet);
    setFocusPolicy(FocusPolicyEnum::Strong);
    setVisible(false); // shown by popup
}

KaMenu::PopupOverlay::~PopupOverlay() = default;

void KaMenu::PopupOverlay::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    KaMenu* menu = menu_.data();
    KaMenu* root = menu != nullptr ? menu->rootMenu() : nullptr;
    if (root != nullptr && root->chainContains_({event->x, event->y}, 0))
        return; // on a list: not ours
    // Built before anything is hidden and sent at the end. x and y go over unchanged, which needs
    // the overlay and the root widget to share an origin.
    MouseEvent again(EventType::MousePress, event->x, event->y, event->button);
    again.ctrl = event->ctrl;
    again.shift = event->shift;
    again.alt = event->alt;
    again.globalX = event->globalX;
    again.globalY = event->globalY;
    event->accept();
    KaPointer<KaMenu::PopupOverlay> self(this);
    if (root == nullptr || (root->isOpenedFromBar() && inRect(root->anchorRect(), event->x, event->y))) {
        // The bar item under the press closes or switches the menu itself; a
        // menu that is gone leaves only this overlay to take away.
        hide();
    } else {
        root->hide();
    }
    if (!self)
        return;
    if (KaWidget* target = rootWidget_.data())
        target->dispatchMouseEventFromRoot_(again);
}

void KaMenu::PopupOverlay::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    KaPointer<KaMenu::PopupOverlay> self(this);
    KaWidget::mouseMoveEvent(event);
    if (!self)
        return;
    // True marks a move seen by the overlay; the list passes false for its own.
    if (KaMenu* menu = menu_.data())
        menu->notePointer_({event->x, event->y}, true);
}

void KaMenu::PopupOverlay::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || event->isAccepted() || event->key != kKeyEscape)
        return;
    event->accept();
    if (KaMenu* menu = menu_.data())
        menu->rootMenu()->hide();
    else
        hide();
}
