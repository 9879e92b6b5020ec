#include "X11PumpFixture.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <utility>
#include <vector>

using namespace kalyx::test;

namespace {

// Keys pressed on the server's keyboard (XTEST) while a window of ours has the focus,
// as a user types them.
class X11KeyboardText : public X11PumpTest {
protected:
    void press(KeyCode code, bool shift = false) {
        const KeyCode shiftCode = XKeysymToKeycode(*peer, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(*peer, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(*peer, code, True, CurrentTime);
        XTestFakeKeyEvent(*peer, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(*peer, shiftCode, False, CurrentTime);
        XSync(*peer, False);
    }

    // The presses logged, those of the Shift key that press() holds aside.
    std::vector<std::string> pressesLogged() {
        const std::string shiftPress = "keypress sym" + std::to_string(XK_Shift_L) + " ";
        std::vector<std::string> presses;
        for (const std::string& line : logged()) {
            if (line.rfind("keypress", 0) == 0 && line.rfind(shiftPress, 0) != 0)
                presses.push_back(line);
        }
        return presses;
    }

    // Pumps until the log holds count key presses (or a generous limit passes).
    std::vector<std::string> awaitPresses(std::size_t count) {
        pollUntil([&] { return pressesLogged().size() >= count; }, [&] { pumpOnce(); });
        settle();
        return pressesLogged();
    }

    static std::string pressLine(KeySym keysym, int character, bool shift = false) {
        return "keypress sym" + std::to_string(keysym) + " char" + std::to_string(character) + (shift ? " shift" : "");
    }
};

// The keysyms of these layouts lie outside Latin-1 and outside the Unicode keysym
// range; both of a key's levels type their own character.
TEST_F(X11KeyboardText, KeysOfOtherLayoutsTypeTheirCharacters) {
    struct Case {
        const char* layout;
        KeySym plain;
        KeySym shifted;
        int plainCharacter;
        int shiftedCharacter;
    };
    const Case cases[] = {
        {"Cyrillic zhe", 0x6d6, 0x6f6, 0x436, 0x416},     {"Greek alpha", 0x7e1, 0x7c1, 0x3b1, 0x391},
        {"Latin-2 l stroke", 0x1b3, 0x1a3, 0x142, 0x141}, {"Latin-2 c caron", 0x1e8, 0x1c8, 0x10d, 0x10c},
        {"euro sign", 0x20ac, 0x20ac, 0x20ac, 0x20ac},    {"Hebrew aleph", 0xce0, 0xce0, 0x5d0, 0x5d0},
        {"Arabic alef", 0x5c7, 0x5c7, 0x627, 0x627},      {"Thai ko kai", 0xda1, 0xda1, 0xe01, 0xe01},
        {"Katakana a", 0x4b1, 0x4b1, 0x30a2, 0x30a2},
    };
    std::vector<std::pair<KeySym, KeySym>> levels;
    for (const Case& entry : cases)
        levels.emplace_back(entry.plain, entry.shifted);
    KaScopedKeysyms keys(*peer, levels);
    ASSERT_EQ(keys.bound(), std::size(cases));
    showFocused();
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        press(keys.code(index));
        press(keys.code(index), true);
        expected.push_back(pressLine(cases[index].plain, cases[index].plainCharacter));
        expected.push_back(pressLine(cases[index].shifted, cases[index].shiftedCharacter, true));
    }
    const std::vector<std::string> presses = awaitPresses(expected.size());
    ASSERT_EQ(presses.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index)
        EXPECT_EQ(presses[index], expected[index]) << cases[index / 2].layout;
}

// A dead key and the letter after it type one composed character; the dead key's own
// press types nothing, and the next key is plain again.
TEST_F(X11KeyboardText, DeadKeyComposesWithTheNextLetter) {
    KaScopedKeysyms keys(*peer, {XK_dead_acute});
    ASSERT_EQ(keys.bound(), 1u);
    const KeyCode e = XKeysymToKeycode(*peer, XK_e);
    const KeyCode a = XKeysymToKeycode(*peer, XK_a);
    ASSERT_NE(e, 0);
    showFocused();
    press(keys.code(0));
    press(e);
    press(a);
    press(keys.code(0));
    press(e, true);
    EXPECT_EQ(awaitPresses(3), (std::vector<std::string>{pressLine(XK_eacute, 0xe9), pressLine(XK_a, 'a'),
                                                         pressLine(XK_Eacute, 0xc9, true)}));
}

// Keys that edit rather than type, the keypad and modifier combinations give what
// they gave before keys of other layouts typed anything.
TEST_F(X11KeyboardText, ControlKeysKeypadAndModifiersKeepTheirText) {
    struct Case {
        KeySym key; // found in the keymap
        unsigned int state;
        std::string line;
    };
    const Case cases[] = {
        {XK_Return, 0, "keypress sym65293 char13"},
        {XK_BackSpace, 0, "keypress sym65288 char8"},
        {XK_Tab, 0, "keypress sym65289 char9"},
        {XK_Escape, 0, "keypress sym65307 char27"},
        {XK_Delete, 0, "keypress sym65535 char127"},
        {XK_space, 0, "keypress sym32 char32"},
        {XK_1, ShiftMask, "keypress sym33 char33 shift"},
        {XK_KP_Enter, 0, "keypress sym65421 char13"},
        {XK_KP_Add, 0, "keypress sym65451 char43"},
        {XK_KP_End, 0, "keypress sym65436 nochar"},
        {XK_KP_End, Mod2Mask, "keypress sym65457 char49"}, // Num Lock on
        {XK_F1, 0, "keypress sym65470 nochar"},
        {XK_Left, 0, "keypress sym65361 nochar"},
        {XK_Control_L, 0, "keypress sym65507 nochar"},
        {XK_a, ControlMask | ShiftMask, "keypress sym65 nochar ctrl shift"},
        {XK_Return, ControlMask, "keypress sym65293 nochar ctrl"},
        {XK_x, Mod1Mask, "keypress sym120 nochar alt"},
    };
    const Window id = showFocused();
    for (const Case& entry : cases) {
        const unsigned int code = peer->keycodeFor(entry.key);
        ASSERT_NE(code, 0u) << entry.line;
        peer->sendKey(id, KeyPress, code, entry.state);
    }
    const std::vector<std::string> presses = awaitPresses(std::size(cases));
    ASSERT_EQ(presses.size(), std::size(cases));
    for (std::size_t index = 0; index < presses.size(); ++index)
        EXPECT_EQ(presses[index], cases[index].line);
}

} // namespace
