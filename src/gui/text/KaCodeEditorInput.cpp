// Keys, mouse and wheel of the code editor: indentation, auto-indent, the closing-brace
// rule, paste, completion, fold toggling, mouse selection with auto-scroll, word
// selection and hover tips. What it does not treat goes to the plain text editor.
#include "core/types/KaSaturate.h"
#include "gui/text/KaCodeEditor.h"

#include "core/runtime/KaTimer.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/text/KaTextDocument.h"
#include "gui/views/KaCompleter.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaStandardItem.h"
#include "gui/views/KaStandardItemModel.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/WheelEvent.h"

#include <algorithm>
#include <climits>

namespace {

// These are X11 keysym values. Shift+Tab may arrive as the separate left-tab key, so keyPressEvent
// outdents on that key even when the shift flag is not set.
constexpr int kTab = 0xFF09;
constexpr int kIsoLeftTab = 0xFE20;
constexpr int kReturn = 0xFF0D;
constexpr int kBackSpace = 0xFF08;
constexpr int kUp = 0xFF52;
constexpr int kDown = 0xFF54;
constexpr int kPageUp = 0xFF55;
constexpr int kPageDown = 0xFF56;
constexpr int kDelete = 0xFFFF;
constexpr int kCapsLock = 0xFFE5;

// Only ASCII letters, digits and the underscore count. Bytes of multi-byte characters are not
// among them, so completion prefixes and word selection end there.
bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// ---- Indentation helpers ----

KaString KaCodeEditor::indentationForLine_(int line) const {
    // An unknown line has an empty indent, so callers may pass a line number without checking it
    // first.
    if (line < 0 || line >= lineCount_())
        return {};
    // At least one, because the width is used as a divisor below.
    const int unit = std::max(1, tabWidth_);
    KaString indent;
    const std::uint64_t start = pieceTable().lineStart(line);
    const std::uint64_t length = static_cast<std::uint64_t>(std::max<std::int64_t>(0, pieceTable().lineLength(line)));
    // Tabs become spaces up to the next tab stop, so the result holds only spaces and its size is
    // the visual width. At width 4, a space followed by a tab gives 1 + 3 = 4 spaces.
    for (std::uint64_t i = 0; i < length; ++i) {
        const char c = pieceTable().charAt(start + i);
        if (c == ' ')
            indent += ' ';
        else if (c == '\t')
            indent.append(static_cast<std::size_t>(unit - static_cast<int>(indent.size() % unit)), ' ');
        else
            break;
    }
    return indent;
}

// Inserts spaces up to the next tab stop rather than a tab character, and replaces a selection if
// there is one. At width 4, a caret behind a tab and two letters stands at visual column 6 and
// gets 2 spaces; on a tab stop it gets the full 4.
void KaCodeEditor::indentAtCursor_() {
    const CursorInfo info = cursorInfo();
    const int unit = std::max(1, tabWidth_);
    long long visual = 0;
    if (info.line >= 0 && info.line < lineCount_()) {
        const std::uint64_t start = pieceTable().lineStart(info.line);
        const std::uint64_t length =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, pieceTable().lineLength(info.line)));
        const std::uint64_t column =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(0, info.column)), length);
        // A tab jumps to the next multiple of the width, whereas any other byte counts as one
        // column.
        for (std::uint64_t i = 0; i < column; ++i)
            visual = pieceTable().charAt(start + i) == '\t' ? (visual / unit + 1) * unit : visual + 1;
    }
    replaceSelectionWithText_(KaString(static_cast<std::size_t>(unit - visual % unit), ' '), NoMerge);
}

// Removes one leading tab, or leading spaces up to one tab width, wherever on the line the caret
// stands.
void KaCodeEditor::outdentCursorLine_() {
    const CursorInfo info = cursorInfo();
    if (info.line < 0 || info.line >= lineCount_() || pieceTable().lineLength(info.line) <= 0)
        return;
    const std::uint64_t start = pieceTable().lineStart(info.line);
    const std::uint64_t length = static_cast<std::uint64_t>(pieceTable().lineLength(info.line));
    std::uint64_t n = 0;
    if (pieceTable().charAt(start) == '\t') {
        n = 1;
    } else {
        while (n < length && n < static_cast<std::uint64_t>(std::max(1, tabWidth_)) &&
               pieceTable().charAt(start + n) == ' ')
            ++n;
    }
    // With no blanks to remove it returns before an undo state is recorded, so the key leaves no
    // empty undo step.
    if (n == 0)
        return;
    recordUndoState_(NoMerge);
    eraseTextAt(start, n);
    const std::uint64_t cursor = cursorPosition();
    // A caret behind the removed blanks moves back with its text, and one among them goes to the
    // line start. With the line at 100 and 4 bytes removed, 110 becomes 106 and 102 becomes 100.
    const std::uint64_t moved = cursor >= start + n ? cursor - n : start;
    const std::uint64_t position = std::min(moved, pieceTable().length());
    setEditPositions_(position, position, position);
    textChanged();
}

