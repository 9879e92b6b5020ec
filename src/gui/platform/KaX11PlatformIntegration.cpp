#include "gui/platform/KaX11PlatformIntegration.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaWindowClass.h"
#include "gui/platform/KaWindowPlacement.h"
#include "gui/platform/KaX11BackbufferStore.h"
#include "gui/platform/KaX11ErrorLog.h"
#include "gui/platform/KaX11Painter.h"
#include "gui/platform/KaX11PlatformImage.h"
#include "gui/platform/KaX11PlatformWindow.h"
#include "gui/platform/KaX11ProcessSetup.h"
#include "gui/platform/KaX11ShapeRuns.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <unistd.h>

KaX11PlatformIntegration::~KaX11PlatformIntegration() {
    shutdown();
}

// ---- Opening and closing -----------------------------------------------------------

void KaX11PlatformIntegration::initialize(KaGuiApplication* application) {
    if (display_ != nullptr)
        return;
    Display* display = KaX11ProcessSetup::openDisplay();
    if (display == nullptr)
        throw std::runtime_error("Unable to connect to the X server.");
    display_ = display;
    screen_ = DefaultScreen(display);
    inputMethod_ = std::make_unique<KaX11InputMethod>(display);
    keyRepeat_.clear();
    // A held key then gives repeated presses and one release, which need no look ahead.
    keyRepeat_.setDetectable(display, true);
    application_ = application;
    internAtoms_();
    ensureClipboardWindow_();
    watchDisplay_();
}

void KaX11PlatformIntegration::internAtoms_() {
    // One round trip for all of them. WM_PROTOCOLS is only asked so that Xlib's atom
    // cache has it when each new window sets its protocols.
    char* names[] = {const_cast<char*>("WM_DELETE_WINDOW"),
                     const_cast<char*>("CLIPBOARD"),
                     const_cast<char*>("TARGETS"),
                     const_cast<char*>("UTF8_STRING"),
                     const_cast<char*>("TEXT"),
                     const_cast<char*>("KA_INTERNAL_CLIPBOARD"),
                     const_cast<char*>("INCR"),
                     const_cast<char*>("WM_PROTOCOLS")};
    Atom atoms[8] = {};
    XInternAtoms(display_, names, 8, False, atoms);
    wmDeleteWindowAtom_ = atoms[0];
    clipboardAtom_ = atoms[1];
    targetsAtom_ = atoms[2];
    utf8StringAtom_ = atoms[3];
    textAtom_ = atoms[4];
    internalClipboardAtom_ = atoms[5];
    incrAtom_ = atoms[6];
}

void KaX11PlatformIntegration::ensureClipboardWindow_() {
    if (display_ == nullptr || clipboardWindow_ != 0)
        return;
    const unsigned long black = BlackPixel(display_, screen_);
    clipboardWindow_ =
        XCreateSimpleWindow(display_, RootWindow(display_, DefaultScreen(display_)), 0, 0, 1, 1, 0, black, black);
    XSelectInput(display_, clipboardWindow_, PropertyChangeMask | StructureNotifyMask);
}

void KaX11PlatformIntegration::watchDisplay_() {
    KaCoreApplication* core = KaCoreApplication::instance(false);
    if (core == nullptr)
        return;
    // The epoll thread never touches Xlib: it only posts the readiness to the GUI
    // loop on the strict-priority lane, where the pump runs.
    auto poster = [core](const KaIoDispatcher::Task& task) { core->postEventOnLane(task, KaFiberLane::Urgent); };
    auto callback = [this](std::uint32_t events) {
        if ((events & KaIoDispatcher::Readable) != 0)
            processPlatformEvents();
    };
    const std::uint64_t id =
        core->ioDispatcher().watchFd(ConnectionNumber(display_), KaIoDispatcher::Readable, poster, callback);
    {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        watch_->id = id;
        watch_->application = core;
    }
    // Should the application go first, its dispatcher goes with it: forget the watch.
    watchDestructionCallback_ = KaCoreApplication::addDestructionCallback([watch = watch_](KaCoreApplication* dying) {
        std::lock_guard<std::mutex> guard(watch->mutex);
        if (dying == watch->application) {
            watch->application = nullptr;
            watch->id = 0;
        }
    });
}

