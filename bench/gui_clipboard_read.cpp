// Reading 1 KiB of text from another client's clipboard. The owner is a bare Xlib
// client on a thread of its own that answers every conversion. Kalyx:
// clipboardText() (owner query, conversion, bounded wait, property read). Baseline:
// a bare Xlib client doing the same with a blocking wait for SelectionNotify.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Owns CLIPBOARD and answers with 1 KiB of text until stopped.
class ClipboardOwner {
public:
    // Opens a connection of its own and takes the selection before the thread starts. XSync makes
    // sure the server has handled the claim when the constructor returns, so a reader created
    // afterwards finds an owner. From then until the join only the thread uses the connection.
    ClipboardOwner() : text_(1024, 'k') {
        display_ = KaX11ProcessSetup::openDisplay();
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve_(); });
    }
    ~ClipboardOwner() {
        // The order matters: the thread must have ended before its connection is closed. It looks
        // at the flag only between waits, so with no events arriving the join can take up to the 1
        // s limit of waitReadable.
        stop_.store(true);
        thread_.join();
        XCloseDisplay(display_);
    }

private:
    void serve_() {
        while (!stop_.load()) {
            gui_bench::waitReadable(ConnectionNumber(display_));
            // Empties the queue before sleeping again. poll sees only the socket, not events Xlib
            // has already read from it.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != SelectionRequest)
                    continue;
                const XSelectionRequestEvent& request = event.xselectionrequest;
                // The data is stored before the notification goes out, because the requestor reads
                // the property as soon as it is notified. Whatever target was asked for, the same
                // 1024 bytes are stored with that target as their type.
                XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                // These fields repeat the request, which is how the requestor matches the answer
                // to its conversion.
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.property = request.property;
                reply.xselection.time = request.time;
                // With an empty event mask the event goes to the client that created the requestor
                // window, whatever events it has selected.
                XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
                XFlush(display_);
            }
        }
    }

    std::string text_;
    Display* display_ = nullptr;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_KalyxClipboardRead1KiB(benchmark::State& state) {
    // The server must be running before the owner opens its display. Locals are destroyed in
    // reverse, so the owner keeps answering until the application is gone.
    gui_bench::ensureServer();
    ClipboardOwner owner;
    KaGuiApplication application;
    auto* integration = new KaX11PlatformIntegration();
    application.setPlatformIntegration(integration);
    for (auto _ : state) {
        const std::string text = integration->clipboardText();
        if (text.size() != 1024)
            state.SkipWithError("short read");
        // The loop's pump: drains the property notifications the transfer caused,
        // which would otherwise pile up in the queue that the wait scans.
        integration->processPlatformEvents();
    }
}
BENCHMARK(BM_KalyxClipboardRead1KiB)->Unit(benchmark::kMicrosecond);

void BM_BareXlibClipboardRead1KiBBaseline(benchmark::State& state) {
    gui_bench::ensureServer();
    ClipboardOwner owner;
    Display* display = KaX11ProcessSetup::openDisplay();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Atoms are looked up once, outside the timed loop, because a lookup can cost a round trip to
    // the server.
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "BENCH_PROPERTY", False);
    for (auto _ : state) {
        // The result is not needed here, but the query is a round trip that the Kalyx read makes
        // as well.
        benchmark::DoNotOptimize(XGetSelectionOwner(display, clipboard));
        XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
        XFlush(display);
        XEvent event;
        // Blocks with no time limit and drops other events; SelectionNotify arrives although the
        // window selects no events.
        do {
            XNextEvent(display, &event);
        } while (event.type != SelectionNotify);
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // Offset 0 and length -1 ask for the whole property in one reply. The format is 8, so
        // items counts bytes: 1024 for a full read.
        XGetWindowProperty(display, window, property, 0, -1, False, AnyPropertyType, &type, &format, &items, &remaining,
                           &data);
        const std::string text(reinterpret_cast<const char*>(data), items);
        XFree(data);
        // The read above leaves the property in place (delete is False). Removing it means the
        // next round can only read what its own conversion stored.
        XDeleteProperty(display, window, property);
        if (text.size() != 1024)
            state.SkipWithError("short read");
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}
BENCHMARK(BM_BareXlibClipboardRead1KiBBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
