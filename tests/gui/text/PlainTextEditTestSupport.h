#pragma once

// Key, mouse and paint helpers for the text editor tests.
#include "../../support/KaRecordingPainter.h"
#include "../../support/KaTestKeys.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/text/KaPlainTextEdit.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WheelEvent.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kalyx::test {

// Sends one key press; answers whether the editor accepted it.
inline bool pressKey(KaWidget& widget, int key, bool ctrl = false, bool shift = false, int text = 0, bool alt = false) {
    KeyEvent event(EventType::KeyPress, key);
    event.ctrl = ctrl;
    event.alt = alt;
    event.shift = shift;
    event.text = text;
    event.hasText = text != 0;
    widget.keyPressEvent(&event);
    return event.isAccepted();
}

inline void typeText(KaWidget& widget, const std::string& text) {
    for (char c : text)
        pressKey(widget, static_cast<unsigned char>(c), false, false, static_cast<unsigned char>(c));
}

inline bool ctrlKey(KaWidget& widget, char letter, bool shift = false) {
    return pressKey(widget, letter, true, shift);
}

inline void click(KaWidget& widget, int x, int y) {
    MouseEvent press(EventType::MousePress, x, y, 1);
    widget.mousePressEvent(&press);
    MouseEvent release(EventType::MouseRelease, x, y, 1);
    widget.mouseReleaseEvent(&release);
}

inline void doubleClick(KaWidget& widget, int x, int y) {
    MouseEvent event(EventType::MouseDoubleClick, x, y, 1);
    widget.mouseDoubleClickEvent(&event);
}

inline bool wheel(KaWidget& widget, int delta, bool shift = false, int x = 10, int y = 10, bool sideways = false) {
    WheelEvent event(x, y, delta);
    event.shift = shift;
    event.sideways = sideways;
    widget.wheelEvent(&event);
    return event.isAccepted();
}

inline std::vector<std::string> paintCalls(KaWidget& widget) {
    KaRecordingPainter painter;
    PaintEvent event(&painter, {0, 0, widget.width, widget.height});
    widget.paintEvent(&event);
    return painter.calls;
}

// A visible, focused editor in a root widget of its own.
struct FocusedEditor {
    KaWidget root{nullptr};
    KaPlainTextEdit* edit = nullptr;
    FocusedEditor() {
        edit = new KaPlainTextEdit(&root);
        edit->requestFocusOwnership_();
    }
};

// Runs `steps` edits that never merge into each other (the kinds take turns: typing,
// Backspace, Delete, a selection replaced) at random places of the editor's text, then
// undoes every step the history kept and redoes them all, checking after each undo and
// redo the exact text the step had before or after it. `check` runs after each too.
inline void expectUndoRestoresEveryStep(KaPlainTextEdit& edit, int steps, std::uint64_t seed,
                                        const std::function<void()>& check = {}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::vector<std::string> before;
    std::vector<std::string> after;
    static const std::vector<std::string> typed{"x", "\n", "\xC3\xA9", "two\nlines", "\xF0\x9F\x98\x80"};
    for (int step = 0; step < steps; ++step) {
        const std::string old = edit.toPlainText();
        const std::uint64_t size = old.size();
        const std::uint64_t at = size == 0 ? 0 : random() % (size + 1);
        switch (step % 4) {
        case 0:
            edit.setCursorPosition(at);
            if (edit.cursorPosition() == edit.lastMergePosition())
                continue; // typing on from the text a replaced empty selection typed merges
            edit.insertText(typed[random() % typed.size()]);
            break;
        case 1:
            edit.setCursorPosition(at);
            edit.backspace();
            break;
        case 2:
            edit.setCursorPosition(at);
            edit.deleteForward();
            break;
        default:
            edit.setSelection(at, std::min<std::uint64_t>(size, at + 1 + random() % 9));
            edit.insertText("[" + std::to_string(step) + "]");
            break;
        }
        const std::string now = edit.toPlainText();
        if (now == old)
            continue; // nothing to remove there: no step was taken
        before.push_back(old);
        after.push_back(now);
    }
    const std::size_t kept = std::min<std::size_t>(before.size(), edit.undoLimit());
    ASSERT_EQ(edit.undoHistory().size(), kept);
    for (std::size_t k = 0; k < kept; ++k) {
        edit.undo();
        ASSERT_EQ(edit.toPlainText(), before[before.size() - 1 - k]) << "undo " << k;
        if (check)
            check();
    }
    const std::string oldest = edit.toPlainText();
    edit.undo();
    EXPECT_EQ(edit.toPlainText(), oldest) << "nothing older is kept";
    for (std::size_t k = kept; k-- > 0;) {
        edit.redo();
        ASSERT_EQ(edit.toPlainText(), after[after.size() - 1 - k]) << "redo " << k;
        if (check)
            check();
    }
}

} // namespace kalyx::test
