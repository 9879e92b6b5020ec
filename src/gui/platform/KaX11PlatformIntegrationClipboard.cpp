// The clipboard (ICCCM selections, UTF-8 text) and the screen list.
#include "gui/platform/KaX11PlatformIntegration.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <utility>

namespace {

struct AwaitedSelection {
    Atom selection = 0;
    Atom property = 0;
};

// Waits up to ms for the connection to become readable; a signal only shortens the pause.
void pauseUntilReadable(int fd, int ms) {
    pollfd descriptor{fd, POLLIN, 0};
    while (::poll(&descriptor, 1, ms) < 0 && errno == EINTR) {
    }
}

} // namespace

// ---- Offering ----------------------------------------------------------------------

void KaX11PlatformIntegration::setClipboardText(const KaString& text) {
    if (display_ == nullptr)
        return;
    ensureClipboardWindow_();
    {
        std::lock_guard<std::mutex> lock(clipboardMutex_);
        offeredText_ = text;
    }
    XSetSelectionOwner(display_, XA_PRIMARY, clipboardWindow_, CurrentTime);
    if (clipboardAtom_ != 0)
        XSetSelectionOwner(display_, clipboardAtom_, clipboardWindow_, CurrentTime);
    XFlush(display_);
}

std::size_t KaX11PlatformIntegration::maxOfferBytes_() const {
    long words = XExtendedMaxRequestSize(display_);
    if (words <= 0)
        words = XMaxRequestSize(display_);
    // A ChangeProperty request spends 24 bytes on its header.
    const long bytes = words * 4 - 24;
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

void KaX11PlatformIntegration::handleSelectionRequest_(XEvent& event) {
    const XSelectionRequestEvent& request = event.xselectionrequest;
    const Atom property = request.property != None ? request.property : request.target;

    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;

    if (request.target == targetsAtom_ && targetsAtom_ != 0) {
        Atom targets[3];
        int count = 0;
        targets[count++] = targetsAtom_;
        if (utf8StringAtom_ != 0)
            targets[count++] = utf8StringAtom_;
        targets[count++] = XA_STRING;
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(targets), count);
        reply.xselection.property = property;
    } else if ((request.target == utf8StringAtom_ && utf8StringAtom_ != 0) ||
               (request.target == textAtom_ && textAtom_ != 0) || request.target == XA_STRING) {
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(clipboardMutex_);
            bytes = offeredText_;
        }
        if (bytes.empty() || bytes.back() != '\0')
            bytes.push_back('\0');
        // More than one request can carry would end the connection: refuse instead.
        if (bytes.size() <= maxOfferBytes_()) {
            const Atom type = request.target == XA_STRING ? XA_STRING
                              : utf8StringAtom_ != 0      ? static_cast<Atom>(utf8StringAtom_)
                                                          : XA_STRING;
            XChangeProperty(display_, request.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
            reply.xselection.property = property;
        }
    }
    // A bogus requestor makes these requests fail; the error handler logs that.
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
}

void KaX11PlatformIntegration::handleSelectionClear_(XEvent& event) {
    const XSelectionClearEvent& clear = event.xselectionclear;
    if (clipboardWindow_ == 0 || clear.window != clipboardWindow_)
        return;
    if (clear.selection == XA_PRIMARY || (clipboardAtom_ != 0 && clear.selection == clipboardAtom_)) {
        std::lock_guard<std::mutex> lock(clipboardMutex_);
        offeredText_.clear();
    }
}

// ---- Reading -----------------------------------------------------------------------

