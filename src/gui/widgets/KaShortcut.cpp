/*
 * Decides whether a key press fits a shortcut, names shortcuts for display, and delivers a press
 * to the first one that fits. Delivery starts at the focused widget, or at the root if none has
 * focus, and climbs through the parents until a shortcut fires or the root has been tried.
 */
#include "gui/widgets/KaShortcut.h"

#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KeyEvent.h"

#include <string>

namespace {
// Indexed by the numeric value of ShortcutKey, so the order must follow the enum: index 4 (Left)
// holds 0xFF51. The first two entries are fillers for None and Character.
constexpr int kKeyCodes[] = {0,      0,      0xFF52, 0xFF54, 0xFF51, 0xFF53, 0xFF50,
                             0xFF57, 0xFF0D, 0xFF1B, 0xFF08, 0xFFFF, 0x20};

const KaList<KaObject*> kNoChildren;

// Letters are matched by their capital, so 'q' and 'Q' behave alike. Other characters must equal
// the key code, and the unsigned type keeps bytes above 127 positive.
bool characterMatches(int keyCode, unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return KaWidgetPlatformAdapter::matchesShortcutKey(keyCode, static_cast<char>(c - 'a' + 'A'));
    if (c >= 'A' && c <= 'Z')
        return KaWidgetPlatformAdapter::matchesShortcutKey(keyCode, static_cast<char>(c));
    return keyCode == c;
}
} // namespace

bool KaShortcut::matchesKeyCode_(int keyCode) const {
    const int key = static_cast<int>(key_);
    if (key_ == ShortcutKey::Character)
        return characterMatches(keyCode, static_cast<unsigned char>(character_));
    // Clearing bit 0x80 turns the keypad's 0xFF8D into 0xFF0D, so both Enter keys match.
    if (key_ == ShortcutKey::Enter)
        return (keyCode & ~0x80) == 0xFF0D;
    return key > 1 && key <= 12 && keyCode == kKeyCodes[key];
}

bool KaShortcut::matches(const KeyEvent& event) const {
    const int key = static_cast<int>(key_);
    if (!enabled_ || key_ == ShortcutKey::None || key < 0 || key > 12)
        return false;
    if (key_ == ShortcutKey::Character && character_ == 0)
        return false;
    // Modifiers must agree exactly: Ctrl+Q does not fire while Shift is also held.
    if (event.ctrl != ctrl_ || event.shift != shift_ || event.alt != alt_)
        return false;
    return matchesKeyCode_(event.key);
}

KaString KaShortcut::text() const {
    static constexpr const char* kKeyNames[] = {"",    "",       "Up",     "Down",      "Left",   "Right", "Home",
                                                "End", "Return", "Escape", "Backspace", "Delete", "Space"};
    const int key = static_cast<int>(key_);
    if (key < 1 || key > 12 || (key_ == ShortcutKey::Character && character_ == 0))
        return KaString();
    KaString text;
    if (ctrl_)
        text += "Ctrl+";
    if (alt_)
        text += "Alt+";
    if (shift_)
        text += "Shift+";
    if (key_ != ShortcutKey::Character)
        return text + kKeyNames[key];
    const char c = character_ >= 'a' && character_ <= 'z' ? static_cast<char>(character_ - 'a' + 'A') : character_;
    return text + KaString(std::string(1, c));
}

void KaShortcut::dispatch(KaWidget* root, KeyEvent* event) {
    if (root == nullptr || event == nullptr || event->isAccepted())
        return;
    KaWidget* focused = root->findFocusedWidgetInHierarchy_();
    for (KaWidget* current = focused != nullptr ? focused : root; current != nullptr;) {
        // A shortcut is input of the widget it belongs to: none fires while that takes none.
        for (KaObject* child : current->isEnabledInHierarchy() ? current->children() : kNoChildren) {
            auto* shortcut = dynamic_cast<KaShortcut*>(child);
            if (shortcut == nullptr || !shortcut->matches(*event))
                continue;
            // Accepting first makes a nested dispatch of the same event return at once. Returning
            // straight after activated() means the child list is not walked further, whatever the
            // handler did to it.
            event->accept();
            shortcut->activated();
            return;
        }
        if (current == root)
            return;
        // A parent that is not a KaWidget ends the walk.
        current = dynamic_cast<KaWidget*>(current->parent());
    }
}
