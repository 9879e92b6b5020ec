/*
 * Helpers that drive widgets and record their painting without a window of their own. Mouse input
 * goes either through the root's dispatch or straight to one widget, and keys go straight to a
 * widget. Painting is captured as a list of text calls, which the search helpers then filter or
 * look up.
 */
#pragma once

#include "../../support/KaRecordingPainter.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kalyx::test {

// The application object is a member, so it exists before the test body runs and is made anew for
// the next test.
class WindowsFixture : public ::testing::Test {
protected:
    KaCoreApplication app;
};

// A mouse event routed from the root as the window delivers it.
inline void routeMouse(KaWidget& root, EventType type, int x, int y, int button = 1) {
    // A move carries button 0, whatever the caller passed.
    root.dispatchMouseEventFromRoot_(MouseEvent(type, x, y, type == EventType::MouseMove ? 0 : button));
}

inline void click(KaWidget& root, int x, int y) {
    routeMouse(root, EventType::MousePress, x, y);
    routeMouse(root, EventType::MouseRelease, x, y);
}

// Sends a key straight to a widget; returns whether it was accepted.
inline bool sendKey(KaWidget* widget, int key) {
    KeyEvent event(EventType::KeyPress, key);
    KaCoreApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// Bypasses the root's dispatch: x and y reach the widget as given.
inline bool sendPress(KaWidget* widget, int x, int y) {
    MouseEvent event(EventType::MousePress, x, y, 1);
    KaCoreApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// Calls the widget's own paintEvent directly, with its whole area as the rectangle to paint.
inline std::vector<std::string> paintCalls(KaWidget& widget) {
    KaRecordingPainter painter;
    PaintEvent event(&painter, {0, 0, widget.width, widget.height});
    widget.paintEvent(&event);
    return painter.calls;
}

inline std::vector<std::string> callsStartingWith(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The order
    // of the calls is kept.
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    return out;
}

inline bool containsCall(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

inline std::string rectText(const KaRect& r) {
    return KaRecordingPainter::rect(r);
}

} // namespace kalyx::test
