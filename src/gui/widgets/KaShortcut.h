#pragma once

#include "core/object/KaObject.h"
#include "core/types/KaString.h"

class KaWidget;
class KeyEvent;

// Which key a shortcut listens for; key codes are X keysyms.
enum class ShortcutKey : std::int32_t {
    None = 0,
    Character = 1,
    Up = 2,
    Down = 3,
    Left = 4,
    Right = 5,
    Home = 6,
    End = 7,
    Enter = 8,
    Escape = 9,
    Backspace = 10,
    Delete = 11,
    Space = 12,
};

// Binds one key with an exact set of modifiers to activated(); lives as a child of its widget.
class KaShortcut : public KaObject {
    KA_CLASS(KaShortcut, KaObject)
public:
    explicit KaShortcut(KaObject* parent = nullptr) : KaObject(parent) {}
    KaShortcut(KaObject* parent, ShortcutKey key, char character, bool ctrl, bool shift, bool alt)
        : KaObject(parent), key_(key), character_(character), ctrl_(ctrl), shift_(shift), alt_(alt) {}

    void activated() { KA_EMIT(KaShortcut, activated); }

    // Offers an unaccepted key press to the shortcuts from the focused widget up to the root.
    static void dispatch(KaWidget* root, KeyEvent* event);

    void setKey(ShortcutKey key) { key_ = key; }
    void setCharacter(char character) { character_ = character; }
    void setCtrl(bool ctrl) { ctrl_ = ctrl; }
    void setShift(bool shift) { shift_ = shift; }
    void setAlt(bool alt) { alt_ = alt; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    ShortcutKey key() const { return key_; }
    char character() const { return character_; }
    bool isEnabled() const { return enabled_; }

    bool matches(const KeyEvent& event) const;
    // The key as a menu shows it: the modifiers, then the key ("Ctrl+Q", "Shift+Delete");
    // empty for no key.
    KaString text() const;

private:
    bool matchesKeyCode_(int keyCode) const;

    ShortcutKey key_ = ShortcutKey::None;
    char character_ = 0;
    bool ctrl_ = false;
    bool shift_ = false;
    bool alt_ = false;
    bool enabled_ = true;
};
