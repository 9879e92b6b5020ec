#pragma once

#include "core/types/KaRect.h"

// Where a top-level window goes on the screen: a new window no larger than the work
// area (the screen less the panels a window manager keeps), centred in it; a window
// placed elsewhere (a dialog over its parent) moved back into it.
struct KaWindowPlacement {
    // The requested size cut to the area, centred in it. An empty area (none known)
    // keeps the size and the origin.
    static KaRect opened(const KaRect& workArea, int width, int height);
    // The window moved the least that puts it inside the area; a window larger than the
    // area keeps its top left corner at the area's.
    static KaRect keptInside(const KaRect& workArea, const KaRect& window);
    // The common part of two rectangles, empty when they do not meet.
    static KaRect intersected(const KaRect& a, const KaRect& b);
};
