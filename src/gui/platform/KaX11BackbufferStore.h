#pragma once

#include "gui/platform/KaX11Forward.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// The back buffers of the X11 painters: one pixmap and two graphics contexts per
// (display, window), shared by every painter of that window so that a repaint of a
// small rectangle keeps the rest of the previous frame. Entries are released when
// their window is destroyed or the integration shuts down.
class KaX11BackbufferStore {
public:
    KaX11BackbufferStore() = delete;

    struct SharedBackbuffer {
        std::uint64_t pixmap = 0;
        GC gc = nullptr;
        GC blitGc = nullptr;
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> scratch; // reused by raw pixel drawing
        // The clip gc holds, as its painters last set it (none, or one rectangle): shared
        // like the context, so a painter re-sends a clip only when the context's differs.
        bool gcClipKnown = false;
        bool gcClipped = false;
        std::int16_t gcClipX = 0;
        std::int16_t gcClipY = 0;
        std::uint16_t gcClipWidth = 0;
        std::uint16_t gcClipHeight = 0;
    };

    // Keyed by (display pointer as unsigned 64-bit, window id).
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    using Map = std::map<Key, SharedBackbuffer>;

    // Both made on first use and kept until the process ends. Lock order: a window
    // table's mutex may be held while this one is taken, never the reverse.
    static Map& sharedBackbuffers_();
    static std::mutex& sharedBackbufferMutex_();

    static Key keyOf(Display* display, std::uint64_t window);

    // Frees the entry's graphics contexts and pixmap and erases it; no entry, nothing.
    static void release(Display* display, std::uint64_t window);
    // Releases every entry of the display (the integration's shutdown).
    static void releaseDisplay(Display* display);
    static bool contains(Display* display, std::uint64_t window);

    // Advances whenever an entry is made, released or given a new pixmap: a bound
    // painter that saw the same value last time may skip the locked look-up.
    static std::uint64_t generation();
    // Called, with the mutex held, by whoever changes an entry.
    static void noteChange_();
};
