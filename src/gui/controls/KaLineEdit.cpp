/*
 * Implements the editing side of a single-line text field: keys, mouse, clipboard, caret blinking
 * and echo masking. User edits change Text_ in place, put the caret and both selection ends on a
 * character start, trim the scroll offset and then emit TextChanged, from which the drawn
 * DisplayText_ is refreshed. The selection runs between anchor and end in either order, and equal
 * ends mean none. Signals and focus changes can run slots that destroy the control, so code that
 * goes on afterwards takes the serial first and checks isLive before touching a member.
 */
#include "gui/controls/KaLineEdit.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaCaretRepaint.h"
#include "gui/controls/KaFieldFont.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaKeyCode.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cwctype>

const char* const KaLineEdit::kDefaultPlaceholder = "Enter text...";
const char* const KaLineEdit::kMaskedClipboardText = "Mbijfm rpxs jlyc unjk, kelv!";

namespace {

constexpr std::int64_t kTripleClickNs = 500LL * 1000 * 1000;
constexpr int kTripleClickSlop = 6;

// UTF-8 continuation bytes have the form 10xxxxxx; skipping them in either direction finds the
// start of a character.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// PasswordEchoOnEdit is masked exactly like PasswordEcho, also while editing; NoEcho is handled
// separately in maskedDisplay_.
bool masks(EchoModeEnum mode) {
    return mode == EchoModeEnum::PasswordEcho || mode == EchoModeEnum::PasswordEchoOnEdit;
}

// C0 controls and DEL never enter a single-line field (Tab moves the focus instead).
bool isControlCharacter(char32_t c) {
    return c < 0x20 || c == 0x7F;
}

// A code point that UTF-8 can carry (no surrogates, nothing past U+10FFFF).
bool encodable(int codePoint) {
    return codePoint > 0 && codePoint <= 0x10FFFF && !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

// One character of the text as the byte range [start, end) with its decoded value, used to search
// for words by character instead of by byte.
struct Character {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    char32_t codePoint = 0;
};

// Joins the payload bits of one character: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The length tests
// keep every read inside [start, end); a cut-off sequence such as a lone E2 82 yields its lead
// byte instead.
char32_t decodeAt(const KaString& text, std::uint64_t start, std::uint64_t end) {
    const auto byte = [&](std::uint64_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(start);
    const std::uint64_t length = end - start;
    if (lead < 0x80 || length == 1)
        return lead;
    if ((lead & 0xE0) == 0xC0)
        return ((lead & 0x1F) << 6) | (byte(start + 1) & 0x3F);
    if ((lead & 0xF0) == 0xE0 && length >= 3)
        return ((lead & 0x0F) << 12) | ((byte(start + 1) & 0x3F) << 6) | (byte(start + 2) & 0x3F);
    if ((lead & 0xF8) == 0xF0 && length >= 4)
        return ((lead & 0x07) << 18) | ((byte(start + 1) & 0x3F) << 12) | ((byte(start + 2) & 0x3F) << 6) |
               (byte(start + 3) & 0x3F);
    return lead;
}

} // namespace

// ---- Construction ----

KaLineEdit::KaLineEdit(KaWidget* parent) : KaFrame(parent) {
    construct_(KaString());
}

KaLineEdit::KaLineEdit(const KaString& placeholder, KaWidget* parent) : KaFrame(parent) {
    construct_(placeholder);
}

KaLineEdit::~KaLineEdit() {
    if (caretTimer_ != nullptr)
        caretTimer_->stop();
}

// Shared by both constructors. The connections are made after the first property values are set,
// so those do not run the slots below.
void KaLineEdit::construct_(const KaString& placeholder) {
    resize(300, 30);
    setCursor(CursorType::IBeam);
    setFrameShape(Panel);
    setFont(fieldFont());
    setFocusPolicy(FocusPolicyEnum::Strong);
    setPlaceholder(placeholder.empty() ? KaString(kDefaultPlaceholder) : placeholder);
    // Edits by key or paste write Text_ directly and only emit TextChanged; without this
    // connection the drawn text would stay behind.
    KaObject::connect(this, &KaLineEdit::TextChanged, this, [this](const KaString& text) { setDisplayText(text); });
    caretTimer_ = new KaTimer(this, 500);
    KaObject::connect(caretTimer_, &KaTimer::timeout, this, [this]() { caretTick(); });
    KaObject::connect(this, &KaWidget::FocusChanged, this, [this](const bool& focused) { onFocusChanged_(focused); });
}

// Runs from the initializer of DisplayTextRegistered_, which is declared after DisplayText_ so
// that the value already exists. Members declared later are not yet initialized here. Writes
// through the property system go to setDisplayText and are therefore masked too.
bool KaLineEdit::registerDisplayText_() {
    return registerPropertyWithSetter_<KaLineEdit, KaString>("DisplayText", this, &KaLineEdit::DisplayText_,
                                                             [this](const KaString& v) { setDisplayText(v); });
}

void KaLineEdit::setClock(Clock clock) {
    clock_ = std::move(clock);
}

// An installed clock replaces the steady clock entirely; its values must be nanoseconds too, since
// tripleClickDue_ subtracts them from each other.
std::int64_t KaLineEdit::now_() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- Properties ----

KaString KaLineEdit::maskedDisplay_(const KaString& text) const {
    // One star per byte, not per character, keeps the length equal to that of Text, so caret and
    // selection offsets fit both strings: a two-byte "é" becomes "**".
    if (masks(getEchoMode()))
        return KaString(text.size(), '*');
    if (getEchoMode() == EchoModeEnum::NoEcho)
        return KaString();
    return text;
}

void KaLineEdit::on_Text_changed(const KaString&) {
    // The old offsets may lie past the new text or inside one of its characters, so the caret goes
    // to the end and the selection is dropped.
    cursorPos_ = selectionAnchor_ = selectionEnd_ = getText().size();
    setDisplayText(getText());
}

void KaLineEdit::setDisplayText(const KaString& value) {
    if (DisplayText_ == value)
        return;
    DisplayText_ = value;
    // The hook is virtual and may destroy the control, so the signal is sent only if the same
    // object is still alive.
    const std::uint64_t serial = this->serial();
    on_DisplayText_changed(DisplayText_);
    if (!isLive(this, serial))
        return;
    // What is stored, masked or not: the typed text never travels on this signal.
    DisplayTextChanged(KaString(DisplayText_));
}

void KaLineEdit::on_DisplayText_changed(const KaString&) {
    // The unmasked text stands in DisplayText_ only until this line. An override that does not
    // call this method would let it reach the DisplayTextChanged signal in the masking modes.
    if (getEchoMode() != EchoModeEnum::NormalEcho)
        DisplayText_ = maskedDisplay_(DisplayText_);
    update();
}

void KaLineEdit::on_EchoMode_changed(const EchoModeEnum&) {
    // Rebuilt from Text, because stars or an empty display cannot be turned back into the text.
    // This path does not emit DisplayTextChanged.
    DisplayText_ = maskedDisplay_(getText());
    update();
}

void KaLineEdit::on_Placeholder_changed(const KaString&) {
    update();
}

void KaLineEdit::on_ReadOnly_changed(const bool& readOnly) {
    if (!readOnly)
        return;
    cursorPos_ = selectionAnchor_ = selectionEnd_ = getText().size();
    update();
}

// Each offset is clamped on its own, and the anchor may lie after the end. With the two-byte "é",
// offset 1 becomes 0 and offset 9 becomes 2.
void KaLineEdit::setCursorAndSelection(std::uint64_t cursor, std::uint64_t anchor, std::uint64_t end) {
    const KaString& text = getText();
    cursorPos_ = clampUtf8Boundary_(text, cursor);
    selectionAnchor_ = clampUtf8Boundary_(text, anchor);
    selectionEnd_ = clampUtf8Boundary_(text, end);
    update();
}

// ---- Caret and focus ----

void KaLineEdit::caretTick() {
    if (!getFocus())
        return;
    caretVisible_ = !caretVisible_;
    kaRepaintCaret(this);
}

void KaLineEdit::onFocusChanged_(bool focused) {
    // Restarts the blink in its visible phase, so the caret shows at once when focus arrives.
    caretVisible_ = true;
    if (focused) {
        caretTimer_->start();
        update();
        return;
    }
    caretTimer_->stop();
    // Losing focus ends every mouse gesture and collapses the selection onto the caret, so a later
    // press cannot complete an old triple click.
    doubleClickArmed_ = false;
    mouseSelecting_ = false;
    selectionAnchor_ = selectionEnd_ = cursorPos_;
    update();
}

// ---- UTF-8 steps and words ----

std::uint64_t KaLineEdit::previousUtf8Boundary_(const KaString& text, std::uint64_t pos) {
    const std::uint64_t p = std::min<std::uint64_t>(pos, text.size());
    if (p == 0)
        return 0;
    std::uint64_t i = p - 1;
    while (i > 0 && isContinuation(static_cast<unsigned char>(text[i])))
        --i;
    return i;
}

// Unlike previousUtf8Boundary_, leaves a position that is already a character start unchanged.
std::uint64_t KaLineEdit::clampUtf8Boundary_(const KaString& text, std::uint64_t pos) {
    if (pos >= text.size())
        return text.size();
    std::uint64_t i = pos;
    while (i > 0 && isContinuation(static_cast<unsigned char>(text[i])))
        --i;
    return i;
}

std::uint64_t KaLineEdit::nextUtf8Boundary_(const KaString& text, std::uint64_t pos) {
    if (pos >= text.size())
        return text.size();
    // Clamping first makes a position inside a character lead to the end of that same character,
    // not past the next one.
    std::uint64_t i = clampUtf8Boundary_(text, pos) + 1;
    while (i < text.size() && isContinuation(static_cast<unsigned char>(text[i])))
        ++i;
    return i;
}

// ASCII counts as a word by letter, digit or underscore. Beyond ASCII, anything that the C locale
// functions call neither space nor punctuation counts, so accented letters stay inside words.
bool KaLineEdit::isWordCodePoint_(char32_t c) {
    if (c == U'_')
        return true;
    if (c < 128)
        return std::isalnum(static_cast<int>(c)) != 0;
    if (c > 0x7FFFFFFFu)
        return true;
    const auto wide = static_cast<std::wint_t>(c);
    return !std::iswspace(wide) && !std::iswpunct(wide);
}

void KaLineEdit::selectWordAtCursor_() {
    const KaString& text = getText();
    if (text.empty()) {
        cursorPos_ = selectionAnchor_ = selectionEnd_ = 0;
        return;
    }
    // Decoded once into characters, so the search below can step by index in both directions.
    std::vector<Character> chars;
    for (std::uint64_t at = 0; at < text.size();) {
        const std::uint64_t end = nextUtf8Boundary_(text, at);
        chars.push_back({at, end, decodeAt(text, at, end)});
        at = end;
    }
    std::uint64_t d = clampUtf8Boundary_(text, std::min<std::uint64_t>(cursorPos_, text.size()));
    // At the end of the text there is no character under the caret, so the last one is taken: in
    // "foo bar" position 7 becomes 6 and "bar" is selected.
    if (d == text.size())
        d = previousUtf8Boundary_(text, text.size());
    std::size_t f = 0;
    while (f + 1 < chars.size() && chars[f].start < d)
        ++f;
    const auto word = [&](std::size_t i) { return isWordCodePoint_(chars[i].codePoint); };
    // A caret just behind a word still means that word: in "foo bar" position 3 is the space, so f
    // steps back to the last "o" and bytes 0 to 3 are selected.
    if (!word(f) && f > 0 && word(f - 1))
        --f;
    // With no word on either side, just the one character is selected, such as a single space or
    // comma.
    if (!word(f)) {
        selectionAnchor_ = chars[f].start;
        cursorPos_ = selectionEnd_ = chars[f].end;
        return;
    }
    std::size_t first = f;
    std::size_t last = f;
    while (first > 0 && word(first - 1))
        --first;
    while (last + 1 < chars.size() && word(last + 1))
        ++last;
    selectionAnchor_ = chars[first].start;
    cursorPos_ = selectionEnd_ = chars[last].end;
}

// ---- Selection and clipboard ----

void KaLineEdit::deleteSelection() {
    KaString& text = Text_;
    const std::uint64_t s = std::min<std::uint64_t>(std::min(selectionAnchor_, selectionEnd_), text.size());
    const std::uint64_t e = std::min<std::uint64_t>(std::max(selectionAnchor_, selectionEnd_), text.size());
    text.erase(s, e - s);
    cursorPos_ = selectionAnchor_ = selectionEnd_ = s;
    if (scrollOffset_ > text.size())
        scrollOffset_ = text.size();
}

void KaLineEdit::copySelectionToClipboard() {
    if (selectionAnchor_ == selectionEnd_)
        return;
    const KaString& text = getText();
    // Outside NormalEcho this fixed string goes to the clipboard, so the selected text itself
    // never leaves a masked or NoEcho field by copy or cut.
    KaString copied(kMaskedClipboardText);
    if (getEchoMode() == EchoModeEnum::NormalEcho) {
        const std::uint64_t s = std::min<std::uint64_t>(std::min(selectionAnchor_, selectionEnd_), text.size());
        const std::uint64_t e = std::min<std::uint64_t>(std::max(selectionAnchor_, selectionEnd_), text.size());
        copied = KaString(text.substr(s, e - s));
    }
    KaGuiApplication* app = KaGuiApplication::instance();
    if (app == nullptr || app->platformIntegration() == nullptr)
        return;
    app->platformIntegration()->setClipboardText(copied);
}

void KaLineEdit::paste_() {
    KaGuiApplication* app = KaGuiApplication::instance();
    if (app == nullptr || app->platformIntegration() == nullptr)
        return;
    // The pasted line is computed before the selection is deleted, so a clipboard with nothing
    // usable leaves the selected text in place.
    const KaString pasted = singleLineText_(KaString(app->platformIntegration()->clipboardText()));
    if (pasted.empty())
        return;
    if (selectionAnchor_ != selectionEnd_)
        deleteSelection();
    insertAtCaret_(pasted);
}

KaString KaLineEdit::singleLineText_(const KaString& text) {
    KaString first;
    KaString line;
    bool firstDone = false;
    // The pass at i == size supplies a final line end, so the last line is judged like the others.
    // For "  \r\na\tb\nx" the blank line is kept as first, the empty piece between CR and LF is
    // skipped, the tab is dropped and "ab" is returned.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char byte = i < text.size() ? static_cast<unsigned char>(text[i]) : '\n';
        if (byte != '\r' && byte != '\n') {
            // Testing bytes is enough here, since all bytes of a multi-byte UTF-8 character are
            // 0x80 or above and pass untouched.
            if (!isControlCharacter(byte))
                line += static_cast<char>(byte);
            continue;
        }
        // Two lines joined would make one value of two (two addresses pasted become one
        // address): the first line that holds anything is the value.
        if (line.find_first_not_of(' ') != KaString::npos)
            return line;
        if (!firstDone) {
            first = line;
            firstDone = true;
        }
        line.clear();
    }
    return first;
}

// ---- Keys ----

bool KaLineEdit::emitTextChanged_() {
    // Slots get a copy, so one that changes Text does not alter the argument for the others. After
    // a false result no member may be touched.
    const std::uint64_t serial = this->serial();
    TextChanged(KaString(getText()));
    return isLive(this, serial);
}

// The scroll offset is a byte offset into Text and must not point past its end after a deletion.
void KaLineEdit::afterTextEdit_() {
    if (scrollOffset_ > getText().size())
        scrollOffset_ = getText().size();
}

// With keepAnchor (Shift held) the anchor stays and the selection grows: from 2, two steps right
// in ASCII text give anchor 2 and end 4. Without it the selection collapses onto the caret.
void KaLineEdit::moveCaret_(std::uint64_t to, bool keepAnchor) {
    cursorPos_ = to;
    if (!keepAnchor)
        selectionAnchor_ = to;
    selectionEnd_ = to;
    update();
}

// Inserts at a character start, so no character is split, and leaves the caret behind the new
// bytes. It only drops the selection marks, so callers delete selected text first.
void KaLineEdit::insertAtCaret_(const KaString& bytes) {
    const std::uint64_t at = clampUtf8Boundary_(Text_, cursorPos_);
    Text_.insert(static_cast<std::size_t>(at), bytes);
    cursorPos_ = selectionAnchor_ = selectionEnd_ = at + bytes.size();
}

// Prefers the character carried by the event; the key code is translated with Shift and Caps Lock
// only when the event has no text of its own. False means the key types nothing, and keyPressEvent
// leaves it unaccepted.
bool KaLineEdit::characterFor_(const KeyEvent& event, KaString& out) const {
    if (event.key == KaKeyCode::Return || event.key == KaKeyCode::PadEnter || event.key == KaKeyCode::Escape)
        return false;
    if (event.text != 0) {
        if (!encodable(event.text) || isControlCharacter(static_cast<char32_t>(event.text)))
            return false;
        out = KaString::fromWString(std::wstring(1, static_cast<wchar_t>(event.text)));
        return !out.empty();
    }
    // A key held with Alt is a command (a menu's letter), never text; AltGr is not Alt.
    if (event.hasText || event.alt)
        return false;
    char c = 0;
    if (!KaWidgetPlatformAdapter::translateCharacter(event.key, event.shift, capsLockOn_, c))
        return false;
    if (isControlCharacter(static_cast<unsigned char>(c)))
        return false;
    out = KaString(1, c);
    return true;
}

void KaLineEdit::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || !getFocus())
        return;
    // Ctrl+Alt together with a character is typing, the way AltGr arrives on some platforms; any
    // other Ctrl combination is a command.
    const bool plain = !event->ctrl || (event->alt && event->text != 0);
    if (plain)
        handlePlainKey_(*event);
    else
        handleCtrlKey_(*event);
}

