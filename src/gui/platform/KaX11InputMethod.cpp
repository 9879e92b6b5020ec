/*
 * Opens Xlib's built-in input method for a display, keeps an input context for each attached
 * window, and reads key presses through that context as a keysym and UTF-8 text. An event goes to
 * filter first; a press the method did not take then goes to lookUpPress, which finds the context
 * by the event's window. The mutex covers the map of contexts, while method_ is set in the
 * constructor and cleared only in the destructor.
 */
#include "gui/platform/KaX11InputMethod.h"

#include "core/types/KaDebugMessage.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr const char* kCategory = "ka.gui.platform.x11";

// The locale modifiers are the process's: the built-in method is asked for while
// opening, and whatever was set before is put back for other users of Xlib.
XIM openBuiltInMethod(Display* display) {
    // Static, so all instances share it: two displays opening at once could otherwise save each
    // other's "@im=none" as the value to put back.
    static std::mutex modifiersMutex;
    std::lock_guard<std::mutex> lock(modifiersMutex);
    if (XSupportsLocale() == False)
        return nullptr;
    const char* current = XSetLocaleModifiers(nullptr);
    // Copied now, because the string belongs to Xlib and the next XSetLocaleModifiers call may
    // release it.
    const std::string previous = current != nullptr ? current : "";
    const bool hadModifiers = current != nullptr;
    if (XSetLocaleModifiers("@im=none") == nullptr)
        return nullptr;
    XIM method = XOpenIM(display, nullptr, nullptr, nullptr);
    // Runs whether or not XOpenIM succeeded, so a failed open does not leave the process on
    // "@im=none".
    if (hadModifiers)
        XSetLocaleModifiers(previous.c_str());
    return method;
}

} // namespace

KaX11InputMethod::KaX11InputMethod(Display* display) {
    if (display == nullptr)
        return;
    method_ = openBuiltInMethod(display);
    if (method_ == nullptr) {
        KA_LOG_WARNING(kCategory) << "No input method: keys type Latin-1 and Unicode keysyms only.";
    }
}

KaX11InputMethod::~KaX11InputMethod() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Contexts are destroyed before the method they were created from is closed.
    for (auto& [window, context] : contexts_)
        XDestroyIC(context);
    contexts_.clear();
    if (method_ != nullptr)
        XCloseIM(method_);
    method_ = nullptr;
}

void KaX11InputMethod::attach(std::uint64_t window) {
    if (method_ == nullptr || window == 0)
        return;
    // No preedit or status area of our own: the method shows nothing, it only
    // turns keys into text.
    XIC context =
        XCreateIC(method_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                  static_cast<Window>(window), XNFocusWindow, static_cast<Window>(window), static_cast<void*>(nullptr));
    if (context == nullptr) {
        KA_LOG_WARNING(kCategory) << "No input context for window " << window << ": its keys type Latin-1 only.";
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto [at, added] = contexts_.emplace(window, context);
    if (!added) {
        // A window id used again after its window went without a detach.
        XDestroyIC(at->second);
        at->second = context;
    }
}

void KaX11InputMethod::detach(std::uint64_t window) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = contexts_.find(window);
    if (at == contexts_.end())
        return;
    XDestroyIC(at->second);
    contexts_.erase(at);
}

bool KaX11InputMethod::filter(XEvent& event) {
    // Window 0 lets Xlib filter for the window named in the event itself.
    return method_ != nullptr && XFilterEvent(&event, 0) == True;
}

XIC KaX11InputMethod::contextOf_(std::uint64_t window) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = contexts_.find(window);
    return at == contexts_.end() ? nullptr : at->second;
}

bool KaX11InputMethod::lookUpPress(XEvent& event, std::uint64_t& keysym, std::string& text) {
    if (event.type != KeyPress)
        return false;
    XIC context = contextOf_(event.xkey.window);
    if (context == nullptr)
        return false;
    std::string buffer(32, '\0');
    KeySym symbol = NoSymbol;
    Status status = XLookupNone;
    int length =
        Xutf8LookupString(context, &event.xkey, buffer.data(), static_cast<int>(buffer.size()), &symbol, &status);
    // On overflow Xlib returns the size needed: for a text of 40 bytes the first call gives length
    // 40, the buffer grows from 32 to 40, and the second call fills it.
    if (status == XBufferOverflow && length > 0) {
        // Asking again with room for the whole text is allowed for the same event.
        buffer.assign(static_cast<std::size_t>(length), '\0');
        length = Xutf8LookupString(context, &event.xkey, buffer.data(), length, &symbol, &status);
    }
    // The status tells which outputs are valid: XLookupKeySym leaves the text empty, XLookupChars
    // gives keysym 0, and XLookupNone gives neither although the call still returns true.
    const bool hasText = (status == XLookupChars || status == XLookupBoth) && length > 0;
    const bool hasKeysym = status == XLookupKeySym || status == XLookupBoth;
    buffer.resize(hasText ? static_cast<std::size_t>(length) : 0);
    text = std::move(buffer);
    keysym = hasKeysym ? static_cast<std::uint64_t>(symbol) : 0;
    return true;
}
