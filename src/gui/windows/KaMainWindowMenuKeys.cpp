// The main window's keys for its menu bar: the bar answers the pointer only and is no
// Tab stop, so the window opens and moves its menus for the keyboard.
#include "gui/widgets/KaKeyCode.h"
#include "gui/windows/KaDialog.h"
#include "gui/windows/KaMainWindow.h"
#include "gui/windows/KaMenu.h"
#include "gui/windows/KaMenuBar.h"
#include "gui/windows/KaMenuPopupList.h"

namespace {

// The character of a keysym: Latin-1 keysyms are their code point, Unicode keysyms carry
// it in their low bits; 0 for any other key.
char32_t keysymCharacter(int keysym) {
    if (keysym > 0x20 && keysym < 0x100)
        return static_cast<char32_t>(keysym);
    if ((static_cast<unsigned>(keysym) & 0xFF000000U) == 0x01000000U)
        return static_cast<char32_t>(static_cast<unsigned>(keysym) & 0x00FFFFFFU);
    return 0;
}

} // namespace

bool KaMainWindow::modalDialogShown_() const {
    for (KaObject* child : children()) {
        auto* overlay = dynamic_cast<KaDialog::ModalOverlay*>(child);
        if (overlay != nullptr && KaObject::isLive(overlay) && overlay->getVisible())
            return true;
    }
    return false;
}

bool KaMainWindow::handleMenuBarKey_(const KaKeyEvent& record) {
    // A key never builds the chrome; a window without a bar keeps its keys.
    KaMenuBar* bar = menuBar_;
    if (bar == nullptr || !KaObject::isLive(bar) || !isVisibleInHierarchy() || !bar->isVisibleInHierarchy() ||
        !bar->isEnabledInHierarchy() || bar->itemCount() == 0 || modalDialogShown_())
        return false;
    const bool shown = bar->isMenuShown();
    // Another open menu (a context menu) keeps the keys to itself.
    if (!shown && dynamic_cast<KaMenu::PopupList*>(findFocusedWidgetInHierarchy_()) != nullptr)
        return false;
    const bool plain = !record.ctrl && !record.alt && !record.shift;
    if (record.keyCode == KaKeyCode::F10 && plain) {
        // A held F10 opens or closes once, not by turns with its repeats.
        if (record.autoRepeat)
            return true;
        // The first menu is the leftmost one on screen, not item 0: in a bar of right
        // items only, item 0 is the rightmost.
        if (shown)
            bar->closeMenu();
        else
            bar->openMenuWithCurrentRow(bar->firstOnScreen());
        return true;
    }
    if (shown && plain && (record.keyCode == KaKeyCode::Left || record.keyCode == KaKeyCode::Right)) {
        bar->openMenuWithCurrentRow(
            bar->neighbourOnScreen(bar->openIndex(), record.keyCode == KaKeyCode::Right ? 1 : -1));
        return true;
    }
    if (record.alt && !record.ctrl) {
        const int item = bar->itemForInitial(keysymCharacter(record.keyCode));
        if (item >= 0) {
            bar->openMenuWithCurrentRow(item);
            return true;
        }
    }
    return false;
}
