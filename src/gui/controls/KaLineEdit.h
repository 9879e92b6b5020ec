#pragma once

#include "core/types/EchoModeEnum.h"
#include "gui/controls/KaControlProperty.h"
#include "gui/controls/KaFrame.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class KaTimer;
class KeyEvent;
class MouseEvent;

// The single-line text field. Text is UTF-8; every position (caret, selection ends,
// scroll offset) is a byte offset into it. DisplayText is what is drawn: the text,
// one "*" per byte in the masking modes, nothing in NoEcho. GUI thread only.
class KaLineEdit : public KaFrame {
    KA_CLASS(KaLineEdit, KaFrame)

public:
    explicit KaLineEdit(KaWidget* parent = nullptr);
    // The string is the placeholder (an empty one gives "Enter text...").
    KaLineEdit(const KaString& placeholder, KaWidget* parent);
    ~KaLineEdit() override;

    KA_CONTROL_PROPERTY(KaLineEdit, KaString, Text, "")

    // DisplayText by hand: its signal carries the stored (masked) value, not the argument.
public:
    virtual void on_DisplayText_changed(const KaString& value);
    void DisplayTextChanged(const KaString& value) { KA_EMIT(KaLineEdit, DisplayTextChanged, value); }
    void setDisplayText(const KaString& value);
    const KaString& getDisplayText() const { return DisplayText_; }

private:
    KaString DisplayText_;
    bool DisplayTextRegistered_ = registerDisplayText_();

public:
    KA_CONTROL_PROPERTY(KaLineEdit, EchoModeEnum, EchoMode, EchoModeEnum::NormalEcho)
    KA_CONTROL_PROPERTY(KaLineEdit, KaString, Placeholder, "")
    KA_CONTROL_PROPERTY(KaLineEdit, bool, ReadOnly, false)

public:
    const KaString& text() const { return getText(); }

    // Return or keypad Enter was pressed while the field had the focus.
    void returnPressed() { KA_EMIT(KaLineEdit, returnPressed); }
    // A pasted text as one line: of several lines (ended by LF, CR or CR LF) the first that
    // holds more than spaces, never two joined into one; its control characters dropped.
    // A text of blank lines gives its first line.
    static KaString singleLineText_(const KaString& text);

    std::uint64_t cursorPosition() const { return cursorPos_; }
    std::uint64_t selectionAnchor() const { return selectionAnchor_; }
    std::uint64_t selectionEnd() const { return selectionEnd_; }
    std::uint64_t scrollOffset() const { return scrollOffset_; }
    bool caretVisible() const { return caretVisible_; }
    KaTimer* caretTimer() const { return caretTimer_; }
    // Places caret and selection ends, each moved back onto a character start of Text.
    void setCursorAndSelection(std::uint64_t cursor, std::uint64_t anchor, std::uint64_t end);
    void resetScroll() { scrollOffset_ = 0; }

    // Steady-clock nanoseconds used for the triple click; tests install their own.
    using Clock = std::function<std::int64_t()>;
    void setClock(Clock clock);

    // UTF-8 steps over byte offsets; offsets beyond the text count as its end.
    static std::uint64_t previousUtf8Boundary_(const KaString& text, std::uint64_t pos);
    static std::uint64_t clampUtf8Boundary_(const KaString& text, std::uint64_t pos);
    static std::uint64_t nextUtf8Boundary_(const KaString& text, std::uint64_t pos);
    static bool isWordCodePoint_(char32_t c);

    void selectWordAtCursor_();
    void deleteSelection();
    void copySelectionToClipboard();
    // One blink step: flips the caret phase while focused.
    void caretTick();

    // Geometry and painting (KaLineEditPaint.cpp).
    struct Padding {
        int top = 6;
        int right = 10;
        int bottom = 6;
        int left = 10;
    };
    Padding resolvePadding() const;
    bool hasExplicitPaddingProperty_(const StyleSheet* sheet, unsigned state, const KaString& property) const;
    std::uint64_t getCharacterIndexAtPosition(int x);
    void ensureCursorVisible(const KaString& text, int availableWidth);

    void paintEvent(PaintEvent* event) override;
    void mousePressEvent(MouseEvent* event) override;
    void mouseReleaseEvent(MouseEvent* event) override;
    void disabledInHierarchy_() override;
    void mouseDoubleClickEvent(MouseEvent* event) override;
    void mouseMoveEvent(MouseEvent* event) override;
    void keyPressEvent(KeyEvent* event) override;
    // The size the empty field asks for (its placeholder, else one "M"): what is typed
    // into it scrolls inside the width a layout gives it and never widens that layout.
    KaSize sizeHint() const override;
    KaSize minimumSizeHint() const override;
    // The size hint for the sample text in the field's font, padding and border (a
    // control that knows its widest text, such as a spin box, asks with it).
    KaSize sizeHintFor(const KaString& sample) const;

    static const char* const kDefaultPlaceholder;
    static const char* const kMaskedClipboardText;

private:
    void construct_(const KaString& placeholder);
    bool registerDisplayText_();
    KaString maskedDisplay_(const KaString& text) const;
    void onFocusChanged_(bool focused);
    // Emits TextChanged with a copy of Text; false when a slot destroyed the control.
    bool emitTextChanged_();
    void afterTextEdit_();
    void moveCaret_(std::uint64_t to, bool keepAnchor);
    void insertAtCaret_(const KaString& bytes);
    bool handleCtrlKey_(KeyEvent& event);
    bool handlePlainKey_(KeyEvent& event);
    bool characterFor_(const KeyEvent& event, KaString& out) const;
    void paste_();
    int borderWidth_() const;
    KaRect contentRect_(const Padding& padding, int border) const;
    KaFont measureFont_() const;
    int glyphWidth_(const KaFont& font) const;
    // Widths per byte value from the adapter, kept while font and display stay; the
    // adapter measures byte by byte, so a prefix's width is the sum over its bytes.
    const std::array<int, 256>& byteWidths_(const KaFont& font) const;
    // Width of every prefix of text, measured once per paint: index i holds the
    // width of the first i bytes.
    const std::vector<std::int64_t>& prefixWidths_(const KaString& text, const KaFont& font) const;
    void ensureCursorVisible_(const KaString& text, const std::vector<std::int64_t>& widths, int availableWidth);
    std::int64_t now_() const;
    // A left press or double click soon after a double click, near it: a triple click.
    bool tripleClickDue_(const MouseEvent& event) const;
    void selectAllByTripleClick_(MouseEvent& event);

    std::uint64_t cursorPos_ = 0;
    std::uint64_t selectionAnchor_ = 0;
    std::uint64_t selectionEnd_ = 0;
    bool mouseSelecting_ = false;
    bool capsLockOn_ = false;
    KaTimer* caretTimer_ = nullptr;
    bool caretVisible_ = true;
    std::uint64_t scrollOffset_ = 0;
    KaColor accentColor_{59, 130, 246};
    bool doubleClickArmed_ = false;
    int lastDoubleClickX_ = 0;
    int lastDoubleClickY_ = 0;
    std::int64_t lastDoubleClickTime_ = 0;
    Clock clock_;
    mutable std::array<int, 256> byteWidthTable_{};
    mutable KaFont byteWidthsFont_;
    mutable void* byteWidthsDisplay_ = nullptr;
    mutable bool byteWidthsValid_ = false;
    mutable std::vector<std::int64_t> prefix_;
};
