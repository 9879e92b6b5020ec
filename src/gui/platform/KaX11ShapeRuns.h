#pragma once

// Internal to the X11 painter's sources, which use Xlib anyway.
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

// The pixels the server gives a filled and outlined polygon, kept as rectangles so
// that a shape drawn again elsewhere is two rectangle fills instead of a polygon
// scan and a wide line with round joins, which cost the server far more. The
// rectangles are read back from the server's own drawing of the shape, so they are
// exactly its pixels, moved. A shape is learnt on its second sighting: one drawn
// only once (a panel being resized) never costs the read-back. GUI thread only.
class KaX11ShapeRuns {
public:
    KaX11ShapeRuns() = delete;

    // A rectangle relative to the shape's smallest point.
    struct Run {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        friend bool operator==(const Run&, const Run&) = default;
    };
    struct Shape {
        std::vector<Run> fill;
        std::vector<Run> outline; // empty without an outline
        bool usable = true;       // false: too many rectangles to be worth keeping
    };

    // Draws the polygon of these points (already free of repeated neighbours) in fill
    // and its closed outline of that width (0: none) in border, through gc and its
    // clip, if the shape is known; false (nothing drawn) when it is not known yet or
    // lies too near the coordinate limits to be moved. May read the shape back from
    // the server first, drawing into a bitmap made on target's screen.
    static bool draw(Display* display, std::uint64_t target, GC gc, const std::vector<XPoint>& points,
                     unsigned long fill, unsigned long border, int borderWidth);
    // Forgets the display's shapes: a later connection may reuse its address.
    static void releaseDisplay(Display* display);
};