// False means either an unknown shortcut or a control destroyed by a slot, so the result cannot
// tell the two apart. In a read-only field copy and select all work, cut only copies, and paste is
// accepted without effect.
bool KaLineEdit::handleCtrlKey_(KeyEvent& event) {
    const int key = event.key;
    const bool readOnly = getReadOnly();
    if (key == 'c' || key == 'C') {
        event.accept();
        copySelectionToClipboard();
        return true;
    }
    if (key == 'v' || key == 'V') {
        event.accept();
        if (readOnly)
            return true;
        paste_();
        afterTextEdit_();
        return emitTextChanged_();
    }
    if (KaWidgetPlatformAdapter::matchesShortcutKey(key, 'x')) {
        event.accept();
        copySelectionToClipboard();
        if (readOnly)
            return true;
        deleteSelection();
        afterTextEdit_();
        return emitTextChanged_();
    }
    if (KaWidgetPlatformAdapter::matchesShortcutKey(key, 'a')) {
        event.accept();
        selectionAnchor_ = 0;
        cursorPos_ = selectionEnd_ = getText().size();
        update();
        return true;
    }
    return false;
}

bool KaLineEdit::handlePlainKey_(KeyEvent& event) {
    const KaString& text = getText();
    const bool keep = event.shift;
    const bool readOnly = getReadOnly();
    switch (event.key) {
    case KaKeyCode::Right:
        event.accept();
        if (cursorPos_ < text.size())
            moveCaret_(nextUtf8Boundary_(text, cursorPos_), keep);
        return true;
    case KaKeyCode::Left:
        event.accept();
        if (cursorPos_ > 0)
            moveCaret_(previousUtf8Boundary_(text, cursorPos_), keep);
        return true;
    case KaKeyCode::Home:
        event.accept();
        moveCaret_(0, keep);
        return true;
    case KaKeyCode::End:
        event.accept();
        moveCaret_(text.size(), keep);
        return true;
    case KaKeyCode::CapsLock:
        event.accept();
        // Flips on each Caps Lock press seen here; characterFor_ uses it when it has to translate
        // a key code.
        capsLockOn_ = !capsLockOn_;
        return true;
    case KaKeyCode::Return:
    case KaKeyCode::PadEnter:
        // Left unaccepted so that containers (the spin box, a dialog) still see it.
        returnPressed();
        // No member is used after the signal, since a slot may have destroyed the control.
        return false;
    case KaKeyCode::BackSpace:
    case KaKeyCode::Delete: {
        event.accept();
        if (readOnly)
            return true;
        if (selectionAnchor_ != selectionEnd_) {
            deleteSelection();
        } else if (event.key == KaKeyCode::BackSpace) {
            if (cursorPos_ == 0)
                return true;
            // Both ends are computed before the erase changes the text. In "aé" with the caret at
            // 3, from is 1 and to is 3, so the whole two-byte character goes.
            const std::uint64_t from = previousUtf8Boundary_(text, cursorPos_);
            const std::uint64_t to = std::min<std::uint64_t>(cursorPos_, text.size());
            Text_.erase(from, to - from);
            cursorPos_ = selectionAnchor_ = selectionEnd_ = from;
        } else {
            if (cursorPos_ >= text.size())
                return true;
            const std::uint64_t from = clampUtf8Boundary_(text, cursorPos_);
            const std::uint64_t to = nextUtf8Boundary_(text, cursorPos_);
            Text_.erase(from, to - from);
            cursorPos_ = selectionAnchor_ = selectionEnd_ = from;
        }
        afterTextEdit_();
        return emitTextChanged_();
    }
    default:
        break;
    }
    KaString character;
    if (!characterFor_(event, character))
        return false;
    event.accept();
    if (readOnly)
        return true;
    if (selectionAnchor_ != selectionEnd_)
        deleteSelection();
    insertAtCaret_(character);
    afterTextEdit_();
    return emitTextChanged_();
}

