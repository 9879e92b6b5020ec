#pragma once

#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaGuiPerf.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/widgets/KaWidget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kalyx::test {

// Perf counters are read once per process; the tests read "update" and friends.
inline const bool kWidgetPerfTraceOn = (setenv("KA_WIDGET_PERF_TRACE", "1", 1), true);

inline std::uint64_t perfCount(const char* name) {
    const auto all = ka::gui::perf::snapshot();
    const auto it = all.find(name);
    return it == all.end() ? 0 : it->second.count;
}

// A native handle that is never handed to Xlib: damage is recorded against it only.
inline KaWidgetPlatformHandle fakeHandle(std::uint64_t window) {
    static char displayStandIn = 0;
    return {window, reinterpret_cast<Display*>(&displayStandIn)};
}

// A widget whose handlers can be scripted and whose calls are logged.
class ProbeWidget : public KaWidget {
public:
    using KaWidget::KaWidget;

    std::vector<std::string>* log = nullptr;
    std::string name;
    bool acceptPress = false;
    bool acceptRelease = false;
    bool acceptMove = false;
    std::function<void(ProbeWidget*, KaEvent*)> onEvent;

    bool event(KaEvent* e) override {
        if (onEvent && e != nullptr) {
            const std::uint64_t s = serial();
            onEvent(this, e);
            if (!isLive(this, s))
                return true;
        }
        return KaWidget::event(e);
    }
    void mousePressEvent(MouseEvent* e) override;
    void mouseReleaseEvent(MouseEvent* e) override;
    void mouseMoveEvent(MouseEvent* e) override;
    void mouseDoubleClickEvent(MouseEvent* e) override;
    void disabledInHierarchy_() override { note("disabled"); }

    void note(const std::string& what) {
        if (log != nullptr)
            log->push_back(name + ":" + what);
    }
};

// A loop on the test thread and widgets without native windows.
class WidgetFixture : public ::testing::Test {
protected:
    WidgetFixture() { (void)kWidgetPerfTraceOn; }
    KaCoreApplication app;
};

} // namespace kalyx::test