std::string KaX11PlatformIntegration::clipboardText() {
    if (display_ == nullptr)
        return "";
    ensureClipboardWindow_();
    const Atom selection = clipboardAtom_ != 0 ? static_cast<Atom>(clipboardAtom_) : XA_PRIMARY;
    const Window owner = XGetSelectionOwner(display_, selection);
    if (owner != None && owner != clipboardWindow_) {
        bool answered = false;
        std::string text = requestClipboardText_(selection, answered);
        // An owner that never answered has had its one bounded wait: asking PRIMARY
        // as well would double the time the GUI thread stands still.
        if (!text.empty() || selection == XA_PRIMARY || !answered)
            return text;
        return requestClipboardText(XA_PRIMARY);
    }
    std::lock_guard<std::mutex> lock(clipboardMutex_);
    return offeredText_;
}

int KaX11PlatformIntegration::selectionPredicate(Display*, XEvent* event, char* argument) {
    const auto* awaited = reinterpret_cast<const AwaitedSelection*>(argument);
    return event->type == SelectionNotify && event->xselection.selection == awaited->selection &&
           (event->xselection.property == None || event->xselection.property == awaited->property);
}

std::string KaX11PlatformIntegration::requestClipboardText(std::uint64_t selection) {
    bool answered = false;
    return requestClipboardText_(selection, answered);
}

std::string KaX11PlatformIntegration::requestClipboardText_(std::uint64_t selection, bool& answered) {
    answered = false;
    if (display_ == nullptr || selection == 0 || clipboardWindow_ == 0)
        return "";
    const Atom target = utf8StringAtom_ != 0 ? static_cast<Atom>(utf8StringAtom_) : XA_STRING;
    AwaitedSelection awaited;
    awaited.selection = selection;
    awaited.property = internalClipboardAtom_ != 0 ? static_cast<Atom>(internalClipboardAtom_) : selection;
    // An answer to an earlier, abandoned request must not be taken for this one.
    XEvent stale{};
    while (XCheckIfEvent(display_, &stale, &KaX11PlatformIntegration::selectionPredicate,
                         reinterpret_cast<char*>(&awaited)) == True) {
    }
    XDeleteProperty(display_, clipboardWindow_, awaited.property);
    XConvertSelection(display_, selection, target, awaited.property, clipboardWindow_, CurrentTime);
    XFlush(display_);

    // Bounded wait on the calling thread; other events stay queued for the pump. A
    // pause ends early when the connection has something to read; the whole wait
    // ends after the checks are spent or the time is up, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClipboardWaitMs);
    XEvent notify{};
    for (int check = 0; check < kClipboardChecks && !answered; ++check) {
        answered = XCheckIfEvent(display_, &notify, &KaX11PlatformIntegration::selectionPredicate,
                                 reinterpret_cast<char*>(&awaited)) == True;
        if (answered || check + 1 == kClipboardChecks)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pauseUntilReadable(ConnectionNumber(display_),
                           std::min<int>(kClipboardPauseMs, static_cast<int>(left.count())));
    }
    if (!answered || notify.xselection.property == None)
        return "";

    std::string text;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, clipboardWindow_, awaited.property, 0, -1, False, AnyPropertyType,
                                          &type, &format, &items, &remaining, &data);
    // Incremental transfers are not supported, and only 8-bit data is text.
    const bool isText = status == Success && data != nullptr && format == 8 && type != incrAtom_;
    if (isText && items > 0) {
        std::size_t length = items;
        if (data[length - 1] == '\0')
            --length;
        text.assign(reinterpret_cast<const char*>(data), length);
    }
    if (data != nullptr)
        XFree(data);
    XDeleteProperty(display_, clipboardWindow_, awaited.property);
    return text;
}

// ---- Screens -----------------------------------------------------------------------

KaList<std::string> KaX11PlatformIntegration::availableScreens() const {
    KaList<std::string> screens;
    if (display_ == nullptr)
        return screens;
    const int count = ScreenCount(display_);
    for (int index = 0; index < count; ++index) {
        screens.push_back("Screen " + std::to_string(index) + " (" + std::to_string(DisplayWidth(display_, index)) +
                          "x" + std::to_string(DisplayHeight(display_, index)) + ")");
    }
    return screens;
}