// ---- Mouse ----

void KaLineEdit::selectAllByTripleClick_(MouseEvent& event) {
    selectionAnchor_ = 0;
    cursorPos_ = selectionEnd_ = getText().size();
    doubleClickArmed_ = false;
    mouseSelecting_ = false;
    event.accept();
    update();
}

// Compares whole milliseconds, so 500.9 ms still counts and 501 ms does not. The pointer may be up
// to 6 units away on each axis, the limit included.
bool KaLineEdit::tripleClickDue_(const MouseEvent& event) const {
    if (!doubleClickArmed_ || event.button != 1)
        return false;
    const std::int64_t elapsedMs = (now_() - lastDoubleClickTime_) / 1000000;
    const bool near = std::abs(static_cast<long long>(event.x) - lastDoubleClickX_) <= kTripleClickSlop &&
                      std::abs(static_cast<long long>(event.y) - lastDoubleClickY_) <= kTripleClickSlop;
    return elapsedMs >= 0 && elapsedMs * 1000000 <= kTripleClickNs && near;
}

void KaLineEdit::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    if (getReadOnly()) {
        // A press on a read-only field gives up focus instead of taking it, and clears the
        // selection.
        removeFocusOwnerEntriesForWidget_(this);
        const std::uint64_t serial = this->serial();
        setFocusState_(false);
        if (!isLive(this, serial))
            return;
        selectionAnchor_ = selectionEnd_ = 0;
        return;
    }
    const std::uint64_t serial = this->serial();
    requestFocusOwnership_();
    if (!isLive(this, serial))
        return;
    // The press of a double click comes right after the double click itself, which has
    // chosen the selection already (a word here, or the whole text of a cell editor that
    // the double click opened under the pointer): it must not drop it again.
    if (event->clickCount == 2 && event->button == 1) {
        mouseSelecting_ = false;
        event->accept();
        return;
    }
    if (tripleClickDue_(*event)) {
        selectAllByTripleClick_(*event);
        return;
    }
    // A plain press ends the chance of a triple click, sets the anchor under the pointer and
    // starts a drag that mouseMoveEvent extends.
    doubleClickArmed_ = false;
    cursorPos_ = selectionAnchor_ = selectionEnd_ = getCharacterIndexAtPosition(event->x);
    mouseSelecting_ = true;
    event->accept();
}

