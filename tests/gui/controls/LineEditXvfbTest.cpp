#include "ControlTestSupport.h"

#include "gui/controls/KaLineEdit.h"
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/widgets/KeyEvent.h"
#include "support/KaXftTestMetrics.h"
#include "support/KaXvfbWindowFixture.h"

#include "../platform/X11TestSupport.h"

#include <X11/keysym.h>

#include <cstdio>
#include <sstream>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace line_edit_xvfb_test {

// Xlib's macro of the same name hides the event type below.
#undef KeyPress

using namespace kalyx::test;

namespace {

constexpr int kBackSpace = 0xFF08;
constexpr int kEnd = 0xFF57;

// A real window whose key presses reach the line edit the way a top-level window
// hands them to its focused widget.
class LineEditXvfbTest : public KaXvfbWindowFixture {
protected:
    void show(KaLineEdit& edit, int w, int h) {
        KaWindowCallbacks callbacks;
        callbacks.onPaint = [this, &edit](const KaPlatformPaintEvent& e) {
            KaScopedPlatformPainter scoped(integration, e);
            if (scoped.painter() == nullptr)
                return;
            scoped->pushClipRect(e.dirtyRect);
            PaintEvent event(scoped.painter(), e.dirtyRect);
            KaCoreApplication::sendEvent(&edit, &event);
            scoped->popClipRect();
            ++paints;
        };
        callbacks.onKeyPress = [&edit](const KaKeyEvent& k) {
            KeyEvent event(EventType::KeyPress, k.keyCode);
            event.ctrl = k.ctrl;
            event.shift = k.shift;
            event.alt = k.alt;
            event.text = k.character;
            event.hasText = k.hasCharacter;
            edit.keyPressEvent(&event);
        };
        window.reset(integration->createWindow("line edit", w, h, callbacks, {}));
        edit.setNativeWindowHandleRecursive({window->nativeHandle(), integration->display()});
        edit.setGeometry(0, 0, w, h);
        window->show();
        ASSERT_TRUE(pumpUntil([&] { return paints > 0; }));
    }

    void repaint(KaLineEdit& edit) {
        const int before = paints;
        edit.update();
        ASSERT_TRUE(pumpUntil([&] { return paints > before; }));
        XSync(integration->display(), False);
    }

