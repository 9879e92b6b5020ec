#include "console/NeritVpnConsoleLogView.h"

#include "gui/text/KaCodeEditor.h"
#include "gui/text/KaPieceTable.h"
#include "gui/text/KaTextCursor.h"
#include "gui/text/KaTextDocument.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

int blockCountOf_(const KaTextDocument* document) {
    return document ? std::clamp<long long>(document->blockCount(), 0, INT_MAX) : 0;
}

void trimOldest_(KaTextDocument* document) {
    const int count = blockCountOf_(document);
    if (count <= kNeritVpnLogTrimAbove)
        return;
    KaTextCursor cursor(document);
    cursor.setPosition(0);
    cursor.movePosition(KaTextCursor::Down, KaTextCursor::KeepAnchor, count - kNeritVpnLogKeptLines);
    cursor.movePosition(KaTextCursor::StartOfBlock, KaTextCursor::KeepAnchor);
    if (cursor.hasSelection())
        document->removeText(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
}

} // namespace

void neritVpnConsoleApplyLogViewSettings(KaCodeEditor* editor) {
    if (editor == nullptr)
        return;
    editor->setReadOnly(true);
    editor->setLineNumbersVisible(true);
    editor->setWordWrap(false);
    editor->setFoldingEnabled(false);
    KaCodeEditor::Theme theme;
    theme.background = {11, 24, 31};
    theme.border = {47, 72, 82};
    theme.accent = {220, 154, 84};
    theme.text = {223, 231, 233};
    theme.disabledText = {115, 126, 130};
    theme.gutterBackground = {11, 24, 31};
    theme.lineNumber = {124, 141, 147};
    theme.currentLineNumber = {232, 238, 239};
    theme.gutterSeparator = {38, 56, 63};
    theme.currentLineBackground = {17, 33, 42};
    theme.selectionBackground = {51, 76, 88};
    theme.placeholderText = {114, 132, 138};
    theme.errorUnderline = {203, 102, 102};
    theme.warningUnderline = {212, 168, 93};
    theme.infoUnderline = {94, 156, 194};
    theme.scrollBarTrack = {11, 24, 31};
    theme.scrollBarThumb = {60, 87, 97};
    theme.scrollBarThumbActive = {86, 118, 130};
    theme.borderRadius = 12;
    theme.scrollBarWidth = 14;
    editor->setTheme(theme);
}

void neritVpnConsoleAppendLog(KaCodeEditor* editor, const KaString& line) {
    if (editor == nullptr)
        return;
    KaTextDocument* document = editor->document();
    // Decided before anything changes: a reader scrolled up keeps the place, even a page
    // or a few wheel notches up; a view at its end, however tall, follows the end.
    const int before = blockCountOf_(document);
    const bool pinned = document == nullptr || before <= 1 || editor->lastRowInView();
    editor->appendPlainText(line);
    trimOldest_(document);
    if (!pinned)
        return;
    const std::uint64_t caret = editor->cursorPosition();
    const std::uint64_t anchor = editor->selectionAnchor();
    const std::uint64_t end = editor->selectionEnd();
    // The caret goes to the start of the newest line: the view follows the end downwards
    // but shows every line from its start, however long the line before it was.
    const KaPieceTable& text = editor->pieceTable();
    editor->setCursorPosition(
        text.lineStart(static_cast<int>(std::clamp<std::int64_t>(text.lineCount() - 1, 0, INT_MAX))));
    editor->ensureCursorVisibleForCode_();
    editor->update();
    editor->emitEditorSignals_(caret, anchor, end);
}
