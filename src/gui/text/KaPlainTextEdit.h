#pragma once

#include "core/types/KaColor.h"
#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "gui/controls/KaFrame.h"
#include "gui/text/KaPieceTable.h"
#include "gui/text/KaTextCharacterWidths.h"
#include "gui/text/KaVisualLineIndex.h"

#include <cstdint>
#include <functional>
#include <string_view>

class KaTimer;
class KeyEvent;
class MouseEvent;
class PaintEvent;
class ResizeEvent;
class StyleSheet;
class WheelEvent;

// A multi-line plain text editor: UTF-8 text in a piece table, a byte caret with a
// selection, rows scrolled by whole rows, optional word wrap, a blinking caret, undo
// and redo, and the clipboard. Positions are byte offsets kept on character starts.
// The rich text and code editors derive from it and override the edit hooks
// (captureEditState .. eraseTextAt) to keep their own models in step.
class KaPlainTextEdit : public KaFrame {
    KA_CLASS(KaPlainTextEdit, KaFrame)

public:
    struct VisualLine {
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        friend bool operator==(const VisualLine&, const VisualLine&) = default;
    };

    struct Padding {
        int top = 0;
        int right = 0;
        int bottom = 0;
        int left = 0;
        friend bool operator==(const Padding&, const Padding&) = default;
    };

    // The text is kept as a piece table snapshot: a step costs its piece list, while the
    // bytes stay shared with the editor's buffers.
    struct EditState {
        KaPieceTableSnapshot text;
        std::uint64_t cursorPosition = 0;
        std::uint64_t selectionAnchor = 0;
        std::uint64_t selectionEnd = 0;
        int firstVisibleRow = 0;
        std::function<void()> restoreAction; // may be empty
    };

    enum UndoMergeKind : std::uint32_t { NoMerge = 0, Typing = 1, Backspace = 2, ForwardDelete = 3 };

    struct CursorInfo {
        int line = 0;
        int column = 0;
        std::uint64_t lineStart = 0;
    };

    static constexpr std::uint64_t kNoPosition = ~std::uint64_t{0};

    explicit KaPlainTextEdit(KaWidget* parent = nullptr);
    ~KaPlainTextEdit() override;

    // Edit hooks, overridden by the derived editors; the editing paths call these.
    virtual EditState captureEditState() const;
    virtual void setPlainText(const KaString& text);
    virtual void appendPlainText(const KaString& text);
    virtual void clear();
    virtual void updateCursorFromPosition(int x, int y);
    virtual void insertTextAt(std::uint64_t position, const KaString& text);
    virtual void eraseTextAt(std::uint64_t position, std::uint64_t length);
    // Editing operations; nothing while read-only.
    virtual void insertChar(char c);
    virtual void insertText(const KaString& text);
    virtual void backspace();
    virtual void deleteForward();

    void textChanged() { KA_EMIT(KaPlainTextEdit, textChanged); }

    // Widget overrides.
    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseDoubleClickEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    // Arrows, Home and End move by characters and rows, PageUp and PageDown by a page,
    // Ctrl+Home and Ctrl+End to the text's ends (Shift extends the selection); a page key
    // with Ctrl or Alt is left to the parents.
    void keyPressEvent(KeyEvent* event) override;
    void wheelEvent(WheelEvent* event) override;
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;
    void resizeEvent(ResizeEvent* event) override;
    void on_Font_changed(const KaFont& font) override;

    // Text and state.
    KaString toPlainText() const { return text_.toPlainText(); }
    const KaPieceTable& pieceTable() const { return text_; }
    std::uint64_t cursorPosition() const { return cursorPosition_; }
    std::uint64_t selectionAnchor() const { return selectionAnchor_; }
    std::uint64_t selectionEnd() const { return selectionEnd_; }
    bool hasSelection() const { return selectionAnchor_ != selectionEnd_; }
    // Collapses to the position, moved to a character start.
    void setCursorPosition(std::uint64_t position);
    // Anchor and end moved to character starts; the cursor goes to the end.
    void setSelection(std::uint64_t anchor, std::uint64_t end);
    KaString selectedText() const;
    int firstVisibleRow() const { return firstVisibleRow_; }
    void setFirstVisibleRow(int row) { firstVisibleRow_ = row; }
    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool isUndoEnabled() const { return undoEnabled_; }
    void setUndoEnabled(bool enabled) { undoEnabled_ = enabled; }
    std::uint64_t undoLimit() const { return undoLimit_; }
    const KaList<EditState>& undoHistory() const { return undoHistory_; }
    const KaList<EditState>& redoHistory() const { return redoHistory_; }
    UndoMergeKind lastMergeKind() const { return lastMergeKind_; }
    std::uint64_t lastMergePosition() const { return lastMergePosition_; }
    const KaString& placeholderText() const { return placeholderText_; }
    void setPlaceholderText(const KaString& text);
    bool wordWrap() const { return wrap_; }
    void setWordWrap(bool wrap);
    bool caretPhase() const { return caretPhase_; }
    KaTimer* caretBlinkTimer() const { return blinkTimer_; }
    const KaColor& focusedBorderColor() const { return focusedBorderColor_; }
    void setFocusedBorderColor(const KaColor& colour);
    // The wrapped rows as a list (builds it; empty unless wrapping is in force).
    KaList<VisualLine> visualLines() const;

