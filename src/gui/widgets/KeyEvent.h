#pragma once

#include "gui/widgets/Event.h"

// A key press or release; `key` is the X11 keysym. Releases never carry text.
// autoRepeat marks the presses a held key repeats: a control that acts on a key (a
// button, a row, a default button, a menu row) takes such a press and does nothing,
// while typing, arrows and paging go on.
class KeyEvent : public Event {
public:
    explicit KeyEvent(EventType type, int key_ = 0) : Event(type), key(key_) {}
    KeyEvent(const KeyEvent&) = default;

    KaEvent* clone() const override { return new KeyEvent(*this); }

    int key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    int text = 0; // Unicode code point typed, 0 when none
    bool hasText = false;
    bool autoRepeat = false;
};
