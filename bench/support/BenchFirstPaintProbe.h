#pragma once

// Notices, from inside a GUI program it does not otherwise touch, when the program has
// put its first top-level window on the server. An application-wide filter sees the
// first paint event of a shown main window; a task posted behind it runs once that paint has
// been presented, syncs with the server and reports. Only the applications of the
// thread that made the probe are watched: loops of helper threads are left alone.

#include "core/object/KaObject.h"
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaCoreApplicationRegistryObserver.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/EventType.h"
#include "gui/windows/KaMainWindow.h"

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace ka::bench {

class BenchFirstPaintProbe : public KaCoreApplicationRegistryObserver {
public:
    // Called once, on the GUI thread, with the painted window's size.
    using Report = std::function<void(int width, int height)>;

    explicit BenchFirstPaintProbe(Report report) : report_(std::move(report)), thread_(std::this_thread::get_id()) {
        KaCoreApplication::addRegistryObserver(this);
    }
    ~BenchFirstPaintProbe() override { KaCoreApplication::removeRegistryObserver(this); }
    BenchFirstPaintProbe(const BenchFirstPaintProbe&) = delete;
    BenchFirstPaintProbe& operator=(const BenchFirstPaintProbe&) = delete;

    // Installed at once, on the application's own thread: a window shown before the loop
    // starts can be exposed and painted in the loop's first turn, before any posted task
    // runs, and a filter installed by such a task would miss that paint and report a later
    // one. A derived application announces itself twice: one filter per application.
    void runtimeApplicationRegistered(KaCoreApplication* application, const KaRuntimeApplicationDescriptor&) override {
        if (application == watched_ || application == nullptr || std::this_thread::get_id() != thread_)
            return;
        watched_ = application;
        filters_.push_back(std::make_unique<Filter>(*this));
        application->installEventFilter(filters_.back().get());
    }
    void runtimeApplicationUnregistered(const KaRuntimeApplicationDescriptor&) override {}

private:
    class Filter : public KaObject {
    public:
        explicit Filter(BenchFirstPaintProbe& probe) : probe_(probe) {}
        bool eventFilter(KaObject* watched, KaEvent* event) override {
            if (event->type() == eventTypeNumber(EventType::Paint))
                probe_.painted(dynamic_cast<KaMainWindow*>(watched));
            return false;
        }

    private:
        BenchFirstPaintProbe& probe_;
    };

    void painted(const KaMainWindow* window) {
        // A hidden window's paint puts nothing on the screen.
        if (fired_ || window == nullptr || !window->getVisible())
            return;
        fired_ = true;
        const int width = window->width;
        const int height = window->height;
        // The window's paint handler presents after this event returns: report behind it.
        KaCoreApplication::instance()->postEvent([this, width, height] {
            syncWithServer();
            report_(width, height);
        });
    }

    static void syncWithServer() {
        KaGuiApplication* application = KaGuiApplication::instance();
        auto* x11 = application != nullptr ? dynamic_cast<KaX11PlatformIntegration*>(application->platformIntegration())
                                           : nullptr;
        if (x11 != nullptr && x11->display() != nullptr)
            XSync(x11->display(), False);
    }

    Report report_;
    std::thread::id thread_;
    KaCoreApplication* watched_ = nullptr;
    std::vector<std::unique_ptr<Filter>> filters_;
    bool fired_ = false;
};

} // namespace ka::bench
