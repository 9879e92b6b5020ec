#pragma once

// Shared pieces of the window tests: the fixture over the private X server, a widget
// that records what reaches it, and pixel reads of any native window.

#include <gtest/gtest.h>

#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WheelEvent.h"
#include "support/KaXvfbWindowFixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Xlib's event-type macros would shadow the widget event names in the tests.
#undef KeyPress
#undef KeyRelease

#include <string>
#include <vector>

namespace kalyx::test {

// Records (name:type) of every event it gets into a log shared by a test.
class RecordingWidget : public KaWidget {
public:
    RecordingWidget(KaWidget* parent, std::string name, std::vector<std::string>* log)
        : KaWidget(parent), name_(std::move(name)), log_(log) {}

    bool acceptWheel = false;
    bool acceptKeys = false;
    std::vector<MouseEvent> mouseEvents;
    std::vector<KaRect> paintRects;

    void mousePressEvent(MouseEvent* e) override { recordMouse_(e); }
    void mouseDoubleClickEvent(MouseEvent* e) override { recordMouse_(e); }
    void mouseReleaseEvent(MouseEvent* e) override { recordMouse_(e); }
    void mouseMoveEvent(MouseEvent* e) override { recordMouse_(e); }
    void wheelEvent(WheelEvent* e) override {
        log_->push_back(name_ + ":wheel");
        e->setAccepted(acceptWheel);
    }
    void keyPressEvent(KeyEvent* e) override {
        log_->push_back(name_ + ":press");
        e->setAccepted(acceptKeys);
    }
    void keyReleaseEvent(KeyEvent* e) override {
        log_->push_back(name_ + ":release");
        e->setAccepted(acceptKeys);
    }
    void paintEvent(PaintEvent* e) override {
        paintRects.push_back(e->rect);
        KaWidget::paintEvent(e);
    }

private:
    void recordMouse_(MouseEvent* e) {
        mouseEvents.push_back(*e);
        log_->push_back(name_ + ":" + std::to_string(static_cast<int>(e->type())));
        e->setAccepted(true);
    }

    std::string name_;
    std::vector<std::string>* log_;
};

// The colour of one pixel of a native window, read back from the server.
inline KaColor windowPixel(Display* display, std::uint64_t window, int x, int y) {
    XImage* image = XGetImage(display, static_cast<Window>(window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {-1, -1, -1};
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>(value & 0xFF)};
}

// Moves the pointer to the window's client point and clicks the left button.
inline void moveAndClick(Display* display, std::uint64_t window, int x, int y, int clicks) {
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XFlush(display);
}

} // namespace kalyx::test
