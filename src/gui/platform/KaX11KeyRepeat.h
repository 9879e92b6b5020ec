#pragma once

#include "gui/platform/KaX11Forward.h"

#include <bitset>

// Tells the presses the X server repeats for a held key from presses of the key. With
// detectable auto-repeat (asked for per connection) a held key gives press, press,
// press… and one release when it is let go; without it every repeat is a release and
// a press with the same time and key code. Either way the pump passes on a press, the
// repeats as presses marked as such, and one release: a repeat's release is dropped.
// Should the server write a pair apart (its press not yet read with its release), the
// release goes on and the press is still marked.
//
// A key is held from its press until its release reaches this connection; a release it
// never saw (the focus was elsewhere) is caught up with from the keyboard state the
// server sends when the focus or the pointer comes back. Only the server's own key
// events count: those another client sends are passed on as they come.
class KaX11KeyRepeat {
public:
    // Asks the server for detectable repeats on the connection (on) or for plain ones;
    // gives whether repeats are now detectable. Without the keyboard extension they are not.
    bool setDetectable(Display* display, bool on);
    bool detectable() const { return detectable_; }

    // Takes a key press or release just read from the queue; false for the release of
    // a repeat, which goes no further (the repeat's press is the next event).
    bool take(Display* display, const XEvent& event);
    // Whether the last press taken repeats a held key.
    bool lastPressRepeats() const { return lastPressRepeats_; }

    // The keys down as the server says (a KeymapNotify's 32-byte vector, one bit per key code).
    void resync(const char* keys);
    // No key held, as for a new connection.
    void clear();

private:
    // A release followed in the queue by a press of the same key at the same time: a
    // repeat of a server without detectable repeats.
    static bool releaseOfRepeat_(Display* display, const XEvent& release);

    std::bitset<256> held_;
    // The last release passed on, for a repeat's press that comes after it.
    unsigned int releasedCode_ = 0;
    unsigned long releasedTime_ = 0;
    bool detectable_ = false;
    bool lastPressRepeats_ = false;
};
