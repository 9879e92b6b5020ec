/*
 * Gives the control tests a fixture with an application object and helpers that build mouse events
 * or run a paint event against a recording painter, so painting can be compared as text.
 */
#pragma once

#include "../../support/KaRecordingPainter.h"
#include "core/object/KaObject.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalyx::test {

class ControlFixture : public ::testing::Test {
protected:
    // As a fixture member it exists before the test body runs and outlives the widgets declared
    // there.
    KaCoreApplication app;
};

// Every signal named here is recorded twice: by name ("n:") and by key ("k:").
struct SignalLog {
    std::vector<std::string> lines;
    void add(const std::string& line) { lines.push_back(line); }
};

inline std::vector<std::string> paintCalls(KaWidget& widget) {
    KaRecordingPainter painter;
    // The rectangle comes from the current size, so resize the widget first.
    PaintEvent event(&painter, {0, 0, widget.width, widget.height});
    widget.paintEvent(&event);
    return painter.calls;
}

inline MouseEvent mouse(EventType type, int x, int y) {
    return MouseEvent(type, x, y, 1);
}

} // namespace kalyx::test