    KaColor pixelAt(int x, int y) {
        XImage* image = XGetImage(integration->display(), window->nativeHandle(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {-1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF)};
    }

    int xdotool(const std::string& arguments) {
        const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

    // The clipboard as another X client reads it.
    std::string clipboardFromPeer() {
        PeerProcess requestor({KALYX_X11_PEER, "request", "UTF8_STRING", "property"});
        EXPECT_TRUE(requestor.started());
        return requestor.readLine([&] {
            integration->processPlatformEvents();
            pumpIdle(*application);
        });
    }

    static std::string hexOf(const std::string& text) {
        std::ostringstream out;
        for (unsigned char c : text) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            out << two;
        }
        return out.str();
    }

    std::unique_ptr<KaPlatformWindow> window;
    int paints = 0;
};

TEST_F(LineEditXvfbTest, XdotoolTypingReachesTheField) {
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    edit.requestFocusOwnership_();
    const std::string id = std::to_string(window->nativeHandle());
    ASSERT_EQ(xdotool("windowfocus --sync " + id), 0);
    ASSERT_EQ(xdotool("type --delay 5 'Hi there'"), 0);
    EXPECT_TRUE(pumpUntil([&] { return edit.getText() == "Hi there"; })) << edit.getText();
    ASSERT_EQ(xdotool("key BackSpace"), 0);
    EXPECT_TRUE(pumpUntil([&] { return edit.getText() == "Hi ther"; })) << edit.getText();
}

// Every signal by name: the typed password reaches TextChanged only; copy and cut give
// the fixed text to other clients.
TEST_F(LineEditXvfbTest, MaskedFieldLeaksNothing) {
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    edit.setEchoMode(EchoModeEnum::PasswordEcho);
    edit.requestFocusOwnership_();
    const std::string secret = "s3cret-pw";
    std::vector<std::string> leaks;
    int textChanges = 0;
    for (const char* name : {"DisplayTextChanged", "PlaceholderChanged"}) {
        KaObject::connectByName<KaString>(&edit, name, [&, name](const KaString& s) {
            if (s.find("s3c") != std::string::npos)
                leaks.push_back(name);
        });
    }
    KaObject::connectByName<EchoModeEnum>(&edit, "EchoModeChanged", [](const EchoModeEnum&) {});
    KaObject::connectByName<bool>(&edit, "ReadOnlyChanged", [](const bool&) {});
    KaObject::connectByName<KaString>(&edit, "TextChanged", [&](const KaString&) { ++textChanges; });
    for (char c : secret) {
        KeyEvent event(EventType::KeyPress, static_cast<unsigned char>(c));
        event.text = static_cast<unsigned char>(c);
        event.hasText = true;
        edit.keyPressEvent(&event);
    }
    EXPECT_EQ(edit.getText(), secret);
    EXPECT_EQ(edit.getDisplayText(), std::string(secret.size(), '*'));
    EXPECT_EQ(textChanges, static_cast<int>(secret.size()));
    EXPECT_TRUE(leaks.empty());

    const std::string expected = "type=UTF8_STRING bytes=" + hexOf(KaLineEdit::kMaskedClipboardText) + "00";
    KeyEvent all(EventType::KeyPress, 'a');
    all.ctrl = true;
    edit.keyPressEvent(&all);
    KeyEvent copy(EventType::KeyPress, 'c');
    copy.ctrl = true;
    edit.keyPressEvent(&copy);
    EXPECT_EQ(clipboardFromPeer(), expected);
    integration->setClipboardText("other");
    KeyEvent cut(EventType::KeyPress, 'x');
    cut.ctrl = true;
    edit.keyPressEvent(&cut);
    EXPECT_EQ(clipboardFromPeer(), expected);
    EXPECT_TRUE(edit.getText().empty());
}

TEST_F(LineEditXvfbTest, PasteOfHostileClipboardText) {
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    edit.requestFocusOwnership_();
    std::string big(1 << 20, 'w');
    big[10] = '\0';
    big[30] = static_cast<char>(0xFF);
    big[big.size() - 10] = '\n';
    std::string bigPasted = big.substr(0, big.size() - 10); // the first line
    bigPasted.erase(10, 1);
    const std::vector<std::pair<std::string, std::string>> clips = {
        {big, bigPasted},
        {std::string("a\0b", 3), "ab"},
        {"\xC3", "\xC3"},
        {"line\r\nbreak", "line"},
        {"ann@nerit.example\nbob@nerit.example\n", "ann@nerit.example"}};
    for (const auto& [clip, pasted] : clips) {
        edit.setText("x\xC3\xA9y");
        edit.setCursorAndSelection(1, 1, 1);
        integration->setClipboardText(clip);
        KeyEvent paste(EventType::KeyPress, 'v');
        paste.ctrl = true;
        edit.keyPressEvent(&paste);
        EXPECT_EQ(edit.getText().size(), 4 + pasted.size());
        EXPECT_EQ(edit.getText().substr(1, pasted.size()), pasted) << "a single line, without control characters";
        EXPECT_EQ(edit.getText().substr(1 + pasted.size()), "\xC3\xA9y") << "the text after the caret stays whole";
        repaint(edit);
    }
}

// Scrolling in a real font: the caret stays inside the field, deleting from the end
// pulls the text back to the right edge, and a fitting text returns to offset 0.
TEST_F(LineEditXvfbTest, ScrollFollowsTheCaret) {
    KaLineEdit edit(nullptr);
    show(edit, 120, 30);
    edit.requestFocusOwnership_();
    const KaString longText(60, 'm');
    edit.setText(longText);
    repaint(edit);
    const std::uint64_t scrolled = edit.scrollOffset();
    EXPECT_GT(scrolled, 0u);

    // Content width: 120 less the 1-pixel border and the 10-pixel side paddings.
    constexpr int kContent = 120 - 2 - 20;
    KaFont font = edit.getFont();
    KaXftFont* xfont = KaLinuxFontCache::acquire(integration->display(), font);
    ASSERT_NE(xfont, nullptr);
    const auto widthOf = [&](std::uint64_t bytes) {
        return kalyx::test::xftWidth(xfont, std::string_view(edit.getText().data(), bytes));
    };
    KeyEvent back(EventType::KeyPress, kBackSpace);
    std::uint64_t previous = scrolled;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const int total = widthOf(edit.getText().size());
        const std::uint64_t offset = edit.scrollOffset();
        // The end sits at the right edge: the first visible character is the last one
        // from which the rest reaches the edge (by less than one character beyond it).
        if (total > kContent) {
            EXPECT_GE(total - widthOf(offset), kContent);
            EXPECT_LT(total - widthOf(offset + 1), kContent);
        } else {
            EXPECT_EQ(offset, 0u);
        }
        EXPECT_LE(offset, previous);
        previous = offset;
        edit.keyPressEvent(&back);
        repaint(edit);
    }
    edit.setText("mm");
    repaint(edit);
    EXPECT_EQ(edit.scrollOffset(), 0u);

