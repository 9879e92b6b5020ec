/*
 * Lets code paint in its own coordinates onto another painter: positions are shifted by the stored
 * offset and the call goes on to the target, while sizes of lines, radii, colours and fonts pass
 * unchanged. It keeps no drawing state of its own, so clips live in the target. Without a target
 * the drawing calls do nothing, those that return bool answer false, and mapToDevice answers the
 * shifted position alone.
 */
#include "gui/platform/KaOffsetPainter.h"

#include <vector>

// There is no position to shift, so the reach of the clear is whatever the target's own clear
// covers, not the area of the code painting through the offset.
void KaOffsetPainter::clear(const KaColor& color) {
    if (target_ != nullptr)
        target_->clear(color);
}

void KaOffsetPainter::fillRect(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) {
    if (target_ != nullptr)
        target_->fillRect(shifted_(rect), fill, border, borderWidth);
}

void KaOffsetPainter::fillRoundedRect(const KaRect& rect, int radius, const KaColor& fill, const KaColor& border,
                                      int borderWidth) {
    if (target_ != nullptr)
        target_->fillRoundedRect(shifted_(rect), radius, fill, border, borderWidth);
}

void KaOffsetPainter::fillRoundedRect(const KaRect& rect, int topLeft, int topRight, int bottomRight, int bottomLeft,
                                      const KaColor& fill, const KaColor& border, int borderWidth) {
    // The corners go through one by one: a child's square corner must stay square.
    if (target_ != nullptr)
        target_->fillRoundedRect(shifted_(rect), topLeft, topRight, bottomRight, bottomLeft, fill, border, borderWidth);
}

void KaOffsetPainter::drawRect(const KaRect& rect, const KaColor& color, int lineWidth) {
    if (target_ != nullptr)
        target_->drawRect(shifted_(rect), color, lineWidth);
}

void KaOffsetPainter::drawDashedRect(const KaRect& rect, const KaColor& color, int lineWidth, int dashLength,
                                     int gapLength) {
    if (target_ != nullptr)
        target_->drawDashedRect(shifted_(rect), color, lineWidth, dashLength, gapLength);
}

void KaOffsetPainter::drawLine(int x1, int y1, int x2, int y2, const KaColor& color, int lineWidth) {
    if (target_ != nullptr)
        target_->drawLine(add_(x1, dx_), add_(y1, dy_), add_(x2, dx_), add_(y2, dy_), color, lineWidth);
}

void KaOffsetPainter::fillPolygon(const KaPoint* points, int count, const KaColor& fill, const KaColor& border,
                                  int borderWidth) {
    // Tested before the copy, because a null array or a negative count would make the vector's
    // range invalid.
    if (target_ == nullptr || points == nullptr || count < 1)
        return;
    // The caller's points are const and may be used again, so a copy is shifted. It lives only
    // until this call returns.
    std::vector<KaPoint> copy(points, points + count);
    for (KaPoint& point : copy)
        point = shifted_(point);
    target_->fillPolygon(copy.data(), count, fill, border, borderWidth);
}

// The clip is shifted with the offset in force at the push. Each push needs its pop, since the
// target's clip stack is shared with whatever else paints on it.
void KaOffsetPainter::pushClipRect(const KaRect& rect) {
    if (target_ != nullptr)
        target_->pushClipRect(shifted_(rect));
}

void KaOffsetPainter::popClipRect() {
    if (target_ != nullptr)
        target_->popClipRect();
}

void KaOffsetPainter::fillEllipse(const KaRect& rect, const KaColor& fill, const KaColor& border, int borderWidth) {
    if (target_ != nullptr)
        target_->fillEllipse(shifted_(rect), fill, border, borderWidth);
}

void KaOffsetPainter::drawEllipse(const KaRect& rect, const KaColor& color, int lineWidth) {
    if (target_ != nullptr)
        target_->drawEllipse(shifted_(rect), color, lineWidth);
}

void KaOffsetPainter::drawImage(const KaRect& target, const KaImage& image, const KaRect* source) {
    // Only the destination moves; the source rectangle is measured in the image's own pixels and
    // goes through as given, null included.
    if (target_ != nullptr)
        target_->drawImage(shifted_(target), image, source);
}

bool KaOffsetPainter::drawBgra32(const KaRect& target, const std::uint8_t* pixels, int width, int height, int stride) {
    // False means nothing was drawn for lack of a target, or is the target's own answer; the pixel
    // buffer and its stride are passed on without a copy.
    return target_ != nullptr && target_->drawBgra32(shifted_(target), pixels, width, height, stride);
}

bool KaOffsetPainter::drawNativeVideoFrame(const KaRect& target, const KaVideoFrame& frame) {
    return target_ != nullptr && target_->drawNativeVideoFrame(shifted_(target), frame);
}

void KaOffsetPainter::drawText(const KaRect& rect, const KaString& text, KaFlagSet<DrawTextFormat> flags,
                               const KaColor& color, const KaFont& font) {
    if (target_ != nullptr)
        target_->drawText(shifted_(rect), text, flags, color, font);
}

void KaOffsetPainter::finalize() {
    // Acts on the target itself, so it also concerns everything else painted there, not just what
    // came through this offset.
    if (target_ != nullptr)
        target_->finalize();
}

KaRect KaOffsetPainter::mapToDevice(const KaRect& rect) const {
    // The shift comes first, since the target's mapping expects the target's coordinates. Nested
    // offsets therefore add up: x = 3 under an offset of 10, inside another of 5, becomes 13 and
    // then 18.
    const KaRect moved = shifted_(rect);
    return target_ != nullptr ? target_->mapToDevice(moved) : moved;
}

KaPoint KaOffsetPainter::mapToDevice(const KaPoint& point) const {
    const KaPoint moved = shifted_(point);
    return target_ != nullptr ? target_->mapToDevice(moved) : moved;
}

void* KaOffsetPainter::nativeHandle() {
    // Drawing made directly on this handle bypasses the shift, so its caller must map positions
    // with mapToDevice first.
    return target_ != nullptr ? target_->nativeHandle() : nullptr;
}
