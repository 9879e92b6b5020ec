#pragma once

#include "core/types/KaRect.h"
#include "gui/platform/KaX11Painter.h"

#include <algorithm>

// A rectangle as the X protocol carries it, its edges saturated at ±32767 so that
// huge geometry neither wraps nor overflows. Internal to the X11 painter.
struct KaX11DeviceRect {
    short x = 0;
    short y = 0;
    unsigned int width = 0;
    unsigned int height = 0;

    // False for negative sizes, which draw nothing.
    static bool from(long long x, long long y, long long width, long long height, KaX11DeviceRect& out) {
        if (width < 0 || height < 0)
            return false;
        const short left = KaX11Painter::saturateCoordinate(x);
        const short top = KaX11Painter::saturateCoordinate(y);
        const short right = KaX11Painter::saturateCoordinate(x + width);
        const short bottom = KaX11Painter::saturateCoordinate(y + height);
        out = {left, top, static_cast<unsigned int>(right - left), static_cast<unsigned int>(bottom - top)};
        return true;
    }
    static bool from(const KaRect& rect, KaX11DeviceRect& out) {
        return from(rect.x, rect.y, rect.width, rect.height, out);
    }
};

// Line widths the protocol can carry (16 bits).
inline unsigned int kaX11LineWidth(int requested) {
    return static_cast<unsigned int>(std::clamp(requested, 1, 32767));
}