    KeyEvent end(EventType::KeyPress, kEnd);
    edit.setText(KaString(1 << 20, 'i'));
    edit.keyPressEvent(&end);
    repaint(edit);
    EXPECT_GT(edit.scrollOffset(), (1u << 20) - 200u) << "a 1 MiB line scrolls to its end";
}

TEST_F(LineEditXvfbTest, PlaceholderPixels) {
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    repaint(edit);
    bool found = false;
    for (int x = 11; x < 100 && !found; ++x)
        for (int y = 7; y < 24 && !found; ++y)
            found = pixelAt(x, y) == KaColor{160, 160, 160};
    EXPECT_TRUE(found) << "a placeholder pixel in rgb(160, 160, 160)";
}

// On a sheet's dark field the caret is drawn in the sheet's text colour: a fixed dark
// caret would vanish there.
TEST_F(LineEditXvfbTest, CaretTakesTheTextColourOfTheSheet) {
    KaLineEdit edit(nullptr);
    edit.setStyleSheet("KaLineEdit { background-color: rgb(11, 24, 31); border-color: rgb(47, 72, 82); "
                       "border-width: 1px; border-radius: 9px; padding: 7px 10px; color: rgb(224, 231, 233); }");
    show(edit, 300, 34);
    edit.requestFocusOwnership_();
    const auto caretShown = [&] {
        for (int x = 9; x < 14; ++x)
            if (pixelAt(x, 17) == KaColor{224, 231, 233})
                return true;
        return false;
    };
    // The caret blinks: wait for a phase that shows it.
    EXPECT_TRUE(pumpUntil([&] {
        repaint(edit);
        return caretShown();
    })) << "no caret in rgb(224, 231, 233) at the start of the field";
}

} // namespace

// Characters beyond ASCII typed through the server's keymap: one key is one
// character, Backspace takes it whole and Left never stops inside one.
TEST_F(LineEditXvfbTest, TypedCharactersBeyondAsciiStayWhole) {
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    edit.requestFocusOwnership_();
    // Ł by its Unicode keysym, é by its Latin-1 one.
    KaScopedKeysyms keys(integration->display(), {0x1000141, XK_eacute});
    ASSERT_EQ(keys.bound(), 2u);
    const std::string id = std::to_string(window->nativeHandle());
    ASSERT_EQ(xdotool("windowfocus --sync " + id), 0);
    ASSERT_EQ(xdotool("key U0141"), 0);
    ASSERT_TRUE(pumpUntil([&] { return edit.getText() == "\xC5\x81"; })) << edit.getText();
    ASSERT_EQ(xdotool("key BackSpace"), 0);
    EXPECT_TRUE(pumpUntil([&] { return edit.getText().empty(); })) << edit.getText();

    ASSERT_EQ(xdotool("key a eacute"), 0);
    ASSERT_TRUE(pumpUntil([&] { return edit.getText() == "a\xC3\xA9"; })) << edit.getText();
    ASSERT_EQ(xdotool("key Left"), 0);
    EXPECT_TRUE(pumpUntil([&] { return edit.cursorPosition() == 1u; })) << edit.cursorPosition();
    repaint(edit);
}