void KaX11PlatformIntegration::unwatchDisplay_() {
    {
        std::lock_guard<std::mutex> lock(watch_->mutex);
        if (watch_->application != nullptr && watch_->id != 0)
            watch_->application->ioDispatcher().remove(watch_->id);
        watch_->id = 0;
        watch_->application = nullptr;
    }
    if (watchDestructionCallback_ != 0)
        KaCoreApplication::removeDestructionCallback(watchDestructionCallback_);
    watchDestructionCallback_ = 0;
}

std::uint64_t KaX11PlatformIntegration::displayWatchId() const {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    return watch_->id;
}

void KaX11PlatformIntegration::shutdown() {
    unwatchDisplay_();
    releaseWindows_();
    // Its contexts and the method belong to the connection.
    inputMethod_.reset();
    if (display_ != nullptr) {
        // Fonts and buffers belong to this connection; a later one may reuse its address.
        KaX11BackbufferStore::releaseDisplay(display_);
        KaLinuxFontCache::releaseDisplay(display_);
        KaX11ShapeRuns::releaseDisplay(display_);
        if (clipboardWindow_ != 0)
            XDestroyWindow(display_, clipboardWindow_);
        XCloseDisplay(display_);
    }
    KaX11ErrorLog::flush();
    clipboardWindow_ = 0;
    application_ = nullptr;
    display_ = nullptr;
    wmDeleteWindowAtom_ = 0;
    clipboardAtom_ = 0;
    targetsAtom_ = 0;
    utf8StringAtom_ = 0;
    textAtom_ = 0;
    internalClipboardAtom_ = 0;
    incrAtom_ = 0;
}

// Lock order: the window table, then the damage tracker, then the back buffers.
void KaX11PlatformIntegration::releaseWindows_() {
    std::lock_guard<std::mutex> lock(windowsMutex_);
    for (auto& [id, window] : windows_) {
        if (window != nullptr)
            window->releaseNative_();
    }
    windows_.clear();
    modalWindows_.clear();
}

// ---- Windows -----------------------------------------------------------------------

KaPlatformWindow* KaX11PlatformIntegration::createWindow(const std::string& title, int width, int height,
                                                         const KaWindowCallbacks& callbacks,
                                                         const KaPlatformWindowOptions& options) {
    if (display_ == nullptr)
        throw std::runtime_error("X11 backend is not initialized.");
    // Never larger than the screen's work area, and centred in it.
    const KaRect placed = KaWindowPlacement::opened(workArea(), width, height);
    std::unique_ptr<KaX11PlatformWindow> window(
        new KaX11PlatformWindow(this, display_, callbacks, placed.width, placed.height));
    if (window->display_ == nullptr)
        throw std::runtime_error("Cannot create X11 window without a display.");

    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xF9F9F9;
    attributes.border_pixel = BlackPixel(display_, screen_);
    // KeymapState: the keys held, sent when the focus or the pointer comes in, so that a
    // key let go elsewhere is not taken for held.
    // FocusChange: a window given the focus while a modal one is up hands it on.
    const long eventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | LeaveWindowMask |
                           PointerMotionMask | ExposureMask | StructureNotifyMask | KeymapStateMask | FocusChangeMask;
    attributes.event_mask = eventMask;
    const Window id = XCreateWindow(
        display_, RootWindow(display_, screen_), placed.x, placed.y, KaX11PlatformWindow::serverExtent(placed.width),
        KaX11PlatformWindow::serverExtent(placed.height), 0, DefaultDepth(display_, screen_), InputOutput,
        DefaultVisual(display_, screen_), CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (id == 0)
        throw std::runtime_error("Failed to create X11 window.");
    window->window_ = id;
    window->modal_ = options.modal;
    XSelectInput(display_, id, eventMask);
    Atom protocols[1] = {static_cast<Atom>(wmDeleteWindowAtom_)};
    XSetWMProtocols(display_, id, protocols, 1);
    window->gc_ = XCreateGC(display_, id, 0, nullptr);
    XStoreName(display_, id, title.c_str());
    nameProgram_(id);
    // A window manager places the window where it was created, as it would a user's choice.
    if (XSizeHints* hints = XAllocSizeHints(); hints != nullptr) {
        hints->flags = PPosition | PSize;
        hints->x = placed.x;
        hints->y = placed.y;
        hints->width = placed.width;
        hints->height = placed.height;
        XSetWMNormalHints(display_, id, hints);
        XFree(hints);
    }
    markDialog_(id, options);
    // The id may have been used by a window destroyed earlier.
    KaWidgetPlatformAdapter::windowCreated(id);
    {
        std::lock_guard<std::mutex> lock(windowsMutex_);
        windows_[id] = window.get();
    }
    if (inputMethod_ != nullptr)
        inputMethod_->attach(id);
    return window.release();
}

void KaX11PlatformIntegration::nameProgram_(std::uint64_t window) {
    // What a task bar groups the program's windows by and names it with.
    KaWindowClass names = KaWindowClass::current();
    XClassHint hint{names.instance.data(), names.className.data()};
    XSetClassHint(display_, window, &hint);
    // Which process, on which machine, made the window (the pid means nothing without it).
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        char* hostList[] = {host};
        XTextProperty machine{};
        if (XStringListToTextProperty(hostList, 1, &machine) != 0) {
            XSetWMClientMachine(display_, window, &machine);
            XFree(machine.value);
        }
    }
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
}

