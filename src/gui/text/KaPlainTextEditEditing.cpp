// Editing, undo and redo, clipboard, keys and mouse of the plain text editor.
#include "core/types/KaSaturate.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaPlainTextEdit.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"

#include <algorithm>
#include <climits>

namespace {

// Key codes in the X11 keysym numbering, compared with KeyEvent::key by the handlers below.
constexpr int kBackSpace = 0xFF08;
constexpr int kReturn = 0xFF0D;
constexpr int kEscape = 0xFF1B;
constexpr int kHome = 0xFF50;
constexpr int kLeft = 0xFF51;
constexpr int kUp = 0xFF52;
constexpr int kRight = 0xFF53;
constexpr int kDown = 0xFF54;
constexpr int kPageUp = 0xFF55;
constexpr int kPageDown = 0xFF56;
constexpr int kEnd = 0xFF57;
constexpr int kKeypadEnter = 0xFF8D;
constexpr int kDelete = 0xFFFF;
constexpr int kCapsLock = 0xFFE5;

// ASCII letters, digits and underscore, without regard to locale. Each byte of a multi-byte UTF-8
// character fails the test, so a word scan stops at an accented letter: from the "n" of "naïve" it
// covers "na".
bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Text with n line feeds inserted into one line leaves n + 1 lines, which is how the callers use
// this count.
std::int64_t countLineFeeds(const KaString& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// Line numbers are int throughout the editor, so a larger 64-bit count is held at INT_MAX instead
// of wrapping to a negative one.
int toLineCount(std::int64_t lines) {
    return static_cast<int>(std::min<std::int64_t>(lines, INT_MAX));
}

// Null while there is no application object; copy and paste then do nothing.
KaPlatformIntegration* clipboardIntegration() {
    KaGuiApplication* application = KaGuiApplication::instance();
    return application != nullptr ? application->platformIntegration() : nullptr;
}

// UTF-8 of one Unicode scalar value; empty for surrogates and values past U+10FFFF.
KaString encodeUtf8(int code) {
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return KaString::fromWString(std::wstring(1, static_cast<wchar_t>(code)));
}

} // namespace

// ---- Edit hooks ----

KaPlainTextEdit::EditState KaPlainTextEdit::captureEditState() const {
    // The restore action stays empty here. A derived editor can call this and add its own action,
    // which restoreEditState_ runs when the state comes back.
    EditState state;
    state.text = text_.snapshot();
    state.cursorPosition = cursorPosition_;
    state.selectionAnchor = selectionAnchor_;
    state.selectionEnd = selectionEnd_;
    state.firstVisibleRow = firstVisibleRow_;
    return state;
}

void KaPlainTextEdit::insertTextAt(std::uint64_t position, const KaString& text) {
    // A position past the end becomes the end, and one inside a multi-byte character moves back to
    // its start, so an insertion can't split a character. The caret and selection are left for the
    // caller to place.
    const std::uint64_t at = characterStart_(std::min(position, text_.length()));
    if (text.empty())
        return;
    if (!wrapInForce_()) {
        text_.insert(at, text); // no rows to re-cut: the line look-up is not needed
        return;
    }
    const int line = text_.lineForOffset(at);
    text_.insert(at, text);
    rewrapLines_(line, 1, toLineCount(1 + countLineFeeds(text)));
}

// Unlike insertTextAt, this takes the position as given, so callers pass a range that begins and
// ends on character starts.
void KaPlainTextEdit::eraseTextAt(std::uint64_t position, std::uint64_t length) {
    const std::uint64_t size = text_.length();
    if (length == 0 || position >= size)
        return;
    // Comparing with the bytes left, rather than adding position and length, keeps a huge length
    // from overflowing.
    const std::uint64_t count = std::min(length, size - position);
    const int first = text_.lineForOffset(position);
    const int last = text_.lineForOffset(position + count);
    text_.remove(position, count);
    rewrapLines_(first, last - first + 1, 1);
    // Callers place the caret afterwards; until then no position may point past the text.
    const std::uint64_t end = text_.length();
    cursorPosition_ = std::min(cursorPosition_, end);
    selectionAnchor_ = std::min(selectionAnchor_, end);
    selectionEnd_ = std::min(selectionEnd_, end);
}

void KaPlainTextEdit::on_Font_changed(const KaFont& font) {
    // The base class handles the font first. The row cuts depend on character widths, so a new
    // font makes all of them stale, not just those of one line.
    KaFrame::on_Font_changed(font);
    if (wrap_)
        rebuildVisualLines_();
}

// Keeps the rows in step after an edit: the hooks re-wrapped the touched lines; a
// derived editor that changed the table another way gets a full rebuild.
void KaPlainTextEdit::syncVisualLines_() {
    if (!wrap_ || !wrapAllowed_)
        return;
    // Only the number of lines is compared. A derived editor that changes the table directly but
    // keeps the line count has to call rebuildVisualLines_ itself.
    if (!wrapInForce_() || visualIndex_.lineCount() != toLineCount(text_.lineCount()))
        rebuildVisualLines_();
}

// ---- Selection helpers ----

void KaPlainTextEdit::collapseTo_(std::uint64_t position) {
    // Equal anchor and end is what hasSelection reads as no selection. The position is stored
    // unchecked, so callers pass a character start within the text.
    cursorPosition_ = selectionAnchor_ = selectionEnd_ = position;
}

void KaPlainTextEdit::setCursorPosition(std::uint64_t position) {
    // The view is not scrolled; a caller that wants the caret on screen also calls
    // ensureCursorVisible.
    collapseTo_(characterStart_(position));
    update();
}

void KaPlainTextEdit::setSelection(std::uint64_t anchor, std::uint64_t end) {
    // The anchor may lie after the end, which keeps the direction of the selection:
    // setSelection(8, 3) selects bytes 3 to 8 with the caret at 3. Code that needs a range takes
    // the minimum and maximum of the two.
    selectionAnchor_ = characterStart_(anchor);
    selectionEnd_ = cursorPosition_ = characterStart_(end);
    update();
}

KaString KaPlainTextEdit::selectedText() const {
    const std::uint64_t lower = std::min(selectionAnchor_, selectionEnd_);
    // The upper end is lowered to the text length, so positions written raw by a derived editor
    // can't ask for bytes past the text.
    const std::uint64_t upper = std::min(std::max(selectionAnchor_, selectionEnd_), text_.length());
    return lower < upper ? text_.substr(lower, upper - lower) : KaString();
}

void KaPlainTextEdit::selectAll() {
    selectionAnchor_ = 0;
    selectionEnd_ = cursorPosition_ = text_.length();
    update();
}

// ---- Editing ----

void KaPlainTextEdit::endEdit_() {
    // Rows are brought in step before the signal, so a connected handler that asks for layout sees
    // rows that match the new text.
    syncVisualLines_();
    textChanged();
}

void KaPlainTextEdit::replaceSelectionWithText_(const KaString& text, UndoMergeKind kind) {
    // The common path for typing, pasting, cutting and deleting a selection. Without a selection
    // the range is empty and sits at the caret, so the call is a plain insertion.
    std::uint64_t start = cursorPosition_;
    std::uint64_t end = cursorPosition_;
    if (hasSelection()) {
        start = std::min(selectionAnchor_, selectionEnd_);
        end = std::max(selectionAnchor_, selectionEnd_);
    }
    // The positions may come from raw writes, so both ends are moved to character starts before
    // anything is cut.
    start = characterStart_(start);
    end = characterStart_(end);
    if (start == end) {
        // Nothing to remove and nothing to insert: return before an undo step is recorded or the
        // signal is sent.
        if (text.empty())
            return;
        recordUndoState_(kind);
    } else {
        // Replacing a selection is its own undo step. Clearing the kind as well makes the next
        // typed character start another: select a word and type "xyz", and the first undo removes
        // "yz", the second brings the word back.
        recordUndoState_(NoMerge);
        eraseTextAt(start, end - start);
        kind = NoMerge;
    }
    if (!text.empty())
        insertTextAt(start, text);
    // The minimum keeps the caret inside the text even if an overridden insertTextAt put in fewer
    // bytes than it was given.
    collapseTo_(std::min(text_.length(), start + text.size()));
    syncVisualLines_();
    // Set after the edit, since the next edit merges only if it starts where this one left the
    // caret. Typing one byte at 5 stores 6, and the next key at 6 joins the same step.
    lastMergeKind_ = kind;
    lastMergePosition_ = cursorPosition_;
    textChanged();
}

void KaPlainTextEdit::insertChar(char c) {
    if (readOnly_)
        return;
    // Takes a single byte, so a multi-byte character has to go through insertText in one piece. A
    // line feed from Return also comes this way as Typing and joins the run of typed text.
    replaceSelectionWithText_(KaString(1, c), Typing);
}

void KaPlainTextEdit::insertText(const KaString& text) {
    if (readOnly_ || text.empty())
        return;
    // Counted as typing whatever its length, so consecutive calls at the moving caret share one
    // undo step.
    replaceSelectionWithText_(text, Typing);
}

void KaPlainTextEdit::backspace() {
    if (readOnly_)
        return;
    // With a selection, the key removes just that and no further character.
    if (hasSelection()) {
        replaceSelectionWithText_(KaString(), NoMerge);
        return;
    }
    if (cursorPosition_ == 0 || text_.length() == 0)
        return;
    const std::uint64_t end = characterStart_(cursorPosition_);
    // Steps back a whole character, not a byte: with the caret at 6 after a two-byte "é", bytes 4
    // and 5 go and the caret lands on 4.
    const std::uint64_t start = previousCharacter_(end);
    if (start == end)
        return;
    // Has to run before the erase: it captures the old text, and it compares the caret with where
    // the last edit ended to decide on merging.
    recordUndoState_(Backspace);
    eraseTextAt(start, end - start);
    collapseTo_(start);
    lastMergeKind_ = Backspace;
    lastMergePosition_ = start;
    endEdit_();
}

void KaPlainTextEdit::deleteForward() {
    if (readOnly_)
        return;
    if (hasSelection()) {
        replaceSelectionWithText_(KaString(), NoMerge);
        return;
    }
    if (cursorPosition_ >= text_.length())
        return;
    const std::uint64_t start = characterStart_(cursorPosition_);
    const std::uint64_t end = nextCursorBoundary_(start);
    // The caret stays put while the text after it moves up. Repeated Delete presses therefore see
    // the same position each time and merge into one undo step.
    const std::uint64_t old = cursorPosition_;
    recordUndoState_(ForwardDelete);
    eraseTextAt(start, end - start);
    collapseTo_(std::min(old, text_.length()));
    lastMergeKind_ = ForwardDelete;
    lastMergePosition_ = cursorPosition_;
    endEdit_();
}

// ---- Undo and redo ----

void KaPlainTextEdit::recordUndoState_(UndoMergeKind kind) {
    // Call this before changing the text, as it stores the state to go back to. The caller sets
    // lastMergePosition_ once the edit is done.
    if (!undoEnabled_)
        return;
    // An edit of the same kind that begins where the last one ended adds no state: the one stored
    // before the run already covers it, so typing "cat" leaves one entry. Moving the caret or
    // selecting text breaks the run.
    if (kind != NoMerge && !undoHistory_.empty() && kind == lastMergeKind_ && !hasSelection() &&
        cursorPosition_ == lastMergePosition_) {
        redoHistory_.clear();
        return;
    }
    undoHistory_.push_back(captureEditState());
    // Drops the oldest steps, as many as exceed the limit.
    if (undoHistory_.size() > undoLimit_)
        undoHistory_.erase(undoHistory_.begin(),
                           undoHistory_.begin() + static_cast<std::ptrdiff_t>(undoHistory_.size() - undoLimit_));
    // A new edit leaves the redo states describing a text that no longer follows from this one, so
    // they go, on the merging path too.
    redoHistory_.clear();
    lastMergeKind_ = kind;
}

void KaPlainTextEdit::undo() {
    if (readOnly_ || !undoEnabled_ || undoHistory_.empty())
        return;
    // The present state is captured before anything is restored, so redo can return to it exactly.
    // The step is moved out of the list first, because handlers run during the restore may change
    // the histories.
    EditState current = captureEditState();
    EditState previous = std::move(undoHistory_.back());
    undoHistory_.pop_back();
    redoHistory_.push_back(std::move(current));
    restoreEditState_(previous);
}

void KaPlainTextEdit::redo() {
    if (readOnly_ || !undoEnabled_ || redoHistory_.empty())
        return;
    EditState current = captureEditState();
    EditState next = std::move(redoHistory_.back());
    redoHistory_.pop_back();
    undoHistory_.push_back(std::move(current));
    // A redo adds a single entry, so removing one is enough to return to the limit. Undo needs no
    // such trim on the redo list, which it fills from this one.
    if (undoHistory_.size() > undoLimit_)
        undoHistory_.erase(undoHistory_.begin());
    restoreEditState_(next);
}

void KaPlainTextEdit::restoreEditState_(const EditState& state) {
    // Must be asked before the restore, after which the table would hold the state in any case. It
    // keeps textChanged quiet when only the caret or scroll position differs.
    const bool changed = !text_.holds(state.text);
    text_.restore(state.text);
    // Positions are fitted to the text just restored, so these lines must follow the restore.
    cursorPosition_ = characterStart_(state.cursorPosition);
    selectionAnchor_ = characterStart_(state.selectionAnchor);
    selectionEnd_ = characterStart_(state.selectionEnd);
    firstVisibleRow_ = state.firstVisibleRow;
    // The restore action is outside code and may destroy the editor. The serial is taken
    // beforehand so the check after it can tell, and nothing below touches members if the editor
    // is gone.
    const std::uint64_t serial = this->serial();
    if (state.restoreAction)
        state.restoreAction();
    if (!isLive(this, serial))
        return;
    // The restored text may differ in any line, so all rows are cut again before the caret is
    // scrolled into view.
    rebuildVisualLines_();
    ensureCursorVisible();
    if (changed)
        textChanged();
    // Typing after an undo or redo starts a new step instead of joining one from before it.
    lastMergeKind_ = NoMerge;
    lastMergePosition_ = kNoPosition;
    update();
}

void KaPlainTextEdit::resetHistories_() {
    // Used by the setters that change the text as a whole: those changes can't be undone, and
    // older steps are dropped with them.
    undoHistory_.clear();
    redoHistory_.clear();
    lastMergeKind_ = NoMerge;
    lastMergePosition_ = kNoPosition;
}

// ---- Whole-text setters ----

void KaPlainTextEdit::setPlainText(const KaString& text) {
    // The lengths are compared first, so the full text is only built when they match. Setting
    // equal text keeps the selection and undo history and sends no signal.
    if (text.size() == text_.length() && text == text_.toPlainText())
        return;
    text_.setText(text);
    // The caret keeps its byte offset where the new text is long enough, otherwise it goes to the
    // end; a selection is dropped.
    collapseTo_(characterStart_(std::min(cursorPosition_, text_.length())));
    resetHistories_();
    rebuildVisualLines_();
    ensureCursorVisible();
    textChanged();
    update();
}

void KaPlainTextEdit::appendPlainText(const KaString& text) {
    const std::uint64_t size = text_.length();
    // Index of the last line before the insertion, the one line whose rows the added text can
    // change.
    const int firstLine = toLineCount(text_.lineCount()) - 1;
    KaString added;
    // The added text starts on a line of its own: "b" after "a" gives "a\nb", while after "a\n" no
    // further line feed is put in.
    if (size > 0 && text_.charAt(size - 1) != '\n')
        added = "\n";
    added += text;
    if (!added.empty())
        text_.insert(size, added);
    // With the caret at the end, ensureCursorVisible below scrolls to the newest line.
    collapseTo_(text_.length());
    resetHistories_();
    // Only the last line and the new ones need rows: logs append a line at a time.
    if (wrapInForce_())
        rewrapLines_(firstLine, 1, toLineCount(1 + countLineFeeds(added)));
    syncVisualLines_();
    ensureCursorVisible();
    textChanged();
    update();
}

void KaPlainTextEdit::clear() {
    if (text_.length() == 0)
        return;
    text_.setText(KaString());
    collapseTo_(0);
    // The scroll position is reset by hand, since this path doesn't call ensureCursorVisible.
    firstVisibleRow_ = 0;
    resetHistories_();
    rebuildVisualLines_();
    textChanged();
    update();
}

// ---- Clipboard ----

void KaPlainTextEdit::copy() {
    // Without a selection the clipboard keeps what it had. Copying is allowed in a read-only
    // editor.
    if (!hasSelection())
        return;
    KaPlatformIntegration* integration = clipboardIntegration();
    if (integration == nullptr)
        return;
    integration->setClipboardText(selectedText());
}

void KaPlainTextEdit::paste() {
    if (readOnly_)
        return;
    KaPlatformIntegration* integration = clipboardIntegration();
    if (integration == nullptr)
        return;
    KaString text(integration->clipboardText());
    if (!text.empty()) {
        // The pairs must be replaced first: the second pass alone would leave two line feeds for
        // each "\r\n". Afterwards "a\r\nb\rc" is "a\nb\nc", the only line ending the editor
        // counts.
        text.replace("\r\n", "\n");
        text.replace("\r", "\n");
        replaceSelectionWithText_(text, NoMerge);
    }
    ensureCursorVisible();
    update();
}

void KaPlainTextEdit::cut() {
    if (readOnly_)
        return;
    // Copies before the text is removed. Without a selection both calls return early, so neither
    // the clipboard nor the undo history changes.
    copy();
    replaceSelectionWithText_(KaString(), NoMerge);
    ensureCursorVisible();
    update();
}

// ---- Keys ----

bool KaPlainTextEdit::handleShortcut_(KeyEvent* event) {
    const auto is = [event](char letter) { return KaWidgetPlatformAdapter::matchesShortcutKey(event->key, letter); };
    if (is('c'))
        copy();
    else if (is('x'))
        cut();
    else if (is('v'))
        paste();
    else if (is('a'))
        selectAll();
    else if (is('z')) {
        if (event->shift)
            redo();
        else
            undo();
    } else if (is('y'))
        redo();
    else
        return false;
    // A matched shortcut is accepted even if it did nothing, such as a paste while read-only, so
    // it doesn't go on to the parents.
    event->accept();
    return true;
}

void KaPlainTextEdit::moveForNavigation_(int key, bool shift) {
    const std::uint64_t size = text_.length();
    const std::uint64_t lower = std::min(selectionAnchor_, selectionEnd_);
    const std::uint64_t upper = std::max(selectionAnchor_, selectionEnd_);
    const bool selection = hasSelection();
    // Taken before the move. The column is read afresh from the caret at each press; no earlier
    // column is remembered across rows.
    const CursorInfo info = cursorInfo();
    const int lastRow = std::max(0, effectiveLineCount_() - 1);
    if (!shift) {
        const bool towardsStart = key == kHome || key == kLeft || key == kUp;
        // Without Shift, a selection collapses to the edge in the key's direction and the key
        // moves no further. With bytes 3 to 8 selected, Left, Up and Home go to 3, and Right, Down
        // and End go to 8.
        if (selection) {
            collapseTo_(towardsStart ? lower : upper);
            return;
        }
        switch (key) {
        case kHome:
            // Home and End work on the row shown, which under word wrap can be a part of a text
            // line.
            collapseTo_(info.lineStart);
            break;
        case kLeft:
            collapseTo_(previousCharacter_(std::min(cursorPosition_, size)));
            break;
        case kUp:
            collapseTo_(info.line == 0 ? cursorPosition_ : positionAtColumn_(info.line - 1, info.column));
            break;
        case kRight:
            if (cursorPosition_ < size)
                collapseTo_(nextCursorBoundary_(cursorPosition_));
            break;
        case kDown:
            collapseTo_(info.line >= lastRow ? cursorPosition_ : positionAtColumn_(info.line + 1, info.column));
            break;
        case kEnd:
            collapseTo_(std::min(info.lineStart + rowLength_(info.line), size));
            break;
        default:
            break;
        }
        return;
    }
    // The first Shift move fixes the anchor where the caret stands; later ones keep it. Moving
    // back onto the anchor leaves an empty selection.
    if (!selection)
        selectionAnchor_ = cursorPosition_;
    switch (key) {
    case kHome:
        cursorPosition_ = info.lineStart;
        break;
    case kLeft:
        cursorPosition_ = previousCharacter_(std::min(cursorPosition_, size));
        break;
    case kUp:
        if (info.line > 0)
            cursorPosition_ = positionAtColumn_(info.line - 1, info.column);
        break;
    case kRight:
        if (cursorPosition_ < size)
            cursorPosition_ = nextCursorBoundary_(cursorPosition_);
        break;
    case kDown:
        if (info.line < lastRow)
            cursorPosition_ = positionAtColumn_(info.line + 1, info.column);
        break;
    case kEnd:
        cursorPosition_ = std::min(info.lineStart + rowLength_(info.line), size);
        break;
    default:
        break;
    }
    selectionEnd_ = cursorPosition_;
}

void KaPlainTextEdit::moveCaretTo_(std::uint64_t target, bool shift) {
    if (!shift) {
        collapseTo_(target);
        return;
    }
    if (!hasSelection())
        selectionAnchor_ = cursorPosition_;
    cursorPosition_ = selectionEnd_ = target;
}

void KaPlainTextEdit::moveToTextEdge_(bool end, bool shift) {
    // Unlike the plain keys, this goes to the edge even when there is a selection, instead of
    // collapsing to one of its ends.
    moveCaretTo_(end ? text_.length() : 0, shift);
}

void KaPlainTextEdit::moveByPage_(bool down, bool shift) {
    const Padding p = resolvePadding(getToolSheet());
    // The subtraction is done in 64 bits and then saturated, so extreme padding values can't
    // overflow int.
    const int page = rowsPerPage_(kaSaturateToInt(static_cast<long long>(height) - p.top - p.bottom - 2));
    const int rows = effectiveLineCount_();
    const int first = clampFirstVisibleRow_(page);
    const CursorInfo info = cursorInfo();
    // A caret scrolled out of view moves from the view's nearest row, so the page turned
    // is the one on screen.
    const long long from = std::clamp<long long>(info.line, first, std::max<long long>(first, first + page - 1));
    // View and caret move by the same step but are limited separately. With 10 rows a page, 35
    // rows, the view at 20 and the caret in row 22, PageDown puts the caret in row 32 and the view
    // at 25, the last full page.
    const long long step = down ? page : -static_cast<long long>(page);
    const int row = static_cast<int>(std::clamp<long long>(from + step, 0, std::max(0, rows - 1)));
    firstVisibleRow_ = static_cast<int>(std::clamp<long long>(first + step, 0, std::max(0, rows - page)));
    moveCaretTo_(positionAtColumn_(row, info.column), shift);
}

bool KaPlainTextEdit::handleNavigation_(KeyEvent* event) {
    if (event->key == kPageUp || event->key == kPageDown) {
        // With Ctrl or Alt a page key is a command of the parents (a tab widget's).
        if (event->ctrl || event->alt)
            return false;
        moveByPage_(event->key == kPageDown, event->shift);
        event->accept();
        return true;
    }
    // Comes before the switch, which would take these keys as plain Home and End and stop at the
    // row's edge. Arrows with Ctrl are not singled out and move as they do without it.
    if (event->ctrl && (event->key == kHome || event->key == kEnd)) {
        moveToTextEdge_(event->key == kEnd, event->shift);
        event->accept();
        return true;
    }
    switch (event->key) {
    case kHome:
    case kLeft:
    case kUp:
    case kRight:
    case kDown:
    case kEnd:
        moveForNavigation_(event->key, event->shift);
        event->accept();
        return true;
    default:
        return false;
    }
}

bool KaPlainTextEdit::handleEditingKey_(KeyEvent* event) {
    // A read-only editor takes just Escape here and leaves other keys to the parents. Navigation
    // and copying still work, as keyPressEvent tries them first.
    if (readOnly_) {
        if (event->key != kEscape)
            return false;
        event->accept();
        return true;
    }
    switch (event->key) {
    case kBackSpace:
        backspace();
        break;
    case kDelete:
        deleteForward();
        break;
    case kReturn:
    case kKeypadEnter:
        insertChar('\n');
        break;
    // Accepted without an edit, so the key counts as handled.
    case kEscape:
        break;
    default: {
        // The text delivered with the event is preferred; the key is translated to a character
        // only when there is none.
        int code = event->text;
        if (code == 0) {
            // A key held with Alt is a command (a menu's letter), never text; AltGr is not Alt.
            if (event->hasText || event->alt)
                return false;
            char translated = 0;
            if (!KaWidgetPlatformAdapter::translateCharacter(event->key, event->shift, event->key == kCapsLock,
                                                             translated))
                return false;
            // Goes through unsigned char so that a byte of 0x80 or more stays positive; encodeUtf8
            // would reject a negative code.
            code = static_cast<unsigned char>(translated);
        }
        // Line breaks enter through the Return and keypad Enter cases, not as character codes.
        if (code == 0 || code == '\n' || code == '\r')
            return false;
        const KaString typed = encodeUtf8(code);
        if (typed.empty())
            return false; // no character: a surrogate or past U+10FFFF
        // The whole character goes in with one call, so the caret doesn't come to rest between its
        // bytes.
        insertText(typed);
        break;
    }
    }
    event->accept();
    return true;
}

void KaPlainTextEdit::keyPressEvent(KeyEvent* event) {
    if (event == nullptr || !Enable_ || !Focus_)
        return;
    const std::uint64_t serial = this->serial();
    bool handled = false;
    // Ctrl and Alt together with text is how AltGr arrives, so such a key is typed as a character
    // and not matched as a shortcut.
    if (event->ctrl && !(event->alt && event->text != 0))
        handled = handleShortcut_(event);
    // Shortcuts can send textChanged or run a restore action, and a handler may destroy the
    // editor, so it is checked again before members are used. The same holds after the editing
    // keys below.
    if (!isLive(this, serial))
        return;
    // Navigation is tried first, so arrow and page keys never reach the character translation.
    if (!handled && !event->isAccepted())
        handled = handleNavigation_(event) || handleEditingKey_(event);
    if (!isLive(this, serial))
        return;
    if (handled || event->isAccepted()) {
        ensureCursorVisible();
        update();
    }
}

// ---- Mouse ----

void KaPlainTextEdit::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const bool inside = event->x >= 0 && event->x < width && event->y >= 0 && event->y < height;
    if (!inside) {
        KaFrame::mousePressEvent(event);
        return;
    }
    if (Enable_)
        requestFocusOwnership_();
    // The hook places the caret alone; the selection ends are then set to it, which makes this
    // point the anchor of a drag.
    updateCursorFromPosition(event->x, event->y);
    mouseSelecting_ = true;
    selectionAnchor_ = selectionEnd_ = cursorPosition_;
    ensureCursorVisible();
    event->accept();
    update();
}