void KaLineEdit::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    if (mouseSelecting_) {
        const std::uint64_t at = getCharacterIndexAtPosition(event->x);
        event->accept();
        // The anchor stays where the press put it; a repaint is requested only when the pointer
        // has reached another character.
        if (at != cursorPos_) {
            cursorPos_ = selectionEnd_ = at;
            update();
        } else {
            selectionEnd_ = at;
        }
    }
    // Checked on each move, so the pointer shape follows a change of ReadOnly without a handler of
    // its own.
    const CursorType wanted = getReadOnly() ? CursorType::Arrow : CursorType::IBeam;
    if (getCursor() != wanted) {
        const std::uint64_t serial = this->serial();
        setCursor(wanted);
        if (!isLive(this, serial))
            return;
    }
    KaWidget::mouseMoveEvent(event);
}

void KaLineEdit::mouseDoubleClickEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    if (!getReadOnly()) {
        const std::uint64_t serial = this->serial();
        requestFocusOwnership_();
        if (!isLive(this, serial))
            return;
    }
    // A quick third click reaches here as a double click again: it selects everything.
    if (tripleClickDue_(*event)) {
        selectAllByTripleClick_(*event);
        return;
    }
    // selectWordAtCursor_ starts from cursorPos_, so the position must be set first.
    cursorPos_ = getCharacterIndexAtPosition(event->x);
    selectWordAtCursor_();
    // Armed only after the triple-click test above, so this double click cannot count as its own
    // third click.
    doubleClickArmed_ = true;
    lastDoubleClickX_ = event->x;
    lastDoubleClickY_ = event->y;
    lastDoubleClickTime_ = now_();
    mouseSelecting_ = false;
    event->accept();
    update();
}

// A selection being dragged when the field was disabled stops where it is.
void KaLineEdit::disabledInHierarchy_() {
    mouseSelecting_ = false;
    // Also disarmed, so the first press after the field is enabled again does not select
    // everything.
    doubleClickArmed_ = false;
}

void KaLineEdit::mouseReleaseEvent(MouseEvent* event) {
    // Accepted only when it ends a drag begun in this field.
    if (event != nullptr && mouseSelecting_)
        event->accept();
    mouseSelecting_ = false;
    update();
}