KaRect KaX11PlatformIntegration::workArea() const {
    if (display_ == nullptr)
        return {};
    const KaRect screen{0, 0, DisplayWidth(display_, screen_), DisplayHeight(display_, screen_)};
    const Window root = RootWindow(display_, screen_);
    const long desktop = std::max(0L, rootCardinal_(root, "_NET_CURRENT_DESKTOP", 0));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display_, "_NET_WORKAREA", True);
    KaRect area = screen;
    // Four cardinals (x, y, width, height) per desktop, set by a window manager.
    if (property != 0 &&
        XGetWindowProperty(display_, root, property, desktop * 4, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count == 4) {
        const long* values = reinterpret_cast<const long*>(data);
        const KaRect published{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                               static_cast<int>(values[3])};
        area = KaWindowPlacement::intersected(screen, published);
    }
    if (data != nullptr)
        XFree(data);
    return area.width > 0 && area.height > 0 ? area : screen;
}

long KaX11PlatformIntegration::rootCardinal_(std::uint64_t root, const char* name, long fallback) const {
    const Atom property = XInternAtom(display_, name, True);
    if (property == 0)
        return fallback;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = fallback;
    if (XGetWindowProperty(display_, root, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
        value = *reinterpret_cast<const long*>(data);
    if (data != nullptr)
        XFree(data);
    return value;
}

KaX11PlatformWindow* KaX11PlatformIntegration::findWindow(std::uint64_t window) const {
    std::lock_guard<std::mutex> lock(windowsMutex_);
    auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second;
}

void KaX11PlatformIntegration::unregisterWindow_(std::uint64_t window, const KaX11PlatformWindow* object) {
    modalHidden_(object);
    {
        std::lock_guard<std::mutex> lock(windowsMutex_);
        auto it = windows_.find(window);
        if (it == windows_.end() || it->second != object)
            return;
        windows_.erase(it);
    }
    if (inputMethod_ != nullptr)
        inputMethod_->detach(window);
}

// ---- Painters and images ---------------------------------------------------------

KaPlatformPainter* KaX11PlatformIntegration::createPainter() {
    if (display_ == nullptr)
        throw std::runtime_error("X11 backend must be initialized before creating a painter.");
    return new KaX11Painter();
}

KaPlatformImage* KaX11PlatformIntegration::createImage(const KaPlatformSize& size, KaPixelFormat format) {
    return new KaX11PlatformImage(size, format);
}

// ---- Waking ------------------------------------------------------------------------

void KaX11PlatformIntegration::wakeUpGuiThread() {
    if (display_ == nullptr)
        return;
    XFlush(display_);
    // Damage reported from another thread is sent by the loop's next turn, so a
    // sleeping loop must be woken for it.
    if (application_ != nullptr && std::this_thread::get_id() != application_->ownerThread())
        application_->wakeUp();
}

bool KaX11PlatformIntegration::hasQueuedEvents() const {
    return display_ != nullptr && XEventsQueued(display_, QueuedAlready) > 0;
}
