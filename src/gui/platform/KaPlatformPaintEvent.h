#pragma once

#include "core/types/KaRect.h"
#include "gui/platform/KaPlatformSize.h"

#include "gui/platform/KaX11Forward.h"

#include <cstdint>

// One paint request of a native window: the area to repaint and where to paint.
// A drawable of 0 means the window itself.
struct KaPlatformPaintEvent {
    KaRect dirtyRect;
    KaPlatformSize windowSize;
    std::uint64_t window = 0;
    std::uint64_t drawable = 0;
    Display* display = nullptr;
};