// Decides by the nearest non-blank characters on both sides of the caret within its line. The new
// line repeats the indent, gains one tab width after an opening brace, and between a pair of
// braces the closing one moves to a line of its own.
void KaCodeEditor::insertIndentedNewLine_() {
    const CursorInfo info = cursorInfo();
    const KaString indent = indentationForLine_(info.line);
    const KaString line = documentLineText_(info.line);
    const std::size_t column = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, info.column)), line.size());
    // Zero means that there are only blanks on that side, so neither brace test matches.
    char before = 0;
    // The test decrements first, which lets an unsigned index reach 0 without wrapping around
    // inside the body.
    for (std::size_t i = column; i-- > 0;)
        if (!isBlank(line[i])) {
            before = line[i];
            break;
        }
    char after = 0;
    for (std::size_t i = column; i < line.size(); ++i)
        if (!isBlank(line[i])) {
            after = line[i];
            break;
        }
    KaString text = KaString("\n") + indent;
    const bool pair = before == '{' && after == '}';
    if (before == '{')
        text.append(static_cast<std::size_t>(std::max(0, tabWidth_)), ' ');
    if (pair)
        text += KaString("\n") + indent;
    replaceSelectionWithText_(text, NoMerge);
    if (pair) {
        // Steps back over the second line break and its indent to the end of the middle line. With
        // indent 2 and width 4 the text is a break, 6 spaces, a break and 2 spaces; going back 3
        // leaves the caret behind the 6 spaces.
        const std::uint64_t back = indent.size() + 1;
        const std::uint64_t position = cursorPosition() > back ? cursorPosition() - back : 0;
        setEditPositions_(position, position, position);
    }
}

// Overwrites everything between the line start and the caret with the computed indent and a brace.
// The caller must therefore make sure that only blanks stand there, that nothing is selected and
// that the caret's line exists, as closingBrace in keyPressEvent does.
void KaCodeEditor::insertAutoIndentedClosingBrace_() {
    const CursorInfo info = cursorInfo();
    const std::uint64_t lineStart = pieceTable().lineStart(info.line);
    const std::uint64_t cursor = std::min(cursorPosition(), pieceTable().length());
    // Unmatched opening braces before the cursor, outside comments and strings.
    std::vector<int> open;
    // The scan starts at the top of the document, because whether the caret is inside a comment or
    // a string depends on all the text before it.
    const KaString before = pieceTable().substr(0, cursor);
    {
        // Follows the same rules as scanBraces for comments, escapes and literals. A change to one
        // scanner belongs in the other too, or folding and brace indentation will disagree about
        // which braces count.
        enum State { Normal, LineComment, BlockComment, DoubleQuoted, SingleQuoted };
        State state = Normal;
        bool escape = false;
        int line = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const char c = before[i];
            const char next = i + 1 < before.size() ? before[i + 1] : '\0';
            if (state == Normal) {
                if (c == '/' && next == '/') {
                    state = LineComment;
                    ++i;
                } else if (c == '/' && next == '*') {
                    state = BlockComment;
                    ++i;
                } else if (c == '"' || c == '\'') {
                    state = c == '"' ? DoubleQuoted : SingleQuoted;
                    escape = false;
                } else if (c == '{') {
                    open.push_back(line);
                } else if (c == '}') {
                    // A closing brace with no opener is ignored, so the stack is never popped
                    // while empty.
                    if (!open.empty())
                        open.pop_back();
                } else if (c == '\n') {
                    ++line;
                }
            } else if (state == LineComment) {
                if (c == '\n') {
                    state = Normal;
                    ++line;
                }
            } else if (state == BlockComment) {
                if (c == '*' && next == '/') {
                    state = Normal;
                    ++i;
                } else if (c == '\n') {
                    ++line;
                }
            } else {
                const char quote = state == DoubleQuoted ? '"' : '\'';
                if (c == quote && !escape) {
                    state = Normal;
                } else {
                    escape = c == '\\' && !escape;
                    if (c == '\n')
                        ++line;
                }
            }
        }
    }
    KaString indent;
    // The brace lines up with the line that holds its opener: an opener on a line indented by 4
    // gives 4 spaces, whatever blanks were typed. With no opener the current indent loses one tab
    // width, so at width 4 an indent of 8 becomes 4 and an indent of 2 becomes 0.
    if (!open.empty()) {
        indent = indentationForLine_(open.back());
    } else {
        indent = indentationForLine_(info.line);
        const std::size_t unit = static_cast<std::size_t>(std::max(0, tabWidth_));
        indent = indent.size() > unit ? KaString(indent.substr(0, indent.size() - unit)) : KaString();
    }
    // One undo state is recorded ahead of both the erase and the insertion.
    recordUndoState_(NoMerge);
    if (cursor > lineStart)
        eraseTextAt(lineStart, cursor - lineStart);
    const KaString inserted = indent + "}";
    insertTextAt(lineStart, inserted);
    const std::uint64_t position = std::min(lineStart + inserted.size(), pieceTable().length());
    setEditPositions_(position, position, position);
    textChanged();
}

