#pragma once

// A 640 x 480 main window whose native key and button handlers a test calls directly, so
// keys and clicks go through the window's own routing as the server's would.
#include "gui/windows/KaMainWindow.h"

#include <string>

namespace kalyx::test {

class RoutedTestWindow : public KaMainWindow {
public:
    explicit RoutedTestWindow(const std::wstring& title) : KaMainWindow(title, 640, 480) {}
    using KaMainWindow::onNativeKeyPress_;
    using KaMainWindow::onNativeKeyRelease_;
    using KaMainWindow::onNativeMouseButton_;
};

} // namespace kalyx::test
