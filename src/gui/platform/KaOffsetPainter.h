/*
 * Lets paint code work in its own local coordinates by translating each position before it reaches
 * the wrapped painter. The private helpers add the offset to the position of a rectangle or point
 * and leave width and height alone, so shapes move but do not scale. The class is itself a
 * KaPainter, so one can wrap another, and their offsets then add up.
 */
#pragma once

#include "core/types/KaSaturate.h"
#include "gui/platform/KaPainter.h"

#include <algorithm>
#include <climits>

// Hands a child a painter whose origin is the child's own top-left corner: every
// operation goes to the target shifted by (dx, dy). Owns nothing; without a target
// it draws nothing.
class KaOffsetPainter : public KaPainter {
public:
    // The pointer is kept as given, so a non-null target has to outlive this painter.
    KaOffsetPainter(KaPainter* target, int dx, int dy) : target_(target), dx_(dx), dy_(dy) {}

    void clear(const KaColor& color) override;
    void fillRect(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) override;
    void fillRoundedRect(const KaRect& rect, int radius, const KaColor& fill, const KaColor& border,
                         int borderWidth) override;
    // Overridden although the base has a default: that default would reduce the four corners to
    // the largest radius before the target could draw them separately.
    void fillRoundedRect(const KaRect& rect, int topLeft, int topRight, int bottomRight, int bottomLeft,
                         const KaColor& fill, const KaColor& border, int borderWidth) override;
    void drawRect(const KaRect& rect, const KaColor& color, int lineWidth) override;
    void drawDashedRect(const KaRect& rect, const KaColor& color, int lineWidth, int dashLength,
                        int gapLength) override;
    void drawLine(int x1, int y1, int x2, int y2, const KaColor& color, int lineWidth) override;
    void fillPolygon(const KaPoint* points, int count, const KaColor& fill, const KaColor& border,
                     int borderWidth) override;
    void pushClipRect(const KaRect& rect) override;
    void popClipRect() override;
    void fillEllipse(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) override;
    void drawEllipse(const KaRect& rect, const KaColor& color, int lineWidth) override;
    void drawImage(const KaRect& target, const KaImage& image, const KaRect* source) override;
    bool drawBgra32(const KaRect& target, const std::uint8_t* pixels, int width, int height, int stride) override;
    bool drawNativeVideoFrame(const KaRect& target, const KaVideoFrame& frame) override;
    void drawText(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags, const KaColor& color,
                  const KaFont& font) override;
    void finalize() override;
    // The base returns its argument unchanged, which would leave out the offset here.
    KaRect mapToDevice(const KaRect& rect) const override;
    KaPoint mapToDevice(const KaPoint& point) const override;
    void* nativeHandle() override;

    KaPainter* target() const { return target_; }
    int dx() const { return dx_; }
    int dy() const { return dy_; }

private:
    // Sums saturate at the int limits: huge caller geometry must not overflow.
    static int add_(int value, int offset) { return kaSaturateToInt(static_cast<long long>(value) + offset); }
    // With dx_ = 10 and dy_ = 20, a 30 by 40 rectangle at (5, 5) moves to (15, 25) and stays 30 by
    // 40.
    KaRect shifted_(const KaRect& rect) const {
        return {add_(rect.x, dx_), add_(rect.y, dy_), rect.width, rect.height};
    }
    KaPoint shifted_(const KaPoint& point) const { return {add_(point.x, dx_), add_(point.y, dy_)}; }

    KaPainter* target_ = nullptr;
    int dx_ = 0;
    int dy_ = 0;
};
