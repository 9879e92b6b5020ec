#pragma once

#include "gui/platform/KaX11Forward.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

struct _XIM;
struct _XIC;

// Xlib's built-in input method on one display connection. It gives the text of any
// keysym in UTF-8 (XLookupString knows ISO 8859-1 only, so the keys of Cyrillic,
// Greek, Latin-2 and other layouts type nothing through it) and composes dead keys
// and compose sequences. An input method server named in the environment is not
// asked: a server's commit can be several characters, a key event carries one.
// When the method does not open (Xlib does not support the locale), no window gets
// a context and the caller reads keys with XLookupString.
class KaX11InputMethod {
public:
    explicit KaX11InputMethod(Display* display);
    ~KaX11InputMethod();

    KaX11InputMethod(const KaX11InputMethod&) = delete;
    KaX11InputMethod& operator=(const KaX11InputMethod&) = delete;

    bool isOpen() const { return method_ != nullptr; }

    // Gives the window an input context; without one its keys are read the old way.
    void attach(std::uint64_t window);
    void detach(std::uint64_t window);

    // Offers an event to the method. True when the method took it (a key of an
    // unfinished compose sequence): the event then goes no further.
    bool filter(XEvent& event);

    // The keysym (0 when none) and the UTF-8 text of a key press in a window with a
    // context; false, with nothing set, for a window without one.
    bool lookUpPress(XEvent& event, std::uint64_t& keysym, std::string& text);

private:
    _XIC* contextOf_(std::uint64_t window) const;

    _XIM* method_ = nullptr;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, _XIC*> contexts_;
};