void KaCodeEditor::pasteFromClipboardForCode_() {
    if (isReadOnly())
        return;
    KaGuiApplication* application = KaGuiApplication::instance();
    // Without an application object or a platform integration there is no clipboard to read, and
    // the paste does nothing.
    KaPlatformIntegration* integration = application != nullptr ? application->platformIntegration() : nullptr;
    if (integration == nullptr)
        return;
    KaString text(integration->clipboardText());
    if (!text.empty()) {
        // The pair has to be replaced before the lone carriage return; the other way round, each
        // Windows line end would become two line breaks.
        text.replace("\r\n", "\n");
        text.replace("\r", "\n");
        replaceSelectionWithText_(text, NoMerge);
    }
    ensureCursorVisibleForCode_();
}

// ---- Completion ----

void KaCodeEditor::refreshCompletionPopup_(bool explicitRequest) {
    // Finds the word before the caret, lets the provider fill the model for it, then filters and
    // opens the popup. With the caret behind "ba" in "foo.bar" the prefix is "ba", as the dot ends
    // the word.
    KaCompleter* completer = completer_.data();
    if (completer == nullptr)
        return;
    const std::uint64_t cursor = std::min(cursorPosition(), pieceTable().length());
    std::uint64_t start = cursor;
    while (start > 0 && isWordByte(pieceTable().charAt(start - 1)))
        --start;
    const KaString prefix = pieceTable().substr(start, cursor - start);
    // An explicit request passes with any prefix, even an empty one. While typing, the prefix must
    // reach the minimum: with a minimum of 3, "ab" closes a popup that is still open.
    if (!(explicitRequest ||
          (autoCompletion_ && static_cast<long long>(prefix.size()) >= std::max(0, completionMinPrefix_)))) {
        if (KaListView* popup = completer->popup(); popup != nullptr && popup->getVisible())
            popup->hide();
        return;
    }
    if (completionProvider_) {
        // Only a standard item model can be filled from the provider; with another kind of model
        // the completer works on the entries it already has.
        if (auto* model = dynamic_cast<KaStandardItemModel*>(completer->model())) {
            model->clear();
            // The provider is foreign code that may destroy this editor or change its completer.
            // Both are checked after the call, before the model is touched again.
            const KaPointer<KaCodeEditor> self(this);
            const KaList<CompletionItem> items = completionProvider_(this, prefix, cursor, explicitRequest);
            if (self.data() == nullptr || completer_.data() != completer)
                return;
            for (const CompletionItem& entry : items) {
                auto* item = new KaStandardItem(entry.label);
                // The item shows the label but carries the text to insert as its edit text, which
                // applyCompletion_ looks up again. An entry without insert text inserts its label.
                item->setEditText(entry.insertText.empty() ? entry.label : entry.insertText);
                if (!entry.detail.empty())
                    item->setToolTip(entry.detail);
                model->appendRow(item);
            }
        }
    }
    if (completer->widget() != this)
        completer->setWidget(this);
    if (completer->completionPrefix() != prefix) {
        completer->setCompletionPrefix(prefix);
        completer->updateFiltering_();
    }
    completer->complete(cursorRect());
}

void KaCodeEditor::setCompleter(KaCompleter* completer) {
    // The old completer is disconnected before it is replaced, so its activations no longer insert
    // text here. Passing null leaves the editor without completion.
    if (KaCompleter* old = completer_.data(); old != nullptr && old != completer)
        KaObject::disconnect(old, this);
    completer_ = completer;
    if (completer == nullptr)
        return;
    completer->setWidget(this);
    // An activated entry replaces the identifier prefix before the cursor.
    KaObject::connect(completer, &KaCompleter::activated, this,
                      [this](const KaString& text) { applyCompletion_(text); });
}

// Being enabled and writable is enough here; unlike the editing keys, an activated entry does not
// need the editor to have the focus.
void KaCodeEditor::applyCompletion_(const KaString& text) {
    if (!editingKeysActive_() && !(getEnable() && !isReadOnly()))
        return;
    // The positions from before the edit are kept for emitEditorSignals_, which gets them once the
    // edit is done.
    const std::uint64_t cursor = cursorPosition(), anchor = selectionAnchor(), end = selectionEnd();
    KaString insert = text;
    if (KaCompleter* completer = completer_.data()) {
        if (auto* model = dynamic_cast<KaStandardItemModel*>(completer->model())) {
            // The signal brings only a text, so the matching row is searched for what to insert.
            // If several rows have the same label, the first one with a non-empty edit text wins.
            for (int row = 0; row < model->rowCount(); ++row) {
                KaStandardItem* item = model->item(row);
                if (item != nullptr && item->text() == text && !item->editText().empty()) {
                    insert = item->editText();
                    break;
                }
            }
        }
    }
    std::uint64_t start = std::min(cursor, pieceTable().length());
    // The word start is found again from the current caret by the same rule as in
    // refreshCompletionPopup_.
    while (start > 0 && isWordByte(pieceTable().charAt(start - 1)))
        --start;
    // Selecting the prefix lets the normal replacement remove it: with "pri" typed, those 3 bytes
    // are selected and then replaced by the whole entry.
    setEditPositions_(cursor, start, cursor);
    replaceSelectionWithText_(insert, NoMerge);
    ensureCursorVisibleForCode_();
    update();
    emitEditorSignals_(cursor, anchor, end);
}

// ---- Keys ----

bool KaCodeEditor::editingKeysActive_() const {
    return getEnable() && getFocus() && !isReadOnly();
}