void KaPlainTextEdit::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    if (mouseSelecting_) {
        const std::uint64_t before = cursorPosition_;
        updateCursorFromPosition(event->x, event->y);
        // The anchor stays where the button went down and the end follows the caret, so dragging
        // back past the start turns the selection round.
        selectionEnd_ = cursorPosition_;
        ensureCursorVisible();
        event->accept();
        if (cursorPosition_ != before)
            update();
    }
    KaFrame::mouseMoveEvent(event);
}

// A selection being dragged when the editor was disabled stops where it is.
void KaPlainTextEdit::disabledInHierarchy_() {
    mouseSelecting_ = false;
}

void KaPlainTextEdit::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    if (mouseSelecting_) {
        // Ends the drag and keeps the selection as it stands.
        mouseSelecting_ = false;
        event->accept();
        update();
    }
    KaFrame::mouseReleaseEvent(event);
}

void KaPlainTextEdit::mouseDoubleClickEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const bool inside = event->x >= 0 && event->x < width && event->y >= 0 && event->y < height;
    if (!inside) {
        KaFrame::mouseDoubleClickEvent(event);
        return;
    }
    if (Enable_)
        requestFocusOwnership_();
    updateCursorFromPosition(event->x, event->y);
    const std::uint64_t size = text_.length();
    if (size > 0) {
        // A caret at the end has no byte under it, so the last one is used: in "foo bar" with the
        // caret at 7, index 6 is tested and "bar", bytes 4 to 7, gets selected.
        const std::uint64_t index = cursorPosition_ < size ? cursorPosition_ : size - 1;
        if (isWordByte(text_.charAt(index))) {
            std::uint64_t start = index;
            while (start > 0 && isWordByte(text_.charAt(start - 1)))
                --start;
            std::uint64_t end = index;
            while (end < size && isWordByte(text_.charAt(end)))
                ++end;
            selectionAnchor_ = start;
            selectionEnd_ = cursorPosition_ = end;
        } else {
            // A double click on a space, punctuation or a byte outside ASCII selects the whole
            // text.
            selectAll();
        }
    }
    ensureCursorVisible();
    event->accept();
    update();
}