// Keys of Cyrillic, Greek, Latin-2 and other layouts carry keysyms outside both
// Latin-1 and the Unicode keysym range: each still types its own character.
TEST_F(LineEditXvfbTest, KeysOfOtherLayoutsTypeTheirCharacters) {
    struct Case {
        const char* name; // as xdotool spells the keysym
        KeySym keysym;
        const char* typed;
    };
    const Case cases[] = {
        {"Cyrillic_zhe", 0x6d6, "\xD0\xB6"},   // ж
        {"Greek_alpha", 0x7e1, "\xCE\xB1"},    // α
        {"EuroSign", 0x20ac, "\xE2\x82\xAC"},  // €
        {"lstroke", 0x1b3, "\xC5\x82"},        // ł
        {"hebrew_aleph", 0xce0, "\xD7\x90"},   // א
        {"Thai_kokai", 0xda1, "\xE0\xB8\x81"}, // ก
    };
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    edit.requestFocusOwnership_();
    std::vector<std::pair<KeySym, KeySym>> levels;
    for (const Case& entry : cases)
        levels.emplace_back(entry.keysym, entry.keysym);
    KaScopedKeysyms keys(integration->display(), levels);
    ASSERT_EQ(keys.bound(), std::size(cases));
    ASSERT_EQ(xdotool("windowfocus --sync " + std::to_string(window->nativeHandle())), 0);
    for (const Case& entry : cases) {
        edit.setText("a");
        edit.setCursorAndSelection(1, 1, 1);
        ASSERT_EQ(xdotool(std::string("key ") + entry.name), 0);
        EXPECT_TRUE(pumpUntil([&] { return edit.getText() == std::string("a") + entry.typed; }))
            << entry.name << ": " << hexOf(edit.getText());
    }
    repaint(edit);
}

// A click just right of "Łó" puts the caret after them: byte 4, not inside "ó".
TEST_F(LineEditXvfbTest, ClickRightOfTwoCharactersLandsOnTheirEnd) {
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    edit.requestFocusOwnership_();
    edit.setText("\xC5\x81\xC3\xB3\x64\xC5\xBA"); // Łódź
    repaint(edit);
    KaXftFont* xfont = KaLinuxFontCache::acquire(integration->display(), edit.getFont());
    ASSERT_NE(xfont, nullptr);
    const int afterTwo = kalyx::test::xftWidth(xfont, "\xC5\x81\xC3\xB3");
    // The text starts after the 1-pixel border and the 10-pixel padding.
    MouseEvent press = mouse(EventType::MousePress, 1 + 10 + afterTwo + 1, 15);
    edit.mousePressEvent(&press);
    EXPECT_EQ(edit.cursorPosition(), 4u);
}

// Malformed bytes from setText, typing and paste: drawn as U+FFFD, never read past.
TEST_F(LineEditXvfbTest, MalformedTextFromEveryRoadDraws) {
    KaLineEdit edit(nullptr);
    show(edit, 300, 30);
    edit.requestFocusOwnership_();
    for (const char* bad : {"\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
        edit.setText(std::string("a") + bad + "b");
        EXPECT_EQ(edit.getText(), std::string("a") + bad + "b") << "the text is kept as given";
        repaint(edit);
        KeyEvent typed(EventType::KeyPress, 0);
        typed.text = static_cast<unsigned char>(bad[0]);
        typed.hasText = true;
        edit.keyPressEvent(&typed);
        integration->setClipboardText(bad);
        KeyEvent paste(EventType::KeyPress, 'v');
        paste.ctrl = true;
        edit.keyPressEvent(&paste);
        repaint(edit);
        EXPECT_LE(edit.cursorPosition(), edit.getText().size());
        edit.setCursorAndSelection(edit.getText().size(), edit.getText().size(), edit.getText().size());
        for (int i = 0; i < 16; ++i) {
            KeyEvent back(EventType::KeyPress, kBackSpace);
            edit.keyPressEvent(&back);
        }
        EXPECT_TRUE(edit.getText().empty()) << "Backspace steps over malformed bytes to the start";
        repaint(edit);
    }
}

} // namespace line_edit_xvfb_test
