#pragma once

#include "core/types/DrawTextFormat.h"
#include "core/types/KaColor.h"
#include "core/types/KaFlagSet.h"
#include "core/types/KaPoint.h"
#include "core/types/KaRect.h"
#include "core/types/KaString.h"
#include "gui/platform/KaFont.h"
#include "gui/platform/KaImage.h"
#include "gui/platform/KaVideoFrame.h"

#include <algorithm>
#include <cstdint>

// The drawing interface every widget paints through, in integer window coordinates.
// "fill, border, border width" fills the shape, then outlines it in the border
// colour when the width is at least 1 (polygons: above 0).
class KaPainter {
public:
    virtual ~KaPainter() = default;

    virtual void clear(const KaColor& color) = 0;
    virtual void fillRect(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) = 0;
    virtual void fillRoundedRect(const KaRect& rect, int radius, const KaColor& fill, const KaColor& border,
                                 int borderWidth) = 0;
    // Painters that cannot vary the corners draw the largest radius on all four.
    virtual void fillRoundedRect(const KaRect& rect, int topLeft, int topRight, int bottomRight, int bottomLeft,
                                 const KaColor& fill, const KaColor& border, int borderWidth) {
        fillRoundedRect(rect, std::max(std::max(topLeft, topRight), std::max(bottomRight, bottomLeft)), fill, border,
                        borderWidth);
    }
    virtual void drawRect(const KaRect& rect, const KaColor& color, int lineWidth) = 0;
    virtual void drawDashedRect(const KaRect& rect, const KaColor& color, int lineWidth, int dashLength,
                                int gapLength) = 0;
    virtual void drawLine(int x1, int y1, int x2, int y2, const KaColor& color, int lineWidth) = 0;
    virtual void fillPolygon(const KaPoint* points, int count, const KaColor& fill, const KaColor& border,
                             int borderWidth) = 0;
    virtual void pushClipRect(const KaRect& rect) = 0;
    virtual void popClipRect() = 0;
    virtual void fillEllipse(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) = 0;
    virtual void drawEllipse(const KaRect& rect, const KaColor& color, int lineWidth) = 0;
    virtual void drawImage(const KaRect& target, const KaImage& image, const KaRect* source) = 0;
    // Bytes blue, green, red, alpha per pixel, rows `stride` bytes apart.
    virtual bool drawBgra32(const KaRect& target, const std::uint8_t* pixels, int width, int height, int stride) = 0;
    virtual bool drawNativeVideoFrame(const KaRect& target, const KaVideoFrame& frame) = 0;
    virtual void drawText(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags,
                          const KaColor& color, const KaFont& font) = 0;
    virtual void finalize() = 0;
    virtual KaRect mapToDevice(const KaRect& rect) const { return rect; }
    virtual KaPoint mapToDevice(const KaPoint& point) const { return point; }
    virtual void* nativeHandle() { return nullptr; }
};
