#pragma once

#include "core/object/KaPointer.h"
#include "core/types/KaColor.h"
#include "core/types/KaList.h"
#include "core/types/KaPoint.h"
#include "core/types/KaRect.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/platform/KaFont.h"
#include "gui/text/KaCodeEditorLineGeometry.h"
#include "gui/text/KaCodeEditorLineLengths.h"
#include "gui/text/KaPlainTextEdit.h"
#include "gui/text/KaSyntaxHighlighter.h"
#include "gui/text/KaTextDiagnostic.h"
#include "gui/text/KaTextDocument.h"
#include "gui/text/KaTextExtraSelection.h"
#include "gui/text/KaTextLayoutFormatRange.h"
#include "gui/views/KaCompleter.h"

#include <cstdint>
#include <functional>
#include <vector>

class KaTimer;

// The editor for code-like and log text: the plain text editor's piece table mirrored
// into a text document that a syntax highlighter colours, a gutter with line numbers
// and fold markers, brace folding, its own scroll bars, time-sliced highlighting of
// large texts, diagnostics, extra selections and a themed look. With a fixed-pitch font
// characters lie on a grid of one measured width; with any other font each line's
// columns are measured in the fonts its runs are drawn with. Wrap is off unless turned
// on again.
class KaCodeEditor : public KaPlainTextEdit {
    KA_CLASS(KaCodeEditor, KaPlainTextEdit)

public:
    struct Theme {
        KaColor background{255, 255, 255};
        KaColor border{220, 224, 232};
        KaColor accent{59, 130, 246};
        KaColor text{24, 28, 36};
        KaColor disabledText{150, 150, 150};
        KaColor gutterBackground{248, 250, 252};
        KaColor lineNumber{120, 128, 140};
        KaColor currentLineNumber{55, 65, 81};
        KaColor gutterSeparator{226, 232, 240};
        KaColor currentLineBackground{243, 247, 255};
        KaColor selectionBackground{219, 234, 254};
        KaColor placeholderText{160, 160, 160};
        KaColor errorUnderline{220, 38, 38};
        KaColor warningUnderline{217, 119, 6};
        KaColor infoUnderline{37, 99, 235};
        KaColor scrollBarTrack{236, 236, 236};
        KaColor scrollBarThumb{200, 200, 200};
        KaColor scrollBarThumbActive{170, 170, 170};
        std::int32_t borderRadius = 10;
        std::int32_t scrollBarWidth = 14;
    };

    struct FoldRegion {
        std::int32_t startLine = 0;
        std::int32_t endLine = 0;
        bool collapsed = false;
        friend bool operator==(const FoldRegion&, const FoldRegion&) = default;
    };

    enum FoldMoveBias : std::int32_t { Neutral = 0, Up = 1, Down = 2 };

    struct CompletionItem {
        KaString label;
        KaString insertText;
        KaString detail;
    };
    using CompletionProvider =
        std::function<KaList<CompletionItem>(KaCodeEditor*, const KaString&, std::uint64_t, bool)>;

    struct ScrollLayout {
        bool verticalScrollBarNeeded = false;
        bool horizontalScrollBarNeeded = false;
        std::int32_t textX = 0;
        std::int32_t textY = 0;
        std::int32_t viewportWidth = 0;
        std::int32_t viewportHeight = 0;
    };

    explicit KaCodeEditor(KaWidget* parent = nullptr);
    ~KaCodeEditor() override;

    // Public operations.
    void setSyntaxHighlighter(KaSyntaxHighlighter* highlighter);
    KaSyntaxHighlighter* syntaxHighlighter() const { return syntaxHighlighter_.data(); }
    void setLineNumbersVisible(bool visible);
    bool lineNumbersVisible() const { return lineNumbersVisible_; }
    void setFoldingEnabled(bool enabled);
    bool foldingEnabled() const { return foldingEnabled_; }
    // Whether the view has scrolled as far down as it goes, so that its last row shows: a
    // reader at the end rather than one who scrolled up to read.
    bool lastRowInView();
    void setHighlightCurrentLine(bool on);
    void setTheme(const Theme& theme);
    const Theme& theme() const { return theme_; }
    KaTextDocument* document() const { return textDocument_.data(); }
    void setDiagnostics(const KaList<KaTextDiagnostic>& diagnostics);
    const KaList<KaTextDiagnostic>& diagnostics() const { return diagnostics_; }
    void setExtraSelections(const KaList<KaTextExtraSelection>& selections);
    const KaList<KaTextExtraSelection>& extraSelections() const { return extraSelections_; }
    void setCompleter(KaCompleter* completer);
    KaCompleter* completer() const { return completer_.data(); }
    void setCompletionProvider(CompletionProvider provider) { completionProvider_ = std::move(provider); }
    void setAutoCompletion(bool on) { autoCompletion_ = on; }
    void setCompletionMinPrefix(int length) { completionMinPrefix_ = length; }
    int tabWidth() const { return tabWidth_; }
    KaScrollBar* verticalScrollBar() const { return verticalScrollBar_.data(); }
    KaScrollBar* horizontalScrollBar() const { return horizontalScrollBar_.data(); }
    KaTimer* foldRefreshTimer() const { return foldRefreshTimer_; }
    KaTimer* highlightTimer() const { return highlightTimer_; }
    KaTimer* autoScrollTimer() const { return autoScrollTimer_; }
    int horizontalOffset() const { return horizontalOffset_; }
    const KaList<FoldRegion>& foldRegions() const { return foldRegions_; }
    int hoveredFoldLine() const { return hoveredFoldLine_; }
    int charWidth() const { return charWidth_; }
    // Collapses or expands the first region starting on the line, as a marker click does.
    bool toggleFoldAtLine(int line);

