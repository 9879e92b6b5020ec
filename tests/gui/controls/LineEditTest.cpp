/*
 * Drives KaLineEdit by handing key and mouse events straight to its handlers, then compares text,
 * caret, selection and emitted signals with expected values. Key tests mostly go through press,
 * which turns a Key into a KeyEvent and reports whether the field accepted it; focusedEdit
 * supplies the field, since an unfocused one refuses keys. Caret and selection values are byte
 * offsets into UTF-8 text, so a two-byte letter moves them by two. Signal handlers are connected
 * after the starting text is set wherever changes are counted, so that the setup does not count.
 * Time-dependent clicks run on a clock the test advances itself.
 */
#include "ControlTestSupport.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/widgets/KeyEvent.h"

#include <memory>

using namespace kalyx::test;

namespace {

using LineEditTest = ControlFixture;

// X11 keysym values. In the tables below they mostly travel with a text of 0, while a plain ASCII
// letter uses its own character code as its keysym.
constexpr int kLeft = 0xFF51;
constexpr int kRight = 0xFF53;
constexpr int kHome = 0xFF50;
constexpr int kBackSpace = 0xFF08;
constexpr int kDelete = 0xFFFF;
constexpr int kReturn = 0xFF0D;
constexpr int kPadEnter = 0xFF8D;
constexpr int kEscape = 0xFF1B;
constexpr int kUp = 0xFF52;
constexpr int kDown = 0xFF54;
constexpr int kShiftL = 0xFFE1;
constexpr int kControlL = 0xFFE3;
constexpr int kF1 = 0xFFBE;

// The literal is split because a hex escape takes every hex digit that follows: c, d and e would
// otherwise be read as part of \xA9.
const KaString kTwoByteText = "a\xC3\xA9"
                              "cde"; // five characters, six bytes

// Filled by position in the tables, so the field order matters: {kLeft, 0, false, true} is
// Shift+Left and {'a', 0, true} is Ctrl+A. Reordering the fields would silently change what the
// tests send.
struct Key {
    int keysym = 0;
    // The code point the key produces; 0 stands for none, and the field then has only the keysym
    // and modifiers to go by.
    int text = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// Sends the key to the field; whether the field accepted it.
bool press(KaLineEdit& edit, const Key& k) {
    KeyEvent event(EventType::KeyPress, k.keysym);
    event.text = k.text;
    // Derived from the code point, so a Key cannot express a typed NUL character.
    event.hasText = k.text != 0;
    event.ctrl = k.ctrl;
    event.shift = k.shift;
    event.alt = k.alt;
    // The handler is called directly, without a window or event dispatch, so nothing gives the
    // field focus on the way: the caller must have done that.
    edit.keyPressEvent(&event);
    return event.isAccepted();
}

// Sends one key press per code point, with the same number as keysym and text. Acceptance is
// ignored, so callers have to check the resulting text themselves.
void type(KaLineEdit& edit, const std::u32string& text) {
    for (char32_t c : text)
        press(edit, {static_cast<int>(c), static_cast<int>(c)});
}

// Returns a parentless field owned by the caller. Setting the text leaves the caret at its end,
// which is where the key tests expect to start.
std::unique_ptr<KaLineEdit> focusedEdit(const KaString& text) {
    auto edit = std::make_unique<KaLineEdit>(nullptr);
    edit->setText(text);
    edit->requestFocusOwnership_();
    return edit;
}

// Checks structure only: each lead byte must be followed by its number of continuation bytes. The
// decoded value is not looked at. An empty string is valid.
bool validUtf8(const KaString& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The length comes from the top bits of the lead byte: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0xA9 matches
        // none and yields 0, which catches a character that has lost its lead.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The bounds test has to come before the loop below, which reads up to n - 1 bytes past i.
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

TEST_F(LineEditTest, ConstructionDefaults) {
    KaLineEdit plain(nullptr);
    EXPECT_EQ(plain.width, 300);
    EXPECT_EQ(plain.height, 30);
    EXPECT_EQ(plain.getPlaceholder(), "Enter text...");
    EXPECT_EQ(plain.className(), "KaLineEdit");
    // The hierarchy is listed from the most derived class to the root, so a class inserted between
    // these changes the expected list.
    EXPECT_EQ(plain.classHierarchy(), (KaList<KaString>{"KaLineEdit", "KaFrame", "KaWidget", "KaObject"}));
    const KaSize hint = plain.sizeHint();
    EXPECT_EQ(hint.width, 126);
    EXPECT_EQ(hint.height, 33);
    EXPECT_EQ(plain.minimumSizeHint().width, hint.width);

    // The string argument is the placeholder, not the text. An empty one falls back to the default
    // wording instead of leaving the field without a hint.
    KaLineEdit emptyGiven("", nullptr);
    EXPECT_EQ(emptyGiven.getPlaceholder(), "Enter text...");
    KaLineEdit given("https://service.local", nullptr);
    EXPECT_EQ(given.getPlaceholder(), "https://service.local");
    EXPECT_TRUE(given.getText().empty());
}

// The hint is the empty field's, whatever is typed or pasted into it, in every echo mode:
// a field never asks its layout for more room than when it was empty. Laid out in a
// column, it takes the column's width with any text; a spin box asks for its widest value.
TEST_F(LineEditTest, SizeHintIsTheEmptyFieldsWhateverTheText) {
    struct Case {
        const char* placeholder;
        EchoModeEnum mode;
    };
    const Case cases[] = {{"name@example.com", EchoModeEnum::NormalEcho},
                          {"Password", EchoModeEnum::PasswordEcho},
                          {"", EchoModeEnum::NormalEcho}};
    // A short text, a very long one, one whose byte and character counts differ, and one of wide
    // letters: a hint that measured the text would differ for at least some of them.
    const KaString texts[] = {"a", KaString(4000, 'x'), kTwoByteText, KaString(64, 'W')};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placeholder);
        KaLineEdit edit(nullptr);
        edit.setPlaceholder(c.placeholder);
        edit.setEchoMode(c.mode);
        // Taken after the placeholder and echo mode are set, since both belong to the case, but
        // before any text.
        const KaSize empty = edit.sizeHint();
        for (const KaString& text : texts) {
            edit.setText(text);
            EXPECT_EQ(edit.sizeHint(), empty) << text.size();
            EXPECT_EQ(edit.minimumSizeHint(), empty) << text.size();
        }
        // With a placeholder the hint is the size for that string; without one it is the size for
        // a single "M", so the field never shrinks to nothing.
        EXPECT_EQ(edit.sizeHintFor(c.placeholder[0] != '\0' ? KaString(c.placeholder) : KaString("M")), empty);
    }

