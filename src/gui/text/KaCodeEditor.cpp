// Construction, the document mirror (edit hooks, whole-text setters, the pull of the
// document's own changes), the text change reaction, the theme and the signals.
#include "gui/text/KaCodeEditor.h"

#include "core/runtime/KaTimer.h"
#include "core/types/KaDebugMessage.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/text/KaSyntaxHighlighter.h"
#include "gui/text/KaTextDocument.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace {

// Category under which this editor's log messages are filed.
constexpr const char* kCategory = "ka.gui.text.codeeditor";
constexpr std::uint64_t kLargeBytes = 16384;
constexpr std::int64_t kLargeBreaks = 128;
// Transparent, borderless sheet a bar carries only until applyThemeStyle_ gives it the themed one.
constexpr const char* kBarBaseSheet = "KaScrollBar { background-color: rgba(0,0,0,0); border-width: 0px; }";

std::int64_t countBreaks(const KaString& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// Both limits must be met: a single line of 20000 bytes is not large, nor are 200 lines of 10
// bytes. The size is tested first, so a short text is never scanned for breaks.
bool isLargeText(const KaString& text) {
    return text.size() >= kLargeBytes && countBreaks(text) >= kLargeBreaks;
}

KaString number(long long value) {
    return KaString(std::to_string(value));
}

} // namespace