// Common end of the keys this class handles itself. The three positions are those from before the
// edit, so callers must read them before they change anything.
void KaCodeEditor::finishEditingKey_(std::uint64_t cursor, std::uint64_t anchor, std::uint64_t end) {
    if (KaCompleter* completer = completer_.data())
        if (KaListView* popup = completer->popup(); popup != nullptr && popup->getVisible())
            popup->hide();
    ensureCursorVisibleForCode_();
    update();
    emitEditorSignals_(cursor, anchor, end);
}

// Lets the plain editor treat the key and then corrects the result for folding: the caret leaves
// hidden lines, is scrolled into view, and the popup follows the new prefix.
void KaCodeEditor::passKeyToBase_(KeyEvent* event, bool refreshCompletion, std::uint64_t cursor, std::uint64_t anchor,
                                  std::uint64_t end) {
    bool popupWasVisible = false;
    if (KaCompleter* completer = completer_.data())
        if (KaListView* popup = completer->popup(); popup != nullptr)
            popupWasVisible = popup->getVisible();
    // The base handler may lead to the destruction of this editor, so no member is used after the
    // call until this has been checked.
    const KaPointer<KaCodeEditor> self(this);
    KaPlainTextEdit::keyPressEvent(event);
    if (self.data() == nullptr)
        return;
    if (foldingEnabled_ && !wordWrap()) {
        const FoldMoveBias bias = event->key == kUp ? Up : event->key == kDown ? Down : Neutral;
        coerceCursorIntoVisibleContent_(bias, event->shift);
    }
    ensureCursorVisibleForCode_();
    // A popup that was open is refreshed even after a key that did not ask for it, so it narrows
    // or closes as the prefix changes.
    if (completer_.data() != nullptr && (refreshCompletion || popupWasVisible))
        refreshCompletionPopup_(false);
    // Refreshing may have run the completion provider, so the editor is checked once more.
    if (self.data() == nullptr)
        return;
    emitEditorSignals_(cursor, anchor, end);
}

// Routes a key in a fixed order: commands with Ctrl, then Alt, then plain keys, and on each of
// these routes the completer is asked first. Page keys come before the editing test because they
// change no text. A key handled here is accepted, and the rest goes through passKeyToBase_.
void KaCodeEditor::keyPressEvent(KeyEvent* event) {
    if (event == nullptr)
        return;
    // Read before the completer or any edit can move them; each route passes them on for the
    // signals.
    const std::uint64_t cursor = cursorPosition(), anchor = selectionAnchor(), end = selectionEnd();
    int c = event->text;
    // A key held with Alt is a command (a menu's letter), never text; AltGr is not Alt.
    if (c == 0 && !event->hasText && !event->alt) {
        char translated = 0;
        if (KaWidgetPlatformAdapter::translateCharacter(event->key, event->shift, event->key == kCapsLock, translated))
            c = static_cast<unsigned char>(translated);
    }
    // Editing keys act only on an editor that takes input; otherwise the plain editor
    // handles the key (navigation, selection and copy still work on a read-only view).
    const bool editing = editingKeysActive_();
    const KaPointer<KaCodeEditor> self(this);
    // True means that the key is used up, and also covers the case where handling it destroyed the
    // editor. Callers must return at once without touching members.
    const auto completerTakes = [&] {
        KaCompleter* completer = completer_.data();
        if (completer == nullptr || !editing || !completer->handleEditorKeyPress(event))
            return false;
        if (self.data() != nullptr) {
            emitEditorSignals_(cursor, anchor, end);
            update();
        }
        return true;
    };
    // A brace is indented automatically only when nothing but blanks precedes the caret and
    // nothing is selected. After other text, as in "x }", it goes through the base editor like any
    // other character.
    const auto closingBrace = [&](bool refreshOn) {
        const CursorInfo info = cursorInfo();
        bool blanksOnly = !hasSelection() && info.line >= 0 && info.line < lineCount_();
        if (blanksOnly) {
            const std::uint64_t start = pieceTable().lineStart(info.line);
            for (std::uint64_t at = start; at < std::min(cursorPosition(), pieceTable().length()); ++at)
                if (!isBlank(pieceTable().charAt(at))) {
                    blanksOnly = false;
                    break;
                }
        }
        if (blanksOnly && editing) {
            // Raised before the edit, since insertAutoIndentedClosingBrace_ calls textChanged()
            // before it returns.
            skipNextFoldRefresh_ = true;
            insertAutoIndentedClosingBrace_();
            finishEditingKey_(cursor, anchor, end);
            event->accept();
            return;
        }
        passKeyToBase_(event, refreshOn, cursor, anchor, end);
    };
    // Windows reports AltGr as Ctrl and Alt together. If such a key yields a character it is text
    // and falls through to the typing part below, so a closing brace typed with AltGr on a German
    // keyboard still gets its indent. Without a character the combination is a command.
    if ((event->ctrl && !event->alt) || (event->ctrl && event->alt && c == 0)) {
        if (completerTakes())
            return;
        // Ctrl+Space asks for completion explicitly. It is accepted even without a completer, so
        // it never reaches the base editor as a blank.
        if (event->key == 0x20 || c == ' ') {
            if (editing && completer_.data() != nullptr)
                refreshCompletionPopup_(true);
            event->accept();
            return;
        }
        // V is matched in both cases. On a read-only editor the test fails and the base editor
        // gets the key.
        if ((event->key == 0x56 || event->key == 0x76) && editing) {
            pasteFromClipboardForCode_();
            if (self.data() == nullptr)
                return;
            finishEditingKey_(cursor, anchor, end);
            event->accept();
            return;
        }
        if (c == '}' && editing)
            return closingBrace(false);
        return passKeyToBase_(event, false, cursor, anchor, end);
    }
    if (event->alt && !event->ctrl) {
        if (completerTakes())
            return;
        if (c == '}' && editing)
            return closingBrace(false);
        return passKeyToBase_(event, false, cursor, anchor, end);
    }
    if (completerTakes())
        return;
    // A page of the shown rows (collapsed regions count as their first line), on a
    // read-only view too.
    if ((event->key == kPageUp || event->key == kPageDown) && getEnable() && getFocus()) {
        moveByPageForCode_(event->key == kPageDown, event->shift);
        finishEditingKey_(cursor, anchor, end);
        event->accept();
        return;
    }
    // The routes below change text, so an editor that is disabled, unfocused or read-only leaves
    // here.
    if (!editing)
        return passKeyToBase_(event, false, cursor, anchor, end);
    const int key = event->key;
    if (key == kTab || key == kIsoLeftTab) {
        skipNextFoldRefresh_ = true;
        if (event->shift || key == kIsoLeftTab)
            outdentCursorLine_();
        else
            indentAtCursor_();
        finishEditingKey_(cursor, anchor, end);
        event->accept();
        return;
    }
    // Clearing bit 0x80 maps the keypad Enter, 0xFF8D, to 0xFF0D, so both Enter keys take this
    // path.
    if ((key & ~0x80) == kReturn) {
        insertIndentedNewLine_();
        finishEditingKey_(cursor, anchor, end);
        event->accept();
        return;
    }
    if (c == '}')
        return closingBrace(true);
    // Deleting changes the word before the caret, so completion is refreshed as it is after
    // typing.
    if (key == kBackSpace || key == kDelete)
        return passKeyToBase_(event, true, cursor, anchor, end);
    // Keys without text, control characters and DEL are no typed text and must not open
    // completion.
    if (c == 0 || c < 0x20 || c == 0x7F)
        return passKeyToBase_(event, false, cursor, anchor, end);
    // An opening brace adds to the fold structure, and typing over a selection may delete braces,
    // so in these cases the flag is not raised.
    if (c != '{' && !hasSelection())
        skipNextFoldRefresh_ = true;
    passKeyToBase_(event, true, cursor, anchor, end);
}