    // Layout. A line is the font's point size and 10 high (18 to 34), and taller by as much
    // as the display draws a line of the font taller than its size asks (a user's larger
    // fonts).
    int lineHeightPx() const;
    Padding resolvePadding(const StyleSheet* sheet) const;
    static Padding parsePaddingShorthand(const KaString& value, const Padding& fallback);
    int effectiveLineCount_() const;
    std::uint64_t effectiveLineStart_(int row) const;
    KaString effectiveLineContent_(int row) const;
    CursorInfo cursorInfo() const;
    std::uint64_t nextCursorBoundary_(std::uint64_t position) const;
    static std::uint64_t clampUtf8BoundaryInText_(const KaString& text, std::uint64_t position);
    void rebuildVisualLines_();
    void ensureCursorVisible();

    // Editing machinery shared with the derived editors.
    void recordUndoState_(UndoMergeKind kind);
    void restoreEditState_(const EditState& state);
    void replaceSelectionWithText_(const KaString& text, UndoMergeKind kind);
    void copy();
    void paste();
    void cut();
    void undo();
    void redo();
    void selectAll();

protected:
    // The border width layout counts on each side.
    int borderWidth_() const;
    // Position lowered to the text length and moved back to a character start.
    std::uint64_t characterStart_(std::uint64_t position) const;
    std::uint64_t previousCharacter_(std::uint64_t position) const;
    void collapseTo_(std::uint64_t position);
    // Moves the caret alone (hit tests keep the selection ends).
    void setCaretPosition_(std::uint64_t position) { cursorPosition_ = position; }
    int rowsPerPage_(int contentHeight) const;
    int clampFirstVisibleRow_(int rowsPerPage) const;
    // Row of a position, and the position at a column of another row.
    int rowOfPosition_(std::uint64_t position) const;
    std::uint64_t positionAtColumn_(int row, int column) const;
    std::uint64_t rowLength_(int row) const;
    // Loads the byte widths of the current font; false without a native font.
    bool loadCharacterWidths_() const;
    int textWidth_(const KaString& text, std::uint64_t count, int fallbackWidth) const;
    // The bytes of a row a painter needs: up to the first one past the width.
    std::string_view visibleBytes_(std::string_view row, int width) const;
    // Raw writes of the three positions for derived editors (no repaint, no signal).
    void setEditPositions_(std::uint64_t cursor, std::uint64_t anchor, std::uint64_t end) {
        cursorPosition_ = cursor;
        selectionAnchor_ = anchor;
        selectionEnd_ = end;
    }
    bool isMouseSelecting_() const { return mouseSelecting_; }
    void setMouseSelecting_(bool selecting) { mouseSelecting_ = selecting; }
    void resetHistories_();
    void syncVisualLines_();
    // The white rounded panel with its border (the focus colour while focused).
    void paintFrame_(KaPainter* painter);

    // Off in editors whose rows are always their text lines.
    bool wrapAllowed_ = true;

private:
    bool handleShortcut_(KeyEvent* event);
    bool handleNavigation_(KeyEvent* event);
    bool handleEditingKey_(KeyEvent* event);
    void moveForNavigation_(int key, bool shift);
    // The caret to the target: alone, or with Shift extending the selection from where
    // the caret was.
    void moveCaretTo_(std::uint64_t target, bool shift);
    // Ctrl+Home and Ctrl+End: the caret to the text's start or end (Shift extends).
    void moveToTextEdge_(bool end, bool shift);
    // PageUp and PageDown: the view and the caret a page of rows, the caret keeping its
    // column and its place in the view (Shift extends).
    void moveByPage_(bool down, bool shift);
    void endEdit_();
    void ensureBlinkTimer_();
    void paintRow_(KaPainter* painter, int row, const KaRect& box, const KaColor& textColour);
    // Wrap bookkeeping: rows of one text line, and the incremental update.
    KaVisualLineIndex::Cuts wrapLine_(std::string_view line, int available) const;
    int wrapAvailableWidth_() const;
    void rewrapLines_(int firstLine, int oldCount, int newCount);
    // A full re-wrap when the font widths changed since the rows were cut (the editor
    // reached a window, or left one); true when it re-wrapped.
    bool rewrapIfFontChanged_();
    bool wrapInForce_() const { return !visualIndex_.empty(); }

    KaPieceTable text_;
    KaString placeholderText_;
    KaVisualLineIndex visualIndex_;
    std::uint64_t cursorPosition_ = 0;
    std::uint64_t selectionAnchor_ = 0;
    std::uint64_t selectionEnd_ = 0;
    bool mouseSelecting_ = false;
    int firstVisibleRow_ = 0;
    bool readOnly_ = false;
    bool undoEnabled_ = true;
    std::uint64_t undoLimit_ = 200;
    KaList<EditState> undoHistory_;
    KaList<EditState> redoHistory_;
    UndoMergeKind lastMergeKind_ = NoMerge;
    std::uint64_t lastMergePosition_ = kNoPosition;
    bool caretPhase_ = true;
    KaTimer* blinkTimer_ = nullptr;
    KaColor focusedBorderColor_{59, 130, 246};
    bool wrap_ = false;
    mutable KaTextCharacterWidths characterWidths_;
    // The growth of lineHeightPx for a font on a display, kept: a layout asks for it per row.
    mutable KaFont lineGrowthFont_;
    mutable const void* lineGrowthDisplay_ = nullptr;
    mutable int lineGrowth_ = -1;
    int wrappedWidth_ = 0;              // available width the rows were cut for
    const void* wrappedFont_ = nullptr; // and the font widths they were cut with
};
