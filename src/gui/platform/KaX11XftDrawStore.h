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

    // A draw with the clip it was last given through clipTo: every clip of a stored draw
    // goes through here (never through Xft's own setters), so a text whose ink lets it
    // keep the current clip sends nothing.
    struct Entry {
        XftDraw* draw = nullptr;
        bool clipped = false; // false: the whole drawable
        std::int16_t clipX = 0;
        std::int16_t clipY = 0;
        std::uint16_t clipWidth = 0;
        std::uint16_t clipHeight = 0;
    };

    // The draw for the drawable, made on first use; null when Xft cannot make one.
    static XftDraw* drawFor(Display* display, std::uint64_t drawable);
    // The same with its clip; valid until the drawable is forgotten.
    static Entry* entryFor(Display* display, std::uint64_t drawable);
    // Give the entry's draw one clip rectangle, or none, unless it has exactly that
    // already. The caller holds KaXftFont::xftMutex().
    static void clipTo(Entry& entry, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height);
    static void unclip(Entry& entry);
    // Destroys the drawable's draw, if any. Called before the drawable is freed.
    static void forget(Display* display, std::uint64_t drawable);
    // Destroys every draw of the display (the integration's shutdown).
    static void releaseDisplay(Display* display);
    // For tests: how many draws the display holds.
    static std::size_t count(Display* display);
};
