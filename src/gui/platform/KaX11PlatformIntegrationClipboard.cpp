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

struct AwaitedProperty {
    Window window = 0;
    Atom property = 0;
};

// A new value of the awaited property on the awaited window.
int newPropertyValuePredicate(Display*, XEvent* event, char* argument) {
    const auto* awaited = reinterpret_cast<const AwaitedProperty*>(argument);
    return event->type == PropertyNotify && event->xproperty.window == awaited->window &&
           event->xproperty.atom == awaited->property && event->xproperty.state == PropertyNewValue;
}

// Waits, until the deadline, for the property to get a new value; other events stay queued.
bool awaitNewPropertyValue(Display* display, AwaitedProperty& awaited, std::chrono::steady_clock::time_point deadline) {
    XEvent event{};
    for (;;) {
        if (XCheckIfEvent(display, &event, &newPropertyValuePredicate, reinterpret_cast<char*>(&awaited)) == True)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pauseUntilReadable(ConnectionNumber(display),
                           std::min<int>(KaX11PlatformIntegration::kClipboardPauseMs, static_cast<int>(left.count())));
    }
}

// Reads the whole property; each read deletes it, which tells an incremental sender to go on.
// Answers false when the read fails or the data is not 8-bit; items 0 is the end of a transfer.
bool takeProperty(Display* display, Window window, Atom property, bool erase, Atom& type, std::string& bytes) {
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, -1, erase ? True : False, AnyPropertyType,
                                          &type, &format, &items, &remaining, &data);
    const bool ok = status == Success && (items == 0 || (data != nullptr && format == 8));
    if (ok && items > 0)
        bytes.assign(reinterpret_cast<const char*>(data), items);
    else
        bytes.clear();
    if (data != nullptr)
        XFree(data);
    return ok;
}

// An incremental (INCR) transfer: the owner writes the text in pieces, each after the
// previous one was deleted, and ends with an empty piece. The whole transfer has one
// time limit: an owner that stops sending gives an empty text, not a partial one.
std::string readIncremental(Display* display, Window window, Atom property) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(KaX11PlatformIntegration::kClipboardWaitMs);
    AwaitedProperty awaited{window, property};
    // The announcement's own change notice is queued already: it is no piece.
    XEvent stale{};
    while (XCheckIfEvent(display, &stale, &newPropertyValuePredicate, reinterpret_cast<char*>(&awaited)) == True) {
    }
    XDeleteProperty(display, window, property);
    XFlush(display);
    std::string text;
    std::string piece;
    for (;;) {
        if (!awaitNewPropertyValue(display, awaited, deadline))
            return "";
        Atom type = None;
        if (!takeProperty(display, window, property, true, type, piece))
            return "";
        XFlush(display);
        if (piece.empty())
            return text;
        text += piece;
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
        std::string text = requestClipboardText(selection);
        // A refusal, an empty answer or silence: the PRIMARY selection may still hold text.
        if (!text.empty() || selection == XA_PRIMARY)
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

    const Window window = static_cast<Window>(clipboardWindow_);
    Atom type = None;
    std::string text;
    const bool read = takeProperty(display_, window, awaited.property, false, type, text);
    if (type == incrAtom_ && incrAtom_ != 0) {
        // The 32-bit size the owner announced is only a hint: the pieces decide.
        text = readIncremental(display_, window, awaited.property);
    } else {
        if (!read)
            text.clear();
        XDeleteProperty(display_, window, awaited.property);
    }
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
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