// Moves the view and the caret by the same number of shown rows, so the caret keeps its height on
// the screen except near the ends. With the view at row 100, 20 rows per page and the caret at row
// 110, Page Down gives 120 and 130.
void KaCodeEditor::moveByPageForCode_(bool down, bool shift) {
    const MetricsScope_ scope(*this);
    const ScrollLayout layout = computeScrollLayout_();
    const int page = rowsPerPage_(layout);
    const int rows = visibleLineCount_();
    const int first = std::clamp(firstVisibleRow(), 0, largestFirstRow_(layout));
    const CursorInfo info = cursorInfo();
    // A caret scrolled out of view moves from the view's nearest row, so the page turned
    // is the one on screen.
    const int caretRow = std::max(0, visibleRowForDocumentLine_(cursorDisplayLine_()));
    // With the view at row 100 and the caret far above at row 5, the move starts from row 100 and
    // Page Down ends at 120, not at 25.
    const long long from = std::clamp<long long>(caretRow, first, std::max<long long>(first, first + page - 1));
    const long long step = down ? page : -static_cast<long long>(page);
    const int row = static_cast<int>(std::clamp<long long>(from + step, 0, std::max(0, rows - 1)));
    setFirstVisibleRow(static_cast<int>(std::clamp<long long>(first + step, 0, largestFirstRow_(layout))));
    const int line = documentLineForVisibleRow_(row);
    const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(0, pieceTable().lineLength(line)));
    // The byte column is kept where the new line is long enough and cut to its end otherwise.
    const std::uint64_t column = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(0, info.column)), length);
    const std::uint64_t target = characterStart_(pieceTable().lineStart(line) + column);
    // Without Shift the anchor goes along and nothing stays selected. With Shift an existing
    // anchor is kept, or the old caret position becomes the anchor.
    const std::uint64_t anchor = !shift ? target : hasSelection() ? selectionAnchor() : cursorPosition();
    setEditPositions_(target, anchor, target);
}

// ---- Mouse ----

bool KaCodeEditor::isPointInVerticalScrollBar_(int x, int y) const {
    const KaScrollBar* bar = verticalScrollBar_.data();
    if (bar == nullptr || !bar->getVisible())
        return false;
    const KaRect g = bar->geometry();
    // The right and bottom edges are exclusive: a bar 10 wide at x 90 covers 90 to 99.
    return x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height;
}

bool KaCodeEditor::isPointInHorizontalScrollBar_(int x, int y) const {
    const KaScrollBar* bar = horizontalScrollBar_.data();
    if (bar == nullptr || !bar->getVisible())
        return false;
    const KaRect g = bar->geometry();
    return x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height;
}

