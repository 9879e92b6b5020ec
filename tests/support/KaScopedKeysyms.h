#pragma once

// Keysyms bound to spare keycodes of the test's X server, as a keyboard layout of
// another language has them.

// GoogleTest before Xlib, for every test that includes this header: Xlib's None macro
// breaks GoogleTest's own None.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kalyx::test {

// Binds keysyms to keycodes the keymap leaves empty for the life of the object (so
// that xdotool finds them in the map: a binding of its own would be undone before the
// field reads the key). A pair gives the key's plain and its shifted keysym.
class KaScopedKeysyms {
public:
    KaScopedKeysyms(Display* display, std::initializer_list<KeySym> keysyms) : display_(display) {
        std::vector<std::pair<KeySym, KeySym>> levels;
        for (KeySym keysym : keysyms)
            levels.emplace_back(keysym, keysym);
        bind_(levels);
    }
    KaScopedKeysyms(Display* display, const std::vector<std::pair<KeySym, KeySym>>& levels) : display_(display) {
        bind_(levels);
    }
    ~KaScopedKeysyms() {
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (int code : codes_)
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        XSync(display_, False);
    }
    KaScopedKeysyms(const KaScopedKeysyms&) = delete;
    KaScopedKeysyms& operator=(const KaScopedKeysyms&) = delete;

    std::size_t bound() const { return codes_.size(); }
    // The keycode of the index-th binding.
    KeyCode code(std::size_t index) const { return static_cast<KeyCode>(codes_.at(index)); }

private:
    void bind_(const std::vector<std::pair<KeySym, KeySym>>& levels) {
        int first = 0;
        int last = 0;
        XDisplayKeycodes(display_, &first, &last);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(first), last - first + 1, &perCode);
        auto wanted = levels.begin();
        for (int code = first; code <= last && wanted != levels.end(); ++code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                empty = empty && map[(code - first) * perCode + i] == NoSymbol;
            if (!empty)
                continue;
            KeySym both[2] = {wanted->first, wanted->second};
            XChangeKeyboardMapping(display_, code, 2, both, 1);
            codes_.push_back(code);
            ++wanted;
        }
        XFree(map);
        XSync(display_, False);
    }

    Display* display_;
    std::vector<int> codes_;
};

} // namespace kalyx::test
