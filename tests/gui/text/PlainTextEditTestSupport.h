#pragma once

// Key, mouse and paint helpers for the text editor tests.
#include "../../support/KaRecordingPainter.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/text/KaPlainTextEdit.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WheelEvent.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalyx::test {

namespace keys {
inline constexpr int BackSpace = 0xFF08;
inline constexpr int Tab = 0xFF09;
inline constexpr int Return = 0xFF0D;
inline constexpr int Escape = 0xFF1B;
inline constexpr int Home = 0xFF50;
inline constexpr int Left = 0xFF51;
inline constexpr int Up = 0xFF52;
inline constexpr int Right = 0xFF53;
inline constexpr int Down = 0xFF54;
inline constexpr int End = 0xFF57;
inline constexpr int KeypadEnter = 0xFF8D;
inline constexpr int Delete = 0xFFFF;
} // namespace keys

// Sends one key press; answers whether the editor accepted it.
inline bool pressKey(KaWidget& widget, int key, bool ctrl = false, bool shift = false, int text = 0) {
    KeyEvent event(EventType::KeyPress, key);
    event.ctrl = ctrl;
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

inline bool wheel(KaWidget& widget, int delta, bool shift = false, int x = 10, int y = 10) {
    WheelEvent event(x, y, delta);
    event.shift = shift;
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

} // namespace kalyx::test