KaCodeEditor::KaCodeEditor(KaWidget* parent) : KaPlainTextEdit(parent) {
    if (wordWrap())
        setWordWrap(false);
    KaFont font;
    font.family = U"Consolas";
    font.pointSize = 10;
    font.weight = 500;
    setFont(font);
    setTheme(theme_);

    // The document belongs to the editor as its child, yet textDocument_ is a KaPointer and is
    // tested for null before use, because the document can be gone while the editor lives;
    // setPlainText then makes a new one.
    auto* document = new KaTextDocument(this);
    document->setDefaultFont(getFont());
    textDocument_ = document;
    KaObject::connect(document, &KaTextDocument::contentsChanged, this, [this] { pullFromDocument_(); });
    KaObject::connect(document, &KaTextDocument::blockCountChanged, this, [this] { onBlockCountChanged_(); });

    foldRefreshTimer_ = new KaTimer(this, 250);
    foldRefreshTimer_->setSingleShot(true);
    // A fired single-shot timer still reads active until stopped: stop it so later
    // changes can start it again.
    KaObject::connect(foldRefreshTimer_, &KaTimer::timeout, this, [this] {
        foldRefreshTimer_->stop();
        refreshFolding_();
        update();
    });
    // Connected only after foldRefreshTimer_ exists, because onTextChanged_ uses that timer
    // without a null test.
    KaObject::connect(this, &KaPlainTextEdit::textChanged, this, [this] { onTextChanged_(); });
    refreshFolding_();

    // Both bars start hidden with a placeholder range of 0 to 100. They refuse focus, so clicking
    // one leaves the keyboard with the editor.
    const auto makeBar = [this](int orientation, int w, int h, int singleStep) {
        auto* bar = new KaScrollBar(orientation, this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setPageStep(10);
        bar->setSingleStep(singleStep);
        bar->resize(w, h);
        bar->setCursor(CursorType::Hand);
        bar->setFocusPolicy(FocusPolicyEnum::NoFocus);
        bar->setStyleSheet(kBarBaseSheet);
        bar->setVisible(false);
        return bar;
    };
    KaScrollBar* vertical = makeBar(1, 14, 180, 1);
    verticalScrollBar_ = vertical;
    applyThemeStyle_();
    // The bar's value is the first visible row. While syncingScrollBars_ is set, a value change
    // comes from the editor itself and must not be taken as a scroll by the user. After a real
    // scroll the newly shown rows may still wait for colour, so they are handled first and the
    // timer is started for the rest.
    KaObject::connect(vertical, &KaScrollBar::valueChanged, this, [this](int value) {
        if (syncingScrollBars_)
            return;
        setFirstVisibleRow(value);
        ensureVisibleDeferredHighlight_();
        startHighlightTimerIfIdle_();
        update();
    });
    KaScrollBar* horizontal = makeBar(0, 180, 14, 8);
    horizontalScrollBar_ = horizontal;
    KaObject::connect(horizontal, &KaScrollBar::valueChanged, this, [this](int value) {
        if (syncingScrollBars_)
            return;
        horizontalOffset_ = std::max(0, value);
        update();
    });
    applyThemeStyle_();

    // Unlike the other two timers this one is not made single-shot: it keeps ticking every 30 ms
    // until it is stopped.
    autoScrollTimer_ = new KaTimer(this, 30);
    KaObject::connect(autoScrollTimer_, &KaTimer::timeout, this, [this] { autoScrollTick_(); });
    highlightTimer_ = new KaTimer(this, 15);
    highlightTimer_->setSingleShot(true);
    // Stopped before the slice runs, because startHighlightTimerIfIdle_ does nothing while the
    // timer still reads active, and the next slice would then never be started.
    KaObject::connect(highlightTimer_, &KaTimer::timeout, this, [this] {
        highlightTimer_->stop();
        runHighlightSlice_();
    });
    KaObject::connect(this, &KaWidget::VisibleChanged, this,
                      [this](const bool& visible) { onVisibleChanged_(visible); });
    KaObject::connect(this, &KaWidget::FontChanged, this, [this](const KaFont&) { onFontChangedForCode_(); });
    syncScrollBar_();
}

KaCodeEditor::~KaCodeEditor() {
    // The timers die with the editor as its children; stop them first so no slice runs
    // against a half-destroyed editor.
    for (KaTimer* timer : {foldRefreshTimer_, highlightTimer_, autoScrollTimer_})
        if (timer != nullptr)
            timer->stop();
    // The highlighter may outlive the editor, so its connection to the editor is cut and the block
    // limit set on this editor's behalf goes back to 0.
    if (KaSyntaxHighlighter* highlighter = syntaxHighlighter_.data()) {
        KaObject::disconnect(highlighter, this);
        highlighter->setChangePassBlockLimit(0);
    }
}

// ---- Public operations ----

void KaCodeEditor::setSyntaxHighlighter(KaSyntaxHighlighter* highlighter) {
    KaSyntaxHighlighter* old = syntaxHighlighter_.data();
    if (highlighter == old)
        return;
    if (old != nullptr) {
        KaObject::disconnect(old, this);
        old->setChangePassBlockLimit(0);
        // A replaced highlighter stops colouring this editor's document.
        if (old->document() != nullptr && old->document() == textDocument_.data())
            old->setDocument(nullptr);
    }
    // Stored before setDocument runs, because attaching may call out to code that replaces or
    // deletes the highlighter. The test after it connects the signal only if this highlighter is
    // still the current one. The change pass limit is updated before the attach, so that it
    // already holds for the first pass.
    syntaxHighlighter_ = highlighter;
    if (highlighter != nullptr) {
        updateChangePassLimit_();
        highlighter->setDocument(textDocument_.data());
        if (syntaxHighlighter_.data() == highlighter)
            KaObject::connect(highlighter, &KaSyntaxHighlighter::formattingChanged, this, [this] { update(); });
    }
    update();
}

void KaCodeEditor::setLineNumbersVisible(bool visible) {
    if (lineNumbersVisible_ == visible)
        return;
    // Hiding or showing the numbers changes the whole view, so the request covers the full widget
    // rectangle, with a dy of 0 since nothing scrolled.
    lineNumbersVisible_ = visible;
    updateRequest({0, 0, width, height}, 0);
    update();
}

void KaCodeEditor::setFoldingEnabled(bool enabled) {
    if (foldingEnabled_ == enabled)
        return;
    foldingEnabled_ = enabled;
    refreshFolding_();
    updateRequest({0, 0, width, height}, 0);
    update();
}

void KaCodeEditor::setHighlightCurrentLine(bool on) {
    if (highlightCurrentLine_ == on)
        return;
    highlightCurrentLine_ = on;
    update();
}

// The theme also holds sizes, such as the border radius and the scroll bar width, so the bars are
// laid out and synchronised again and not merely repainted.
void KaCodeEditor::setTheme(const Theme& theme) {
    theme_ = theme;
    setFocusedBorderColor(theme_.accent);
    applyThemeStyle_();
    layoutScrollBar_();
    syncScrollBar_();
    update();
}

void KaCodeEditor::setDiagnostics(const KaList<KaTextDiagnostic>& diagnostics) {
    diagnostics_ = diagnostics;
    update();
}

void KaCodeEditor::setExtraSelections(const KaList<KaTextExtraSelection>& selections) {
    extraSelections_ = selections;
    update();
}

// ---- Theme ----

KaString KaCodeEditor::cssColor_(const KaColor& colour) {
    return KaString("rgb(") + number(colour.red) + ", " + number(colour.green) + ", " + number(colour.blue) + ")";
}

void KaCodeEditor::applyThemeStyle_() {
    setStyleSheet(KaString("KaCodeEditor {") + " background-color: " + cssColor_(theme_.background) + ";" +
                  " border-color: " + cssColor_(theme_.border) + ";" + " border-width: 1px;" +
                  " border-radius: " + number(theme_.borderRadius) + "px;" + " padding: 10px 12px 10px 12px;" +
                  " color: " + cssColor_(theme_.text) + ";" + "}");
    // The constructor sets the theme before any bar exists and calls this again after making each
    // one, so one or both bars may be missing here.
    if (verticalScrollBar_.data() == nullptr && horizontalScrollBar_.data() == nullptr)
        return;
    // The track colour also serves for the bar's border and for the disabled thumb, so the thumb
    // of a disabled bar blends into its track. Hovered and pressed thumbs share the active colour.
    const KaString track = cssColor_(theme_.scrollBarTrack);
    const KaString thumb = cssColor_(theme_.scrollBarThumb);
    const KaString active = cssColor_(theme_.scrollBarThumbActive);
    const KaString sheet = KaString("KaScrollBar {") + " background-color: " + track + ";" + " border-color: " + track +
                           ";" + " background-color-disabled: " + track + ";" + " border-color-disabled: " + track +
                           ";" + " border-width: 0px;" + " border-radius: 6px;" + " padding: 3px;" +
                           " thumb-color: " + thumb + ";" + " thumb-border-color: " + thumb + ";" +
                           " thumb-color-hover: " + active + ";" + " thumb-border-color-hover: " + active + ";" +
                           " thumb-color-pressed: " + active + ";" + " thumb-border-color-pressed: " + active + ";" +
                           " thumb-color-disabled: " + track + ";" + " thumb-border-color-disabled: " + track + ";" +
                           " thumb-radius: 5px;" + " thumb-min-length: 30px;" + "}";
    for (KaScrollBar* bar : {verticalScrollBar_.data(), horizontalScrollBar_.data()})
        if (bar != nullptr)
            bar->setStyleSheet(sheet);
}

// The arguments are the positions from before an operation; each signal goes out only if the
// current ones differ. A slot of the first signal may delete the editor, so liveness is checked
// against the serial read beforehand, and no member is touched until that check has passed.
void KaCodeEditor::emitEditorSignals_(std::uint64_t cursor, std::uint64_t anchor, std::uint64_t end) {
    const std::uint64_t serial = this->serial();
    if (cursorPosition() != cursor)
        cursorPositionChanged();
    if (!isLive(this, serial))
        return;
    if (selectionAnchor() != anchor || selectionEnd() != end)
        selectionChanged();
}

// ---- Line length bookkeeping ----

int KaCodeEditor::lineCount_() const {
    // Clamped to at least 1, so callers can rely on a first line even in an empty text, and to
    // INT_MAX because lines are int in the rest of the editor.
    return static_cast<int>(std::clamp<std::int64_t>(pieceTable().lineCount(), 1, INT_MAX));
}

// Must run before the edit: it takes out the lengths the piece table reports now, and after the
// edit those old values can no longer be read. Cached line texts are dropped even when the lengths
// are not being tracked.
void KaCodeEditor::forgetLineLengths_(int first, int count) {
    lineGeometry_.forgetTexts();
    if (!lineLengthsValid_)
        return;
    for (int i = 0; i < count; ++i)
        lineLengths_.remove(pieceTable().lineLength(first + i));
}

void KaCodeEditor::learnLineLengths_(int first, int count) {
    if (!lineLengthsValid_)
        return;
    for (int i = 0; i < count; ++i)
        lineLengths_.add(pieceTable().lineLength(first + i));
    maxLineWidthDirty_ = true;
}

// Needed after a whole-text replacement, which only clears lineLengthsValid_ and does no counting
// itself. From here on single edits keep the lengths current through forgetLineLengths_ and
// learnLineLengths_.
void KaCodeEditor::rebuildLineLengths_() {
    lineGeometry_.forgetTexts();
    lineLengths_.clear();
    pieceTable().forEachLineLength([this](std::int64_t length) { lineLengths_.add(length); });
    lineLengthsValid_ = true;
    maxLineWidthDirty_ = true;
}

// ---- Document mirror ----

void KaCodeEditor::resendAfterMissingBlock_() {
    KA_LOG_WARNING(kCategory) << "Code editor document out of step with its text; sending the whole text again";
    pushWholeText_(false);
}

bool KaCodeEditor::hasDeferredWork_() const {
    const KaSyntaxHighlighter* highlighter = syntaxHighlighter_.data();
    return highlighter != nullptr && highlighter->hasDeferredStart();
}

void KaCodeEditor::startHighlightTimerIfIdle_() {
    // A timer already running is left alone, since starting it again would put off the pending
    // slice. A hidden editor starts nothing; onVisibleChanged_ picks the work up when it is shown.
    if (highlightTimer_ != nullptr && hasDeferredWork_() && isVisibleInHierarchy() && !highlightTimer_->isActive())
        highlightTimer_->start(15);
}

// Replaces the document's text with the editor's whole text; a large text leaves the
// highlighter deferred work for the slices instead of a whole-document pass.
void KaCodeEditor::pushWholeText_(bool allowDeferral) {
    KaTextDocument* document = textDocument_.data();
    if (document == nullptr)
        return;
    const KaString text = pieceTable().toPlainText();
    // Held through a KaPointer because setPlainText sends signals whose slots may delete the
    // highlighter. The deferral switched on here is switched off again only if it still exists.
    KaPointer<KaSyntaxHighlighter> highlighter = syntaxHighlighter_;
    const bool large = allowDeferral && highlighter.data() != nullptr && isLargeText(text);
    if (large)
        highlighter.data()->setDeferRehighlight(true);
    // The flag makes pullFromDocument_ ignore the contentsChanged that this call causes; otherwise
    // the editor would reload its own text from the document.
    pushingToDocument_ = true;
    document->setPlainText(text);
    pushingToDocument_ = false;
    if (large && highlighter.data() != nullptr)
        highlighter.data()->setDeferRehighlight(false);
    if (textDocument_.data() != nullptr)
        textDocument_.data()->setModified(true);
    if (large) {
        // The rows on screen come first, then the rest is scheduled in slices.
        ensureVisibleDeferredHighlight_();
        scheduleDeferredHighlightWork_();
    }
}

// Inserts a text holding line breaks into the blocks as one batched change: pieces go
// into the current block, each line break splits it. False when the document lacks a
// block it needs (nothing was changed then).
bool KaCodeEditor::insertLinesIntoDocument_(std::uint64_t, int line, std::uint64_t column, const KaString& text) {
    KaTextDocument* document = textDocument_.data();
    // Checked before the batch opens, so a mismatch found here leaves the document untouched.
    if (line < 0 || line >= document->blockCount() ||
        static_cast<std::int64_t>(column) > document->block(line).length())
        return false;
    std::int32_t block = line;
    std::int32_t at = static_cast<std::int32_t>(column);
    const KaTextCharFormat format;
    document->openBatch();
    try {
        std::size_t from = 0;
        // Inserting "b\ncd" at column 1 of a block "aX" first gives "abX", then splits at column 2
        // into "ab" and "X", then puts "cd" at column 0 of the new block: "ab", "cdX". With a
        // trailing break the last round finds nothing to insert and leaves through the break.
        while (from <= text.size()) {
            const std::size_t lf = text.find('\n', from);
            const std::size_t end = lf == std::string::npos ? text.size() : lf;
            if (end > from) {
                document->insertTextInBlock(block, at, text.substr(from, end - from), format);
                at = static_cast<std::int32_t>(
                    std::min<std::int64_t>(INT_MAX, static_cast<std::int64_t>(at) + (end - from)));
            }
            if (lf == std::string::npos)
                break;
            document->splitBlock(block, at);
            ++block;
            at = 0;
            from = lf + 1;
        }
    } catch (const std::out_of_range&) {
        // The batch is closed on this path too, so that openBatch and closeBatch stay paired. Both
        // callers answer false by sending the whole text.
        document->closeBatch();
        return false;
    }
    document->closeBatch();
    return true;
}

void KaCodeEditor::insertTextAt(std::uint64_t position, const KaString& text) {
    // A position past the end appends, and one inside a multi-byte character moves back to its
    // start, so that no character is split.
    const std::uint64_t at = characterStart_(std::min(position, pieceTable().length()));
    KaTextDocument* document = textDocument_.data();
    // An empty insertion changes no text but still marks the document modified, unless the
    // document itself is the source of the change.
    if (text.empty()) {
        if (document != nullptr && !pullingFromDocument_)
            document->setModified(true);
        return;
    }
    const int line = pieceTable().lineForOffset(at);
    const std::uint64_t column = at - pieceTable().lineStart(line);
    const std::int64_t breaks = countBreaks(text);
    forgetLineLengths_(line, 1);
    KaPlainTextEdit::insertTextAt(at, text);
    learnLineLengths_(line, static_cast<int>(std::min<std::int64_t>(breaks + 1, INT_MAX)));
    if (document == nullptr || pullingFromDocument_)
        return;
    // Document positions are 32-bit while the piece table's are 64-bit; beyond INT_MAX only a
    // whole-text push can express the change.
    const bool fits = column <= static_cast<std::uint64_t>(INT_MAX) && at <= static_cast<std::uint64_t>(INT_MAX);
    if (!fits) {
        pushWholeText_(true);
    } else if (breaks == 0) {
        // The piece table already holds the edit but the document does not, so line and column,
        // taken before the edit, still address the same place there. A missing block or too short
        // a line shows that the two have drifted apart.
        if (line < document->blockCount() && static_cast<std::int64_t>(column) <= document->block(line).length()) {
            pushingToDocument_ = true;
            document->insertTextInBlock(line, static_cast<std::int32_t>(column), text, KaTextCharFormat());
            pushingToDocument_ = false;
        } else {
            resendAfterMissingBlock_();
        }
    } else if (text.size() > kLargeBytes - 1 && breaks >= kLargeBreaks) {
        pushWholeText_(true);
    } else {
        pushingToDocument_ = true;
        const bool done = insertLinesIntoDocument_(at, line, column, text);
        pushingToDocument_ = false;
        if (!done)
            resendAfterMissingBlock_();
    }
    // Read again from the pointer rather than through the local variable, since slots run by the
    // edit may have deleted the document.
    if (textDocument_.data() != nullptr)
        textDocument_.data()->setModified(true);
}

void KaCodeEditor::eraseTextAt(std::uint64_t position, std::uint64_t count) {
    const std::uint64_t size = pieceTable().length();
    if (count == 0 || position >= size)
        return;
    const std::uint64_t at = characterStart_(position);
    // If the position was moved back to a character's start, the count grows by the same distance,
    // so the end stays put: position 11 with count 3 inside a character starting at 10 becomes 10
    // with count 4. The result is then cut at the end of the text.
    count = std::min(count + (position - at), size - at);
    const int first = pieceTable().lineForOffset(at);
    const int last = pieceTable().lineForOffset(at + count);
    const std::uint64_t column = at - pieceTable().lineStart(first);
    // Every line the range touches is forgotten, but only one is learned afterwards, because the
    // erase joins them all into the first.
    forgetLineLengths_(first, last - first + 1);
    KaPlainTextEdit::eraseTextAt(at, count);
    learnLineLengths_(first, 1);
    KaTextDocument* document = textDocument_.data();
    if (document == nullptr || pullingFromDocument_)
        return;
    const bool fits = at + count <= static_cast<std::uint64_t>(INT_MAX);
    // A long removal across lines is sent as a whole text, which can defer colouring. One within a
    // single line stays a block edit whatever its length.
    if (!fits || (last > first && count > kLargeBytes - 1)) {
        pushWholeText_(true);
    } else if (last > first) {
        pushingToDocument_ = true;
        document->removeText(static_cast<std::int32_t>(at), static_cast<std::int32_t>(count));
        pushingToDocument_ = false;
    } else if (first < document->blockCount() &&
               static_cast<std::int64_t>(column + count) <= document->block(first).length()) {
        pushingToDocument_ = true;
        document->removeTextInBlock(first, static_cast<std::int32_t>(column), static_cast<std::int32_t>(count));
        pushingToDocument_ = false;
    } else {
        resendAfterMissingBlock_();
    }
    if (textDocument_.data() != nullptr)
        textDocument_.data()->setModified(true);
}

void KaCodeEditor::attachHighlighterToDocument_() {
    KaSyntaxHighlighter* highlighter = syntaxHighlighter_.data();
    // Attaches only when the documents differ, as after setPlainText has made a new one, since
    // setting the same document again would be needless work.
    if (highlighter != nullptr && highlighter->document() != textDocument_.data())
        highlighter->setDocument(textDocument_.data());
}

void KaCodeEditor::setPlainText(const KaString& text) {
    if (textDocument_.data() == nullptr) {
        auto* document = new KaTextDocument(this);
        document->setDefaultFont(getFont());
        textDocument_ = document;
        // Connected like the first one, so trims through it still reach the editor.
        KaObject::connect(document, &KaTextDocument::contentsChanged, this, [this] { pullFromDocument_(); });
        KaObject::connect(document, &KaTextDocument::blockCountChanged, this, [this] { onBlockCountChanged_(); });
    }
    // The text is coming from the document, so only the piece table is updated; writing it back
    // would start the change over again.
    if (pullingFromDocument_) {
        lineLengthsValid_ = false;
        lineGeometry_.forgetTexts();
        KaPlainTextEdit::setPlainText(text);
        return;
    }
    attachHighlighterToDocument_();
    KaPointer<KaSyntaxHighlighter> highlighter = syntaxHighlighter_;
    const bool large = highlighter.data() != nullptr && isLargeText(text);
    if (large)
        highlighter.data()->setDeferRehighlight(true);
    pushingToDocument_ = true;
    textDocument_.data()->setPlainText(text);
    pushingToDocument_ = false;
    if (large && highlighter.data() != nullptr)
        highlighter.data()->setDeferRehighlight(false);
    // Comparing sizes first avoids building the whole text when they differ. If the text is equal
    // the base setter is skipped and the piece table stays as it is. The lengths are invalidated
    // before the setter runs, because its change signal leads to code that measures lines.
    if (!(text.size() == pieceTable().length() && text == pieceTable().toPlainText())) {
        lineLengthsValid_ = false;
        lineGeometry_.forgetTexts();
        KaPlainTextEdit::setPlainText(text);
    }
    syncScrollBar_();
    if (large) {
        ensureVisibleDeferredHighlight_();
        startHighlightTimerIfIdle_();
    }
}

void KaCodeEditor::appendPlainText(const KaString& text) {
    const std::uint64_t size = pieceTable().length();
    KaString added;
    // Appended text starts on a line of its own: "x" after "a" is added as "\nx", after "a\n" or
    // in an empty editor as "x". An empty text after "a" still adds the break.
    if (size > 0 && pieceTable().charAt(size - 1) != '\n')
        added = "\n";
    added += text;
    if (added.empty())
        return;
    KaTextDocument* document = textDocument_.data();
    const int line = pieceTable().lineForOffset(size);
    const std::uint64_t column = size - pieceTable().lineStart(line);
    const std::int64_t breaks = countBreaks(added);
    forgetLineLengths_(line, 1);
    // Calls the base version directly, because this class's own insertTextAt would also write to
    // the document, which is done separately below.
    KaPlainTextEdit::insertTextAt(size, added);
    learnLineLengths_(line, static_cast<int>(std::min<std::int64_t>(breaks + 1, INT_MAX)));
    if (document != nullptr && !pullingFromDocument_) {
        // New blocks go in as one batched change, never as a whole-document replacement;
        // a large append is coloured in slices like a large load.
        KaPointer<KaSyntaxHighlighter> highlighter = syntaxHighlighter_;
        const bool large = highlighter.data() != nullptr && isLargeText(added);
        if (large)
            highlighter.data()->setDeferRehighlight(true);
        bool done = false;
        pushingToDocument_ = true;
        // If the end would pass INT_MAX nothing is tried, done stays false and the whole text is
        // sent.
        if (size + added.size() <= static_cast<std::uint64_t>(INT_MAX)) {
            if (breaks == 0 && line < document->blockCount() &&
                static_cast<std::int64_t>(column) <= document->block(line).length()) {
                document->insertTextInBlock(line, static_cast<std::int32_t>(column), added, KaTextCharFormat());
                done = true;
            } else if (breaks > 0) {
                done = insertLinesIntoDocument_(size, line, column, added);
            }
        }
        pushingToDocument_ = false;
        if (large && highlighter.data() != nullptr)
            highlighter.data()->setDeferRehighlight(false);
        if (!done)
            resendAfterMissingBlock_();
        if (textDocument_.data() != nullptr)
            textDocument_.data()->setModified(true);
        if (large)
            ensureVisibleDeferredHighlight_();
    }
    // The caret keeps its place instead of following the new text, and any selection collapses
    // onto it. The signal comes after the positions and visual lines are settled, so its slots,
    // onTextChanged_ among them, see a consistent editor.
    const std::uint64_t caret = std::min(cursorPosition(), pieceTable().length());
    setEditPositions_(caret, caret, caret);
    resetHistories_();
    syncVisualLines_();
    textChanged();
    update();
}

void KaCodeEditor::clear() {
    setPlainText(KaString());
}

KaPlainTextEdit::EditState KaCodeEditor::captureEditState() const {
    EditState state = KaPlainTextEdit::captureEditState();
    // The restored text is already in the piece table when the hook runs: it is sent
    // from there, so the record keeps no second copy.
    auto* self = const_cast<KaCodeEditor*>(this);
    // The line lengths and cached texts describe the text before the restore, so they are dropped
    // before the document is sent the restored one.
    state.restoreAction = [self] {
        self->lineLengthsValid_ = false;
        self->lineGeometry_.forgetTexts();
        self->pushWholeText_(true);
    };
    return state;
}

void KaCodeEditor::pullFromDocument_() {
    if (pushingToDocument_)
        return;
    // Here the document leads. The base setter is called by name, and pullingFromDocument_ keeps
    // any edit hook it may reach from writing back. The first row is read beforehand, because
    // replacing the text can move the view.
    if (KaTextDocument* document = textDocument_.data()) {
        const int row = firstVisibleRow();
        pullingFromDocument_ = true;
        lineLengthsValid_ = false;
        lineGeometry_.forgetTexts();
        KaPlainTextEdit::setPlainText(document->toPlainText());
        pullingFromDocument_ = false;
        // The pull never scrolls to the caret: the view is only kept in range.
        setFirstVisibleRow(row);
        syncScrollBar_();
    }
    update();
}

void KaCodeEditor::onBlockCountChanged_() {
    // Block changes caused by the editor's own push need no extra request here.
    if (pushingToDocument_)
        return;
    updateRequest({0, 0, width, height}, 0);
    update();
}

void KaCodeEditor::onTextChanged_() {
    lineGeometry_.forgetTexts();
    const MetricsScope_ scope(*this);
    const std::uint64_t size = pieceTable().length();
    // The text may have shrunk, so all three positions are cut to its new length before anything
    // is laid out from them.
    setEditPositions_(std::min(cursorPosition(), size), std::min(selectionAnchor(), size),
                      std::min(selectionEnd(), size));
    rebuildVisibleLineCache_();
    const ScrollLayout layout = computeScrollLayout_();
    setFirstVisibleRow(std::clamp(firstVisibleRow(), 0, largestFirstRow_(layout)));
    maxLineWidthDirty_ = true;
    // Folds are parsed at most once per 250 ms: a running timer is not started again, so steady
    // typing cannot put the refresh off for ever. skipNextFoldRefresh_ covers a single change and
    // is cleared below.
    if (!skipNextFoldRefresh_) {
        foldRefreshRequested_ = true;
        if (!foldRefreshTimer_->isActive())
            foldRefreshTimer_->start(250);
    }
    skipNextFoldRefresh_ = false;
    syncScrollBar_();
    scheduleDeferredHighlightWork_();
}

void KaCodeEditor::onVisibleChanged_(bool visible) {
    // A hidden editor runs no timers. foldRefreshRequested_ stays set across the hiding, so a
    // refresh cut short is started again when the editor is shown.
    if (!visible) {
        for (KaTimer* timer : {foldRefreshTimer_, highlightTimer_, autoScrollTimer_})
            if (timer != nullptr && timer->isActive())
                timer->stop();
        return;
    }
    if (!foldRefreshRequested_) {
        scheduleDeferredHighlightWork_();
        return;
    }
    if (!foldRefreshTimer_->isActive())
        foldRefreshTimer_->start(250);
    startHighlightTimerIfIdle_();
}

void KaCodeEditor::onFontChangedForCode_() {
    // Line widths depend on the font, so the longest one must be measured again; the line lengths
    // themselves stay valid.
    maxLineWidthDirty_ = true;
    updateChangePassLimit_();
}
