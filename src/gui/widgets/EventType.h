#pragma once

#include <cstdint>

// Type numbers of the GUI's event records; 2 to 4 are the object model's own.
// Include before any X11 header: Xlib defines KeyPress and KeyRelease as macros.
enum class EventType : std::int32_t {
    DeferredDelete = 2,
    ChildAdded = 3,
    ChildRemoved = 4,
    Paint = 5,
    Resize = 6,
    Move = 7,
    KeyPress = 8,
    KeyRelease = 9,
    MousePress = 10,
    MouseDoubleClick = 11,
    MouseMove = 12,
    MouseRelease = 13,
    Wheel = 14,
    Show = 15,
    Hide = 16,
    Close = 17,
};

inline constexpr std::int32_t eventTypeNumber(EventType type) {
    return static_cast<std::int32_t>(type);
}