// Puts back the scroll position the caller saved, because placing the caret may have scrolled the
// view and a click should not make the text jump. Both values are then clamped again to the
// current layout.
void KaCodeEditor::restoreViewportAfterMouseInteraction_(int row, int offset) {
    setFirstVisibleRow(row);
    horizontalOffset_ = offset;
    const ScrollLayout layout = computeScrollLayout_();
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, largestFirstRow_(layout)));
    // The inner maximum keeps the range valid when all lines fit: a longest line of 500 in a
    // viewport of 800 gives the limit 0 instead of -300.
    horizontalOffset_ = std::clamp(horizontalOffset_, 0, std::max(0, longestLineWidth_() - layout.viewportWidth));
    syncScrollBar_();
    update();
}

// Tests the targets from the most specific to the most general: fold marker, scroll bar, text.
// Only a press in the text moves the caret and starts a selection.
void KaCodeEditor::mousePressEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const std::uint64_t cursor = cursorPosition(), anchor = selectionAnchor(), end = selectionEnd();
    const int row = firstVisibleRow();
    const int offset = horizontalOffset_;
    if (KaCompleter* completer = completer_.data())
        if (KaListView* popup = completer->popup(); popup != nullptr && popup->getVisible())
            popup->hide();
    int markerLine = -1;
    if (event->button == 1 && isPointInFoldMarker_(event->x, event->y, &markerLine) && toggleFoldAtLine(markerLine)) {
        event->accept();
        emitEditorSignals_(cursor, anchor, end);
        return;
    }
    if (isPointInScrollBar_(event->x, event->y)) {
        stopAutoScroll_();
        emitEditorSignals_(cursor, anchor, end);
        return;
    }
    if (event->x >= 0 && event->x < width && event->y >= 0 && event->y < height) {
        if (getEnable())
            requestFocusOwnership_();
        updateCursorFromPosition(event->x, event->y);
        setMouseSelecting_(true);
        // Making the three positions equal drops the old selection and sets the anchor from which
        // mouseMoveEvent extends the new one.
        setEditPositions_(cursorPosition(), cursorPosition(), cursorPosition());
        ensureCursorVisible();
        event->accept();
        update();
    }
    restoreViewportAfterMouseInteraction_(row, offset);
    stopAutoScroll_();
    emitEditorSignals_(cursor, anchor, end);
}

void KaCodeEditor::stopAutoScroll_() {
    if (autoScrollTimer_->isActive())
        autoScrollTimer_->stop();
}

bool KaCodeEditor::isPointInScrollBar_(int x, int y) const {
    return isPointInVerticalScrollBar_(x, y) || isPointInHorizontalScrollBar_(x, y);
}

bool KaCodeEditor::isScrollBarDragged_() const {
    const auto dragged = [](const KaScrollBar* bar) {
        return bar != nullptr && bar->getVisible() && bar->isDragging();
    };
    return dragged(verticalScrollBar_.data()) || dragged(horizontalScrollBar_.data());
}

// Scrolls and extends the selection while the pointer is above or below the text. The result says
// whether anything moved, and autoScrollTick_ stops its timer on false.
bool KaCodeEditor::applySelectionAutoScrollForPoint_(const KaPoint& point) {
    const ScrollLayout layout = computeScrollLayout_();
    if (!isMouseSelecting_() || layout.viewportHeight <= 0)
        return false;
    const int lineHeight = std::max(1, lineHeightPx());
    const int before = firstVisibleRow();
    const std::uint64_t cursor = cursorPosition(), end = selectionEnd();
    long long row = before;
    // The step grows with the distance from the edge. With textY 0, a line height of 20 and a
    // viewport of 400, y = 400 moves 1 row, y = 445 moves 3 and y = -30 moves 2 rows up.
    if (point.y < layout.textY)
        row -= (static_cast<long long>(layout.textY) - point.y) / lineHeight + 1;
    else if (point.y >= static_cast<long long>(layout.textY) + layout.viewportHeight)
        row += (static_cast<long long>(point.y) - layout.textY - layout.viewportHeight + 1) / lineHeight + 1;
    else
        return false;
    setFirstVisibleRow(kaSaturateToInt(std::clamp<long long>(row, 0, largestFirstRow_(layout))));
    // The caret is placed after the scroll, so it is measured against the rows now shown; the
    // anchor stays where the drag began.
    updateCursorFromPosition(point.x, point.y);
    setEditPositions_(cursorPosition(), selectionAnchor(), cursorPosition());
    syncScrollBar_();
    const bool moved = firstVisibleRow() != before || cursorPosition() != cursor || selectionEnd() != end;
    if (moved)
        update();
    return moved;
}

void KaCodeEditor::autoScrollTick_() {
    const std::uint64_t cursor = cursorPosition(), anchor = selectionAnchor(), end = selectionEnd();
    // The last pointer position is used again, because a pointer held still outside the text sends
    // no further move events.
    if (isMouseSelecting_() && applySelectionAutoScrollForPoint_(lastMousePos_)) {
        emitEditorSignals_(cursor, anchor, end);
        return;
    }
    // Reached when the drag is over, the pointer is back inside, or the end of the document leaves
    // nothing to move.
    autoScrollTimer_->stop();
}

