#pragma once

#include "gui/text/KaPlainTextEdit.h"
#include "gui/text/KaRichTextParser.h"
#include "gui/text/KaRichTextRecords.h"

#include <cstdint>
#include <vector>

// The rich text editor: a plain text editor that keeps formatted runs covering its text,
// one line format per text line (heading, list marker, indentation, alignment, rule) and
// tables drawn on lines of their own. Content comes from the HTML subset (setHtml) or
// the plain-text setters; the inherited editing paths keep the runs in step through the
// edit hooks. A text line longer than the content width wraps into rows at its spaces
// (a word wider than a row breaks between characters). Read-only when constructed.
class KaTextEdit : public KaPlainTextEdit {
    KA_CLASS(KaTextEdit, KaPlainTextEdit)

public:
    using TextFormat = ka::richtext::TextFormat;
    using Run = ka::richtext::Run;
    using LineFormat = ka::richtext::LineFormat;
    using TableCell = ka::richtext::TableCell;
    using EmbeddedTable = ka::richtext::EmbeddedTable;
    using ParseResult = ka::richtext::ParseResult;

    explicit KaTextEdit(KaWidget* parent = nullptr);
    ~KaTextEdit() override;

    static ParseResult parseHtmlFull(const KaString& html) { return KaRichTextParser::parseHtmlFull(html); }

    void setHtml(const KaString& html);

    // Edit hooks.
    EditState captureEditState() const override;
    void setPlainText(const KaString& text) override;
    void appendPlainText(const KaString& text) override;
    void clear() override;
    void updateCursorFromPosition(int x, int y) override;
    void insertTextAt(std::uint64_t position, const KaString& text) override;
    void eraseTextAt(std::uint64_t position, std::uint64_t length) override;

    void paintEvent(PaintEvent* event) override;
    void wheelEvent(WheelEvent* event) override;

    // Run maintenance.
    void rebuildRunsFromPlainText();
    void ensureRunsInSync();
    void normalizeRuns();
    void insertIntoRuns(std::uint64_t position, char byte, const TextFormat& format);
    // The same for a whole text in one step: the runs a byte-by-byte insertion gives.
    void insertIntoRuns(std::uint64_t position, const KaString& text, const TextFormat& format);

    // Layout and measuring.
    KaFont fontForFormat(const TextFormat& format) const;
    int lineHeightForLine(int line) const;
    // The height that shows the whole text, its rows wrapped at that widget width, with the
    // border and padding: what a box sized to its text gives the editor.
    int textHeightFor(int widgetWidth);
    int richTextWidth(std::uint64_t start, std::uint64_t length, int fallbackWidth) const;
    std::uint64_t richCharacterIndexAtPosition(std::uint64_t start, std::uint64_t length, int x,
                                               int fallbackWidth) const;

    const KaList<Run>& runs() const { return runs_; }
    const KaList<LineFormat>& lineFormats() const { return lineFormats_; }
    const KaList<EmbeddedTable>& tables() const { return tables_; }

    static constexpr int kIndentStep = 24;

private:
    // One run's overlap with a byte range.
    struct RunPart {
        std::size_t run = 0;
        std::uint64_t offsetInRun = 0;
        std::uint64_t length = 0;
    };

    LineFormat lineFormatOf_(int line) const;
    const EmbeddedTable* tableOnLine_(int line) const;
    // The widget font's point size, 12 when below 1.
    int baseFontSize_() const;
    // The run parts overlapping [start, start + length), in order.
    std::vector<RunPart> partsIn_(std::uint64_t start, std::uint64_t length) const;
    void indexRuns_() const;
    void eraseFromRuns_(std::uint64_t position, std::uint64_t count);
    void dropFormatting_();
    // One visual row: a whole text line, or the part of a long one that fits the width.
    struct Row_ {
        int line = 0;
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        bool firstOfLine = true;
    };
    // The rows of the whole text for a content width.
    std::vector<Row_> rows_(int contentWidth) const;
    void wrapLine_(int line, int contentWidth, std::vector<Row_>& rows) const;
    // The end of the longest part of [start, end) that fits the width, at a space when
    // one allows it, else between characters; always past start.
    std::uint64_t rowEnd_(std::uint64_t start, std::uint64_t end, int width) const;
    // Content rectangle: the widget inset by its border and padding.
    KaRect contentRect_();
    // The rows that fit whole at the bottom of the viewport (at least 1).
    int pageRows_(const std::vector<Row_>& rows, int viewportHeight) const;
    int lineCount_() const;

    void paintRow_(KaPainter* painter, const Row_& row, const KaRect& content, int top, int height,
                   const KaColor& textColour);
    void paintTable_(KaPainter* painter, const EmbeddedTable& table, const KaRect& content, int top,
                     const KaColor& textColour);
    void paintRuns_(KaPainter* painter, std::uint64_t lineStart, std::uint64_t lineLength, const KaRect& area, int top,
                    int height, const KaColor& textColour);

    KaList<Run> runs_;
    KaList<LineFormat> lineFormats_;
    KaList<EmbeddedTable> tables_;
    // Start offset of each run, and the first table of each line; rebuilt when stale.
    mutable std::vector<std::uint64_t> runStarts_;
    mutable bool runStartsStale_ = true;
    mutable std::vector<std::pair<int, std::size_t>> tableLines_;
    mutable bool tableLinesStale_ = true;
};
