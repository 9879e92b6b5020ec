#pragma once

#include "gui/platform/KaX11Forward.h"

#include <cstdint>

typedef struct _XftDraw XftDraw;

// One XftDraw per drawable that text was drawn on (a back buffer or a window), kept
// while that drawable lives: making one costs a server round of its own. Whoever
// frees a drawable forgets it here first. Any thread; one mutex.
class KaX11XftDrawStore {
public:
    KaX11XftDrawStore() = delete;

    // The draw for the drawable, made on first use; null when Xft cannot make one.
    static XftDraw* drawFor(Display* display, std::uint64_t drawable);
    // Destroys the drawable's draw, if any. Called before the drawable is freed.
    static void forget(Display* display, std::uint64_t drawable);
    // Destroys every draw of the display (the integration's shutdown).
    static void releaseDisplay(Display* display);
    // For tests: how many draws the display holds.
    static std::size_t count(Display* display);
};