    // Edit hooks of the base editor.
    EditState captureEditState() const override;
    void setPlainText(const KaString& text) override;
    void appendPlainText(const KaString& text) override;
    void clear() override;
    void updateCursorFromPosition(int x, int y) override;
    void insertTextAt(std::uint64_t position, const KaString& text) override;
    void eraseTextAt(std::uint64_t position, std::uint64_t count) override;

    // Widget overrides.
    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseDoubleClickEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    void wheelEvent(WheelEvent* event) override;
    void resizeEvent(ResizeEvent* event) override;

    // Signals.
    void cursorPositionChanged() { KA_EMIT(KaCodeEditor, cursorPositionChanged); }
    void selectionChanged() { KA_EMIT(KaCodeEditor, selectionChanged); }
    void updateRequest(const KaRect& rect, int dy) { KA_EMIT(KaCodeEditor, updateRequest, rect, dy); }

    // Theme sheets.
    static KaString cssColor_(const KaColor& colour);
    void applyThemeStyle_();
    void emitEditorSignals_(std::uint64_t cursor, std::uint64_t anchor, std::uint64_t end);

    // Folding.
    KaList<FoldRegion> parseFoldRegions_() const;
    void refreshFolding_();
    void rebuildVisibleLineCache_();
    int visibleRowForDocumentLine_(int line) const;
    int anchorVisibleRowForDocumentLine_(int line) const;
    int foldRegionIndexForStartLine_(int line) const;
    void coerceCursorIntoVisibleContent_(FoldMoveBias bias, bool keepAnchor);
    KaString foldRegionPreviewText_(const FoldRegion& region) const;
    bool isPointInFoldMarker_(int x, int y, int* line) const;

    // Layout and scrolling.
    int visibleLineCount_() const;
    int documentLineForVisibleRow_(int row) const;
    KaString documentLineText_(int line) const;
    void refreshCharWidthCache_();
    // x of a column (byte) of the line from the line's start, as the line is painted.
    long long columnX_(int line, std::uint64_t column);
    // The column boundary nearest to x (pixels from the line's start), or with
    // `nearest` false the start of the character whose cell holds x.
    std::uint64_t columnAtX_(int line, long long x, bool nearest);
    // The text position of a widget point, as columnAtX_ finds it on the point's row.
    std::uint64_t positionAtPoint_(int x, int y, bool nearest);
    ScrollLayout computeScrollLayout_();
    KaRect gutterRect_();
    int resolvedBorderWidth_();
    int gutterWidth_();
    int rowsPerPage_(const ScrollLayout& layout) const;
    int largestFirstRow_(const ScrollLayout& layout) const;
    int longestLineWidth_();
    void layoutScrollBar_();
    void syncScrollBar_();
    void ensureCursorVisibleForCode_();
    KaRect cursorRect();
    void ensureVisibleDeferredHighlight_();
    void scheduleDeferredHighlightWork_();
    void runHighlightSlice_();

    // Input.
    void insertIndentedNewLine_();
    void insertAutoIndentedClosingBrace_();
    void pasteFromClipboardForCode_();
    KaString indentationForLine_(int line) const;
    void refreshCompletionPopup_(bool explicitRequest);
    bool applySelectionAutoScrollForPoint_(const KaPoint& point);
    void restoreViewportAfterMouseInteraction_(int row, int offset);
    void updateHoverToolTip_(MouseEvent* event);
    bool isPointInVerticalScrollBar_(int x, int y) const;
    bool isPointInHorizontalScrollBar_(int x, int y) const;
    bool isPointInScrollBar_(int x, int y) const;
    bool isScrollBarDragged_() const;
    void stopAutoScroll_();

private:
    struct FrameMetrics_ {
        int border = 1;
        Padding padding;
    };