void KaCodeEditor::mouseMoveEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const std::uint64_t cursor = cursorPosition(), anchor = selectionAnchor(), end = selectionEnd();
    const int row = firstVisibleRow();
    const int offset = horizontalOffset_;
    const KaPointer<KaCodeEditor> self(this);
    // A dragged bar keeps the moves even when the pointer leaves it, so crossing the text does not
    // change the selection.
    if (isScrollBarDragged_() || isPointInScrollBar_(event->x, event->y)) {
        KaWidget::mouseMoveEvent(event);
        if (self.data() == nullptr)
            return;
        stopAutoScroll_();
        updateHoverToolTip_(event);
        emitEditorSignals_(cursor, anchor, end);
        return;
    }
    if (isMouseSelecting_()) {
        const std::uint64_t before = cursorPosition();
        updateCursorFromPosition(event->x, event->y);
        setEditPositions_(cursorPosition(), selectionAnchor(), cursorPosition());
        ensureCursorVisible();
        event->accept();
        if (cursorPosition() != before)
            update();
    }
    KaWidget::mouseMoveEvent(event);
    if (self.data() == nullptr)
        return;
    // Takes back any scrolling from ensureCursorVisible above. During a drag only
    // applySelectionAutoScrollForPoint_ scrolls, and only for a pointer beyond the upper or lower
    // edge.
    restoreViewportAfterMouseInteraction_(row, offset);
    // Stored for autoScrollTick_, which goes on scrolling from this point between moves.
    lastMousePos_ = {event->x, event->y};
    if (isMouseSelecting_()) {
        const bool moved = applySelectionAutoScrollForPoint_(lastMousePos_);
        const ScrollLayout layout = computeScrollLayout_();
        // Only leaving the text area upwards or downwards counts; a pointer beside it does not
        // start the timer.
        const bool outside =
            layout.viewportHeight >= 1 &&
            (event->y < layout.textY ||
             static_cast<long long>(event->y) >= static_cast<long long>(layout.textY) + layout.viewportHeight);
        if (outside) {
            if (!autoScrollTimer_->isActive())
                autoScrollTimer_->start();
        } else {
            stopAutoScroll_();
        }
        if (moved)
            event->accept();
    } else {
        stopAutoScroll_();
    }
    updateHoverToolTip_(event);
    emitEditorSignals_(cursor, anchor, end);
}

// The selection's scrolling past the edge stops with the drag that drove it.
void KaCodeEditor::disabledInHierarchy_() {
    KaPlainTextEdit::disabledInHierarchy_();
    stopAutoScroll_();
}

void KaCodeEditor::mouseReleaseEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const std::uint64_t cursor = cursorPosition(), anchor = selectionAnchor(), end = selectionEnd();
    const int row = firstVisibleRow();
    const int offset = horizontalOffset_;
    if (isScrollBarDragged_() || isPointInScrollBar_(event->x, event->y)) {
        stopAutoScroll_();
        emitEditorSignals_(cursor, anchor, end);
        return;
    }
    if (isMouseSelecting_()) {
        // With this state cleared, autoScrollTick_ can no longer extend the selection. The
        // selection itself stays as the moves left it.
        setMouseSelecting_(false);
        event->accept();
        update();
    }
    restoreViewportAfterMouseInteraction_(row, offset);
    stopAutoScroll_();
    emitEditorSignals_(cursor, anchor, end);
}

// Grows from the byte at the position in both directions over word bytes. In "foo bar" position 5
// gives 4 to 7, with the caret at the end. Away from a word the whole text is selected, and an
// empty text gives false.
bool KaCodeEditor::selectWordAt_(std::uint64_t position) {
    const std::uint64_t size = pieceTable().length();
    if (size == 0)
        return false;
    // A position at or past the end uses the last byte, so a double click behind the last word
    // still selects it.
    const std::uint64_t index = position < size ? position : size - 1;
    if (isWordByte(pieceTable().charAt(index))) {
        std::uint64_t start = index;
        while (start > 0 && isWordByte(pieceTable().charAt(start - 1)))
            --start;
        std::uint64_t stop = index;
        while (stop < size && isWordByte(pieceTable().charAt(stop)))
            ++stop;
        setEditPositions_(stop, start, stop);
    } else {
        setEditPositions_(size, 0, size);
    }
    return true;
}

// Places the caret like a single press but starts no drag, so moving on afterwards does not
// stretch the word.
void KaCodeEditor::mouseDoubleClickEvent(MouseEvent* event) {
    if (event == nullptr)
        return;
    const std::uint64_t cursor = cursorPosition(), anchor = selectionAnchor(), end = selectionEnd();
    const int row = firstVisibleRow();
    const int offset = horizontalOffset_;
    if (isPointInScrollBar_(event->x, event->y)) {
        stopAutoScroll_();
        emitEditorSignals_(cursor, anchor, end);
        return;
    }
    if (event->x >= 0 && event->x < width && event->y >= 0 && event->y < height) {
        if (getEnable())
            requestFocusOwnership_();
        updateCursorFromPosition(event->x, event->y);
        // The word is the one under the pointer, even past the middle of its last character.
        selectWordAt_(positionAtPoint_(event->x, event->y, false));
        ensureCursorVisible();
        event->accept();
        update();
    }
    restoreViewportAfterMouseInteraction_(row, offset);
    stopAutoScroll_();
    emitEditorSignals_(cursor, anchor, end);
}