    KaWidget column(nullptr);
    auto* layout = new KaVerticalLayout;
    auto* field = new KaLineEdit(&column);
    layout->addWidget(field);
    column.setLayout(layout);
    field->setText(KaString(4000, 'x'));
    // The layout gets a 280-pixel-wide rectangle and must pass that width on, although the field
    // holds 4000 characters.
    layout->applyLayout({10, 10, 280, 80});
    EXPECT_EQ(field->width, 280);
    EXPECT_LE(column.minimumSizeHint().width, 300);

    KaSpinBox spin(nullptr);
    spin.setRange(0, 65535);
    const KaSize widest = spin.sizeHint();
    for (const int value : {0, 7, 65535}) {
        spin.setValue(value);
        EXPECT_EQ(spin.sizeHint(), widest) << value;
    }
    // Writes into the spin box's inner field without going through setValue, so the hint must come
    // from the range and not from what the inner field holds at the moment.
    spin.lineEdit()->setText(KaString(300, '9'));
    EXPECT_EQ(spin.sizeHint(), widest) << "typed before it is committed";
    // The lower bound can be the wider one: "-100000" has seven characters against five in
    // "65535", so both ends of the range have to be measured.
    spin.setRange(-100000, 5);
    EXPECT_GT(spin.sizeHint().width, widest.width) << "\"-100000\" is wider than \"65535\"";
}

// Each echo mode with the same five-character text; the display signal never carries
// the typed text in a masking mode.
TEST_F(LineEditTest, EchoModes) {
    struct Case {
        EchoModeEnum mode;
        KaString display;
        std::vector<std::string> signals;
    };
    // One star per byte, not per character: the text has five characters but six bytes. This keeps
    // byte offsets in the display text equal to those in the real text.
    const std::string stars(6, '*');
    // The expected signal order is part of the contract. Normal echo emits the display text and
    // then the text; the other three modes emit the display text once more after TextChanged.
    const std::vector<Case> cases = {
        {EchoModeEnum::NormalEcho, kTwoByteText, {"d:" + kTwoByteText, "t:" + kTwoByteText}},
        {EchoModeEnum::NoEcho, "", {"d:", "t:" + kTwoByteText, "d:"}},
        {EchoModeEnum::PasswordEcho, stars, {"d:" + stars, "t:" + kTwoByteText, "d:" + stars}},
        {EchoModeEnum::PasswordEchoOnEdit, stars, {"d:" + stars, "t:" + kTwoByteText, "d:" + stars}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(echoModeName(c.mode));
        KaLineEdit edit(nullptr);
        edit.setEchoMode(c.mode);
        // Both signals write to one log, with "d:" for display and "t:" for text, so that their
        // relative order is compared and not just their number.
        std::vector<std::string> log;
        KaObject::connectByName<KaString>(&edit, "DisplayTextChanged",
                                          [&](const KaString& s) { log.push_back("d:" + s); });
        KaObject::connectByName<KaString>(&edit, "TextChanged", [&](const KaString& s) { log.push_back("t:" + s); });
        edit.setText(kTwoByteText);
        EXPECT_EQ(edit.getDisplayText(), c.display);
        EXPECT_EQ(edit.cursorPosition(), 6u);
        EXPECT_EQ(edit.selectionAnchor(), 6u);
        EXPECT_EQ(edit.selectionEnd(), 6u);
        EXPECT_EQ(log, c.signals);
        log.clear();
        edit.setText(kTwoByteText);
        EXPECT_TRUE(log.empty()) << "the same text again emits nothing";
    }
}

TEST_F(LineEditTest, EchoModeSwitchActsAtOnce) {
    KaLineEdit edit(nullptr);
    edit.setText("abc");
    int displaySignals = 0;
    // Connected after setText, so only signals caused by switching the mode could be counted; the
    // display text is expected to change without one.
    KaObject::connect(&edit, &KaLineEdit::DisplayTextChanged, [&](const KaString&) { ++displaySignals; });
    // The steps pass through masked and empty displays and come back to "abc", which shows that a
    // mode changes only the display and leaves the text itself intact.
    const std::vector<std::pair<EchoModeEnum, KaString>> steps = {
        {EchoModeEnum::PasswordEcho, "***"},       {EchoModeEnum::NormalEcho, "abc"}, {EchoModeEnum::NoEcho, ""},
        {EchoModeEnum::PasswordEchoOnEdit, "***"}, {EchoModeEnum::NoEcho, ""},        {EchoModeEnum::NormalEcho, "abc"},
    };
    for (const auto& [mode, display] : steps) {
        edit.setEchoMode(mode);
        EXPECT_EQ(edit.getDisplayText(), display) << echoModeName(mode);
    }
    EXPECT_EQ(displaySignals, 0);
}

TEST_F(LineEditTest, Utf8Steps) {
    // Three bytes with character boundaries at 0, 1 and 3; offset 2 lies inside the two-byte
    // letter.
    const KaString ae = "a\xC3\xA9";
    struct Case {
        const char* op;
        std::uint64_t pos;
        std::uint64_t expected;
    };
    // Offsets past the end count as the end: prev from 99 goes to 3 and then back to 1. From
    // inside the letter, next goes on to 3 while clamp rounds down to 1.
    const std::vector<Case> cases = {
        {"prev", 3, 1}, {"prev", 1, 0}, {"prev", 0, 0}, {"prev", 99, 1}, {"next", 1, 3},  {"next", 0, 1},
        {"next", 2, 3}, {"next", 3, 3}, {"next", 9, 3}, {"clamp", 2, 1}, {"clamp", 9, 3}, {"clamp", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.pos));
        // Copied into a std::string so that == below compares characters and not pointers.
        const std::string op = c.op;
        const std::uint64_t got = op == "prev"   ? KaLineEdit::previousUtf8Boundary_(ae, c.pos)
                                  : op == "next" ? KaLineEdit::nextUtf8Boundary_(ae, c.pos)
                                                 : KaLineEdit::clampUtf8Boundary_(ae, c.pos);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(LineEditTest, WordSelection) {
    struct Case {
        KaString text;
        std::uint64_t cursor;
        std::uint64_t anchor;
        std::uint64_t end;
    };
    // A caret right behind a word still belongs to it: "foo bar" at 3 gives 0 to 3, and at 7 gives
    // 4 to 7. Between two spaces only the next space is chosen, 4 to 5. An underscore is part of a
    // word, a hyphen is not. In the last case offset 3 lies inside a letter and is first rounded
    // down to 2.
    const std::vector<Case> cases = {
        {"foo bar", 3, 0, 3},  {"foo bar", 4, 4, 7}, {"foo bar", 7, 4, 7},
        {"foo  bar", 4, 4, 5}, {"a_b-c", 2, 0, 3},   {"a_b-c", 3, 0, 3},
        {"a_b-c", 4, 4, 5},    {"", 5, 0, 0},        {"x \xC3\xA9t\xC3\xA9", 3, 2, 7}, // a word of two-byte letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " @" + std::to_string(c.cursor));
        auto edit = focusedEdit(c.text);
        // The arguments are caret, anchor and end, in that order; three equal values place the
        // caret with no selection.
        edit->setCursorAndSelection(c.cursor, c.cursor, c.cursor);
        edit->selectWordAtCursor_();
        EXPECT_EQ(edit->selectionAnchor(), c.anchor);
        EXPECT_EQ(edit->selectionEnd(), c.end);
        EXPECT_EQ(edit->cursorPosition(), c.end);
    }
}

// Key sequences from a focused field holding `start` with the caret at its end.
TEST_F(LineEditTest, KeySequences) {
    struct Case {
        const char* name;
        KaString start;
        EchoModeEnum mode;
        std::vector<Key> keys;
        KaString text;
        std::uint64_t cursor;
        std::uint64_t anchor;
        // How often TextChanged is expected. It can be 1 with an unchanged text, as for Ctrl+X
        // without a selection.
        int textChanges;
    };
    const int e = 0xE9; // é
    // Shift+Left twice on "abc" moves the caret from 3 to 1 and leaves the anchor at 3; a plain
    // Left then steps on from the caret to 0 rather than stopping at the edge of the selection.
    // Typing over a selection counts as one change, not a removal plus an insertion. In the last
    // row the keysym is 0x1000000 plus the code point, the X11 form for Unicode characters, and
    // one Left crosses all four bytes.
    const std::vector<Case> cases = {
        {"shift left twice",
         "abc",
         EchoModeEnum::NormalEcho,
         {{kLeft, 0, false, true}, {kLeft, 0, false, true}},
         "abc",
         1,
         3,
         0},
        {"then left collapses",
         "abc",
         EchoModeEnum::NormalEcho,
         {{kLeft, 0, false, true}, {kLeft, 0, false, true}, {kLeft}},
         "abc",
         0,
         0,
         0},
        {"left over two bytes",
         kTwoByteText,
         EchoModeEnum::NormalEcho,
         {{kHome}, {kRight}, {kRight}},
         kTwoByteText,
         3,
         3,
         0},
        {"type over selection",
         "abc",
         EchoModeEnum::NormalEcho,
         {{kLeft, 0, false, true}, {kLeft, 0, false, true}, {'x', 'x'}},
         "ax",
         2,
         2,
         1},
        {"backspace over selection",
         "abc",
         EchoModeEnum::NormalEcho,
         {{kHome}, {kRight, 0, false, true}, {kBackSpace}},
         "bc",
         0,
         0,
         1},
        {"delete at caret", "abc", EchoModeEnum::NormalEcho, {{kHome}, {kDelete}}, "bc", 0, 0, 1},
        {"delete at end", "abc", EchoModeEnum::NormalEcho, {{kDelete}}, "abc", 3, 3, 0},
        {"backspace at start", "", EchoModeEnum::NormalEcho, {{kBackSpace}}, "", 0, 0, 0},
        {"password e-acute", "", EchoModeEnum::PasswordEcho, {{e, e}}, "\xC3\xA9", 2, 2, 1},
        {"password e-acute backspace", "", EchoModeEnum::PasswordEcho, {{e, e}, {kBackSpace}}, "", 0, 0, 2},
        {"ctrl+a then ctrl+c",
         "abc",
         EchoModeEnum::NormalEcho,
         {{'a', 0, true}, {kControlL, 0, true}, {'c', 0, true}},
         "abc",
         3,
         0,
         0},
        {"ctrl+x without selection", "abc", EchoModeEnum::NormalEcho, {{'x', 0, true}}, "abc", 3, 3, 1},
        {"ctrl+x with selection",
         "abc",
         EchoModeEnum::PasswordEcho,
         {{kLeft, 0, false, true}, {'X', 0, true}},
         "ab",
         2,
         2,
         1},
        {"ctrl+v, no clipboard", "abc", EchoModeEnum::NormalEcho, {{'v', 0, true}}, "abc", 3, 3, 1},
        {"keysym without code point", "", EchoModeEnum::NormalEcho, {{'a', 0, false, true}}, "A", 1, 1, 1},
        {"caps lock", "", EchoModeEnum::NormalEcho, {{0xFFE5}, {'a'}, {'a', 0, false, true}}, "Aa", 2, 2, 2},
        {"four bytes", "", EchoModeEnum::NormalEcho, {{0x101F600, 0x1F600}, {kLeft}}, "\xF0\x9F\x98\x80", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto edit = focusedEdit(c.start);
        edit->setEchoMode(c.mode);
        int changes = 0;
        KaObject::connect(edit.get(), &KaLineEdit::TextChanged, [&](const KaString&) { ++changes; });
        for (const Key& k : c.keys) {
            // press carries no lock state, so in the Caps Lock row the upper-case "A" depends on
            // the lock key press sent before it. Shift then reverses the lock and gives "a".
            const bool accepted = press(*edit, k);
            EXPECT_EQ(accepted, k.keysym != kControlL) << std::hex << k.keysym; // a lone modifier travels on
        }
        EXPECT_EQ(edit->getText(), c.text);
        EXPECT_EQ(edit->cursorPosition(), c.cursor);
        EXPECT_EQ(edit->selectionAnchor(), c.anchor);
        // Holds for the normal and password modes used in this table, because masking writes one
        // star per byte. A NoEcho row would fail here, as its display is empty.
        EXPECT_EQ(edit->getDisplayText().size(), c.text.size());
        EXPECT_EQ(changes, c.textChanges);
    }
}

TEST_F(LineEditTest, UnacceptedKeysChangeNothing) {
    // Refused keys fall into groups: navigation and function keys, a lone modifier, an unassigned
    // Ctrl shortcut, Alt with a letter, and texts that are no printable character. The last
    // include control codes, a surrogate (0xD800) and a value above 0x10FFFF. {'a', 1} shows that
    // a text, when present, decides over the keysym: the key is not typed as "a".
    for (const Key& k : std::vector<Key>{{kReturn},
                                         {kPadEnter},
                                         {kEscape},
                                         {kUp},
                                         {kDown},
                                         {kF1},
                                         {kShiftL, 0, false, true},
                                         {'z', 0, true},
                                         {kEscape, 27},
                                         {0xFF09, 9},
                                         {0xFE20, 9, false, true},
                                         {0xFF09},
                                         {'j', 10},
                                         {'m', 13},
                                         {0xFF1B, 0x1B},
                                         {0x7F, 0x7F},
                                         {'a', 1},
                                         {0x1000D800, 0xD800},
                                         {0x1000000, 0x110000},
                                         // Alt and a letter: a menu's key, for the window
                                         {'s', 0, false, false, true},
                                         {'S', 0, false, true, true}}) {
        SCOPED_TRACE(k.keysym);
        auto edit = focusedEdit("abc");
        int changes = 0;
        KaObject::connect(edit.get(), &KaLineEdit::TextChanged, [&](const KaString&) { ++changes; });
        EXPECT_FALSE(press(*edit, k));
        EXPECT_EQ(edit->getText(), "abc");
        EXPECT_EQ(edit->cursorPosition(), 3u);
        EXPECT_EQ(changes, 0);
    }
    // Never given focus, so even an ordinary letter is refused and leaves the text empty.
    KaLineEdit unfocused(nullptr);
    EXPECT_FALSE(press(unfocused, {'a', 'a'}));
    EXPECT_TRUE(unfocused.getText().empty());
}

TEST_F(LineEditTest, ReadOnlyKeepsTextWhileFocused) {
    // Each of these would alter an editable field with a selection: typing, both deletions, paste
    // and cut.
    const std::vector<Key> editing = {{'q', 'q'}, {kBackSpace}, {kDelete}, {'v', 0, true}, {'x', 0, true}};
    for (const Key& k : editing) {
        SCOPED_TRACE(k.keysym);
        auto edit = focusedEdit("abc");
        press(*edit, {kHome});
        press(*edit, {kRight, 0, false, true});
        edit->setReadOnly(true);
        ASSERT_TRUE(edit->getFocus());
        // The first letter is selected again after the switch, so the editing key has a selection
        // to act on whatever the switch did to the earlier one.
        press(*edit, {kHome});
        press(*edit, {kRight, 0, false, true});
        int changes = 0;
        KaObject::connect(edit.get(), &KaLineEdit::TextChanged, [&](const KaString&) { ++changes; });
        // An editing key is accepted although it does nothing, unlike the keys in
        // UnacceptedKeysChangeNothing, so it does not travel on to another handler.
        EXPECT_TRUE(press(*edit, k));
        EXPECT_EQ(edit->getText(), "abc");
        EXPECT_EQ(changes, 0);
    }
    auto edit = focusedEdit("abc");
    edit->setReadOnly(true);
    EXPECT_EQ(edit->cursorPosition(), 3u);
    // Selecting everything is still allowed in a read-only field, since it leaves the text alone.
    EXPECT_TRUE(press(*edit, {'a', 0, true}));
    EXPECT_EQ(edit->selectionAnchor(), 0u);
    EXPECT_EQ(edit->selectionEnd(), 3u);
    edit->setReadOnly(false);
    EXPECT_EQ(edit->selectionAnchor(), 0u) << "leaving read-only moves nothing";
}

TEST_F(LineEditTest, ReadOnlyPressDropsFocus) {
    auto edit = focusedEdit("abc");
    edit->setCursorAndSelection(1, 0, 1);
    edit->setReadOnly(true);
    // Set after the switch to read-only so that the press below certainly finds a selection to
    // collapse.
    edit->setCursorAndSelection(1, 0, 2);
    // This local hides the press helper for the rest of the test.
    MouseEvent press = mouse(EventType::MousePress, 20, 10);
    edit->mousePressEvent(&press);
    EXPECT_FALSE(press.isAccepted());
    EXPECT_FALSE(edit->getFocus());
    EXPECT_EQ(edit->selectionAnchor(), 0u);
    EXPECT_EQ(edit->selectionEnd(), 0u);
    MouseEvent twice = mouse(EventType::MouseDoubleClick, 1, 10);
    edit->mouseDoubleClickEvent(&twice);
    EXPECT_FALSE(edit->getFocus());
    EXPECT_EQ(edit->selectionEnd(), 3u) << "a double click still selects the word";
}

TEST_F(LineEditTest, TripleClickWindow) {
    struct Case {
        int dx;
        int dy;
        std::int64_t ms;
        bool selectsAll;
    };
    // Both limits are inclusive: 6 pixels and 500 ms still count, 7 pixels and 501 ms do not. The
    // distance is judged per axis: (6, -6) passes although the straight line is about 8.5 pixels.
    const std::vector<Case> cases = {
        {0, 0, 500, true}, {6, -6, 0, true}, {7, 0, 10, false}, {0, 7, 10, false}, {0, 0, 501, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + " " + std::to_string(c.ms) + "ms");
        KaLineEdit edit(nullptr);
        edit.setText("foo bar baz");
        std::int64_t now = 1'000'000'000;
        // The lambda reads now by reference, so changing the variable later is what moves the
        // field's time forward.
        edit.setClock([&now] { return now; });
        MouseEvent first = mouse(EventType::MousePress, 40, 15);
        edit.mousePressEvent(&first);
        MouseEvent twice = mouse(EventType::MouseDoubleClick, 40, 15);
        edit.mouseDoubleClickEvent(&twice);
        MouseEvent release = mouse(EventType::MouseRelease, 40, 15);
        edit.mouseReleaseEvent(&release);
        // The clock runs in nanoseconds, so 500 ms adds 500'000'000.
        now += c.ms * 1'000'000;
        MouseEvent third = mouse(EventType::MousePress, 40 + c.dx, 15 + c.dy);
        edit.mousePressEvent(&third);
        EXPECT_TRUE(third.isAccepted());
        if (c.selectsAll) {
            EXPECT_EQ(edit.selectionAnchor(), 0u);
            EXPECT_EQ(edit.selectionEnd(), 11u);
        } else {
            // Too late or too far away, the press is an ordinary click: it collapses the word
            // selection to the caret, wherever the pointer landed.
            EXPECT_EQ(edit.selectionAnchor(), edit.selectionEnd());
            EXPECT_EQ(edit.cursorPosition(), edit.selectionEnd());
        }
    }
}

// The order the window delivers a double click in: its double-click event, then the press
// of the same click. That press keeps the word the double click chose; a quick third
// click, delivered the same way, selects the whole text; a field that was given its whole
// text selected (a cell editor the double click opened) keeps it through that press.
TEST_F(LineEditTest, PressOfADoubleClickKeepsItsSelection) {
    const auto event = [](EventType type, int clicks) {
        MouseEvent e = mouse(type, 40, 15);
        // The count is how the field can tell the press that belongs to a double click (2) from a
        // fresh single press (1).
        e.clickCount = clicks;
        return e;
    };
    KaLineEdit edit(nullptr);
    edit.setText("foo bar baz");
    std::int64_t now = 1'000'000'000;
    edit.setClock([&now] { return now; });
    MouseEvent first = event(EventType::MousePress, 1);
    edit.mousePressEvent(&first);
    MouseEvent twice = event(EventType::MouseDoubleClick, 2);
    edit.mouseDoubleClickEvent(&twice);
    MouseEvent itsPress = event(EventType::MousePress, 2);
    edit.mousePressEvent(&itsPress);
    EXPECT_TRUE(itsPress.isAccepted());
    EXPECT_EQ(edit.selectionAnchor(), 0u);
    EXPECT_EQ(edit.selectionEnd(), 3u) << "the word under the pointer";
    // 100 ms in nanoseconds, well inside the 500 ms allowed for a third click.
    now += 100'000'000;
    MouseEvent third = event(EventType::MouseDoubleClick, 2);
    edit.mouseDoubleClickEvent(&third);
    MouseEvent thirdPress = event(EventType::MousePress, 2);
    edit.mousePressEvent(&thirdPress);
    EXPECT_EQ(edit.selectionAnchor(), 0u);
    EXPECT_EQ(edit.selectionEnd(), 11u);

    KaLineEdit cell(nullptr);
    cell.setText("10.1.2.3/32");
    // The whole text is selected by the program, and this field receives no double-click event of
    // its own, only the press that follows one. Treating that press as a plain click would lose
    // the selection.
    cell.setCursorAndSelection(11, 0, 11);
    MouseEvent opening = event(EventType::MousePress, 2);
    cell.mousePressEvent(&opening);
    EXPECT_EQ(cell.selectionAnchor(), 0u);
    EXPECT_EQ(cell.selectionEnd(), 11u);
}

TEST_F(LineEditTest, ReleaseAcceptedOnlyAfterDrag) {
    KaLineEdit edit(nullptr);
    edit.setText("abcdef");
    // No button press came before, so there is no drag to end and the event is left for others.
    MouseEvent stray = mouse(EventType::MouseRelease, 5, 5);
    edit.mouseReleaseEvent(&stray);
    EXPECT_FALSE(stray.isAccepted());
    MouseEvent press = mouse(EventType::MousePress, 12, 5);
    edit.mousePressEvent(&press);
    // Far to the right of the text: the moving end stops at the last byte offset, 6, while the
    // anchor stays where the press landed.
    MouseEvent move = mouse(EventType::MouseMove, 200, 5);
    edit.mouseMoveEvent(&move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(edit.selectionEnd(), 6u);
    EXPECT_LT(edit.selectionAnchor(), 6u);
    MouseEvent release = mouse(EventType::MouseRelease, 200, 5);
    edit.mouseReleaseEvent(&release);
    EXPECT_TRUE(release.isAccepted());
}

// A press between the two stars of a two-byte character lands on its first byte.
TEST_F(LineEditTest, ClickNeverSplitsCharacter) {
    // Every pixel column is tried, so each edge between stars is hit without knowing the font's
    // widths. The text has 2 + 2 + 1 + 3 = 8 bytes and therefore eight stars for four characters.
    for (int x = 0; x < 120; ++x) {
        KaLineEdit edit(nullptr);
        edit.setEchoMode(EchoModeEnum::PasswordEcho);
        edit.setText("\xC3\xA9\xC3\xA9z\xE2\x82\xAC");
        edit.requestFocusOwnership_();
        MouseEvent press = mouse(EventType::MousePress, x, 10);
        edit.mousePressEvent(&press);
        // Typing exposes a bad caret: a "q" inserted between 0xC3 and 0xA9 would leave a lead byte
        // without its continuation.
        type(edit, U"q");
        ASSERT_TRUE(validUtf8(edit.getText())) << "x " << x;
    }
}

TEST_F(LineEditTest, DeleteSelectionEitherDirection) {
    // The same range dragged forwards and backwards: bytes 1 to 3, "bcd", go in both cases and the
    // caret ends at the lower offset.
    for (const auto& [anchor, end] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 4}, {4, 1}}) {
        auto edit = focusedEdit("abcdef");
        edit->setCursorAndSelection(end, anchor, end);
        edit->deleteSelection();
        EXPECT_EQ(edit->getText(), "aef");
        EXPECT_EQ(edit->cursorPosition(), 1u);
        EXPECT_EQ(edit->selectionAnchor(), 1u);
    }
}

TEST_F(LineEditTest, CaretTickOnlyWithFocus) {
    KaWidget root(nullptr);
    auto* edit = new KaLineEdit(&root);
    auto* other = new KaLineEdit(&root);
    // Without focus a tick must not hide the caret; the same call after focus is gained toggles
    // it.
    edit->caretTick();
    EXPECT_TRUE(edit->caretVisible());
    edit->requestFocusOwnership_();
    EXPECT_TRUE(edit->caretTimer()->isActive());
    edit->caretTick();
    EXPECT_FALSE(edit->caretVisible());
    edit->setCursorAndSelection(1, 0, 1);
    // Focus moves to a sibling right after a tick has hidden the caret, so stopping the timer
    // alone would leave it hidden.
    other->requestFocusOwnership_();
    ASSERT_FALSE(edit->getFocus());
    EXPECT_FALSE(edit->caretTimer()->isActive());
    EXPECT_TRUE(edit->caretVisible()) << "shown again at once on the next focus gain";
    EXPECT_EQ(edit->selectionAnchor(), edit->cursorPosition()) << "losing focus collapses the selection";
}

// Bad input: offsets beyond the text, a display text of another length.
TEST_F(LineEditTest, OutOfRangeStateIsClamped) {
    // Split for the same reason as kTwoByteText: a, b and c are hex digits.
    auto edit = focusedEdit("\xC3\xA9"
                            "abc");
    // Makes the display longer than the five-byte text, so an offset worked out from the display
    // can lie beyond the real text while painting or clicking.
    edit->setDisplayText("a much longer display text than the real one");
    edit->setCursorAndSelection(999, 999, 999);
    EXPECT_EQ(edit->cursorPosition(), 5u);
    // Offset 1 is inside the two-byte letter and is rounded down to 0.
    edit->setCursorAndSelection(1, 1, 1);
    EXPECT_EQ(edit->cursorPosition(), 0u);
    (void)paintCalls(*edit);
    type(*edit, U"\u00FC");
    EXPECT_TRUE(validUtf8(edit->getText()));
    MouseEvent press = mouse(EventType::MousePress, 10000, 10);
    edit->mousePressEvent(&press);
    EXPECT_LE(edit->cursorPosition(), edit->getText().size());
}

TEST_F(LineEditTest, DestroyedFromOwnTextChanged) {
    // A raw pointer, because the signal handler deletes the field while its own keyPressEvent is
    // still running. After emitting TextChanged the handler may therefore not touch any member.
    auto* edit = new KaLineEdit(nullptr);
    edit->requestFocusOwnership_();
    KaObject::connectByName<KaString>(edit, "TextChanged", [&edit](const KaString&) {
        delete edit;
        edit = nullptr;
    });
    KeyEvent event(EventType::KeyPress, 'a');
    event.text = 'a';
    event.hasText = true;
    edit->keyPressEvent(&event);
    // The lambda clears the pointer, so null proves that the signal fired and the deletion took
    // place.
    EXPECT_EQ(edit, nullptr);
}

TEST_F(LineEditTest, PlaceholderAndCaretPainting) {
    KaLineEdit edit(nullptr);
    const auto joined = [](const std::vector<std::string>& calls) {
        std::string all;
        for (const std::string& c : calls)
            all += c + "\n";
        return all;
    };
    const std::string unfocused = joined(paintCalls(edit));
    EXPECT_NE(unfocused.find("Enter text..."), std::string::npos) << unfocused;
    // Focus alone hides the placeholder; the text is still empty here.
    edit.requestFocusOwnership_();
    const std::string focused = joined(paintCalls(edit));
    EXPECT_EQ(focused.find("Enter text..."), std::string::npos) << focused;
}

TEST_F(LineEditTest, ReturnAndEnterEmitReturnPressedAndTravelOn) {
    auto edit = focusedEdit("abc");
    int returns = 0;
    KaObject::connect(edit.get(), &KaLineEdit::returnPressed, [&] { ++returns; });
    // The signal is emitted, yet the event stays unaccepted, so an enclosing dialog or window can
    // still react to the key.
    EXPECT_FALSE(press(*edit, {kReturn}));
    EXPECT_FALSE(press(*edit, {kPadEnter}));
    EXPECT_EQ(returns, 2);
    // Ctrl+Return is not a plain Return and emits nothing. The letter is typed, which is why the
    // text below ends in an extra "a".
    for (const Key& k : std::vector<Key>{{kEscape}, {'a', 'a'}, {0xFF09, 9}, {kReturn, 0, true}})
        press(*edit, k);
    EXPECT_EQ(returns, 2) << "only a plain Return or Enter";
    EXPECT_EQ(edit->getText(), "abca");
    KaLineEdit unfocused(nullptr);
    KaObject::connect(&unfocused, &KaLineEdit::returnPressed, [&] { ++returns; });
    press(unfocused, {kReturn});
    EXPECT_EQ(returns, 2);
}

// Of a pasted text of several lines a one-line field keeps the first line that holds more
// than spaces: two lines are never joined into one value.
TEST_F(LineEditTest, SingleLineTextOfPastedText) {
    // Carriage return and line feed both end a line, and lines of spaces are skipped until one has
    // content, whose own outer spaces are kept. If no line has content, the first one is returned:
    // "  \n\t\n" gives two spaces. Control characters are dropped, not replaced, so "tab\there"
    // becomes "tabhere" and an escape sequence keeps its printable rest. The NUL case passes its
    // length, since the literal would otherwise end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"ann@nerit.example\nbob@nerit.example", "ann@nerit.example"},
        {"a\r\nb", "a"},
        {"a\rb", "a"},
        {"a\n\nb\n", "a"},
        {"ann@nerit.example\n", "ann@nerit.example"},
        {"\r\n\n  \n ann@nerit.example \nb", " ann@nerit.example "},
        {"  \n\t\n", "  "},
        {"\n", ""},
        {"   ", "   "},
        {"tab\there", "tabhere"},
        {std::string("nul\0x", 5), "nulx"},
        {"esc\x1b[0m\x7f", "esc[0m"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(KaLineEdit::singleLineText_(KaString(in)), out) << in;
}

} // namespace