    // Mirror.
    void pullFromDocument_();
    void onBlockCountChanged_();
    void onTextChanged_();
    void onVisibleChanged_(bool visible);
    void pushWholeText_(bool large);
    void resendAfterMissingBlock_();
    bool insertLinesIntoDocument_(std::uint64_t at, int line, std::uint64_t column, const KaString& text);
    void attachHighlighterToDocument_();
    bool hasDeferredWork_() const;
    void startHighlightTimerIfIdle_();
    void updateChangePassLimit_();
    // Longest line bookkeeping around one edit of lines [first, first + oldCount).
    void forgetLineLengths_(int first, int count);
    void learnLineLengths_(int first, int count);
    void rebuildLineLengths_();
    void onFontChangedForCode_();
    FrameMetrics_ frameMetrics_();
    // Border and padding resolved once for the span of one operation: a text change
    // computes several layouts, and resolving the sheet is the costly part of each.
    class MetricsScope_ {
    public:
        explicit MetricsScope_(KaCodeEditor& editor);
        ~MetricsScope_();
        MetricsScope_(const MetricsScope_&) = delete;
        MetricsScope_& operator=(const MetricsScope_&) = delete;

    private:
        KaCodeEditor& editor_;
        bool owner_;
    };
    int cursorDisplayLine_() const;
    int outermostCollapsedRegionHiding_(int line) const;
    int lineCount_() const;
    void autoScrollTick_();
    void indentAtCursor_();
    void outdentCursorLine_();
    void finishEditingKey_(std::uint64_t cursor, std::uint64_t anchor, std::uint64_t end);
    void applyCompletion_(const KaString& text);
    void passKeyToBase_(KeyEvent* event, bool refreshCompletion, std::uint64_t cursor, std::uint64_t anchor,
                        std::uint64_t end);
    // PageUp and PageDown over the shown rows: the view and the caret a page, the caret
    // keeping its column and its place in the view (Shift extends).
    void moveByPageForCode_(bool down, bool shift);
    bool editingKeysActive_() const;
    bool selectWordAt_(std::uint64_t position);

    // Painting.
    struct PaintContext_;
    void paintFrameForCode_(KaPainter* painter);
    void paintGutter_(KaPainter* painter, const PaintContext_& context);
    void paintRowBackground_(KaPainter* painter, const PaintContext_& context, int line, const KaRect& row);
    void fillRangeOnLine_(KaPainter* painter, const KaRect& row, int line, std::uint64_t from, std::uint64_t to,
                          const KaColor& colour);
    int drawLineText_(KaPainter* painter, const KaRect& row, int line, const KaColor& colour);
    void appendDiagnosticFormatsForLine_(int line, KaList<KaTextLayoutFormatRange>& list);
    // The highlighter's ranges of the line followed by its diagnostics.
    void lineFormatRanges_(int line, KaList<KaTextLayoutFormatRange>& list);
    // The measured x of every byte boundary of the line, or null when the line lies on the grid.
    const std::vector<std::int32_t>* measuredColumns_(int line);
    // The editor's font with a format's family, size, weight, slant and underline.
    KaFont runFont_(const KaTextCharFormat* format) const;
    // Draws text[from, to) in the box from x over width w.
    void drawRun_(KaPainter* painter, const KaRect& row, long long x, long long w, std::uint64_t from, std::uint64_t to,
                  const KaString& text, const KaTextCharFormat* format, const KaColor& colour);

    KaPointer<KaTextDocument> textDocument_;
    KaPointer<KaSyntaxHighlighter> syntaxHighlighter_;
    KaPointer<KaCompleter> completer_;
    CompletionProvider completionProvider_;
    KaTimer* foldRefreshTimer_ = nullptr;
    KaTimer* highlightTimer_ = nullptr;
    KaTimer* autoScrollTimer_ = nullptr;
    KaPointer<KaScrollBar> verticalScrollBar_;
    KaPointer<KaScrollBar> horizontalScrollBar_;
    bool syncingScrollBars_ = false;
    std::int32_t horizontalOffset_ = 0;
    KaList<KaTextDiagnostic> diagnostics_;
    KaList<KaTextExtraSelection> extraSelections_;
    KaList<FoldRegion> foldRegions_;
    KaList<std::int32_t> visibleLines_;
    KaList<std::int32_t> visibleRowOfLine_;
    std::vector<KaTextCharFormat> lineCharFormats_;
    std::vector<std::uint8_t> lineCharFormatSet_;
    bool allLinesVisible_ = true;
    bool lineNumbersVisible_ = true;
    bool foldingEnabled_ = true;
    bool highlightCurrentLine_ = true;
    bool pushingToDocument_ = false;
    bool pullingFromDocument_ = false;
    bool autoCompletion_ = true;
    bool foldRefreshRequested_ = false;
    bool skipNextFoldRefresh_ = false;
    bool maxLineWidthDirty_ = true;
    std::int32_t maxLineWidth_ = 0;
    std::int32_t completionMinPrefix_ = 2;
    std::int32_t tabWidth_ = 4;
    std::int32_t hoveredFoldLine_ = -1;
    std::int32_t charWidth_ = 0;
    KaFont charWidthFont_;
    const void* charWidthDisplay_ = nullptr;
    KaCodeEditorLineGeometry lineGeometry_;
    KaPoint lastMousePos_{0, 0};
    Theme theme_;
    KaCodeEditorLineLengths lineLengths_;
    bool lineLengthsValid_ = false;
    FrameMetrics_ metricsCache_;
    bool metricsCached_ = false;
};