void KaCodeEditor::wheelEvent(WheelEvent* event) {
    if (event == nullptr)
        return;
    // Events outside the editor or without a delta are left to the base class.
    if (event->x < 0 || event->x >= width || event->y < 0 || event->y >= height || event->delta == 0) {
        KaPlainTextEdit::wheelEvent(event);
        return;
    }
    // A delta of 120 is one notch: 240 gives 2 steps. Smaller deltas, as from a touchpad, still
    // count as one step in their direction, so 30 gives 1 and -30 gives -1.
    const int steps = std::abs(event->delta) >= 120 ? event->delta / 120 : (event->delta > 0 ? 1 : -1);
    const ScrollLayout layout = computeScrollLayout_();
    if (event->horizontal()) {
        const int largest = longestLineWidth_() - layout.viewportWidth;
        // When the longest line fits there is nothing to scroll sideways, and the base class gets
        // the event.
        if (largest < 1) {
            KaPlainTextEdit::wheelEvent(event);
            return;
        }
        // A step is three characters wide but at least 16 pixels. At a character width of 8, two
        // steps take an offset of 100 to 52.
        const long long stepWidth = std::max(16, 3 * charWidth_);
        horizontalOffset_ = kaSaturateToInt(std::clamp<long long>(horizontalOffset_ - steps * stepWidth, 0, largest));
    } else {
        const int largestRow = largestFirstRow_(layout);
        const long long row = std::clamp(firstVisibleRow(), 0, largestRow);
        // A positive delta scrolls towards the top, one row per step: 2 steps from row 10 lead to
        // row 8. The caret stays where it is and may leave the view.
        setFirstVisibleRow(kaSaturateToInt(std::clamp<long long>(row - steps, 0, largestRow)));
        ensureVisibleDeferredHighlight_();
        startHighlightTimerIfIdle_();
    }
    syncScrollBar_();
    event->accept();
    update();
}

// ---- Hover tips ----

void KaCodeEditor::updateHoverToolTip_(MouseEvent* event) {
    const int before = hoveredFoldLine_;
    // Repaints only when the hovered marker changes, as this runs on each mouse move.
    const auto setHovered = [&](int line) {
        hoveredFoldLine_ = line;
        if (hoveredFoldLine_ != before)
            update();
    };
    if (event == nullptr) {
        setHovered(-1);
        setToolTips(KaString());
        return;
    }
    int markerLine = -1;
    // The marker goes first, because it lies in the gutter outside the text area, where the test
    // below would clear the tip.
    if (isPointInFoldMarker_(event->x, event->y, &markerLine)) {
        setHovered(markerLine);
        const int index = foldRegionIndexForStartLine_(markerLine);
        setToolTips(index >= 0 ? foldRegionPreviewText_(foldRegions_[static_cast<std::size_t>(index)]) : KaString());
        return;
    }
    setHovered(-1);
    const ScrollLayout layout = computeScrollLayout_();
    const long long x = event->x;
    const long long y = event->y;
    KaTextDocument* document = textDocument_.data();
    if (document == nullptr || x < layout.textX || x > static_cast<long long>(layout.textX) + layout.viewportWidth ||
        y < layout.textY || y > static_cast<long long>(layout.textY) + layout.viewportHeight) {
        setToolTips(KaString());
        return;
    }
    const int lineHeight = std::max(1, lineHeightPx());
    long long py = y;
    // The test above still accepts the bottom edge itself, one pixel past the last one in the
    // viewport. With textY 0 and a height of 400, y = 400 is pulled back to 399 and stays on the
    // last shown row.
    if (layout.viewportHeight > 0)
        py = std::min<long long>(py, static_cast<long long>(layout.textY) + layout.viewportHeight - 1);
    // The division gives a row on the screen; the next step maps it to a document line, so the tip
    // is also right below a collapsed region.
    const long long row =
        std::clamp<long long>((py - layout.textY) / lineHeight + firstVisibleRow(), 0, visibleLineCount_() - 1);
    const int line = documentLineForVisibleRow_(static_cast<int>(row));
    // The horizontal offset is added to turn the position on screen into one within the whole
    // line.
    const auto index = static_cast<long long>(columnAtX_(line, x - layout.textX + horizontalOffset_, false));
    // Absolute positions equal piece-table offsets while the document is mirrored.
    const long long position = static_cast<long long>(pieceTable().lineStart(line)) + std::max(0LL, index);
    KaString tip;
    for (const KaTextDiagnostic& diagnostic : diagnostics_) {
        const long long start = diagnostic.start;
        const long long stop = start + std::max(0, diagnostic.length);
        // The end is exclusive: start 10 with length 3 covers 10 to 12, and a length of zero or
        // less covers nothing. Where diagnostics overlap, the first in the list supplies the tip.
        if (position >= start && position < stop) {
            tip = diagnostic.message;
            break;
        }
    }
    setToolTips(tip);
}
