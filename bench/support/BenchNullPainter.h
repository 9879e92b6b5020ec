#pragma once

// A painter that draws nothing and counts the primitives it is handed, so that a frame's
// figure is the widgets' own work, and the count keeps the compiler from dropping it.

#include "gui/platform/KaPainter.h"

#include <cstdint>

namespace ka::bench {

class BenchNullPainter : public KaPainter {
public:
    long long calls = 0;
    void clear(const KaColor&) override { ++calls; }
    void fillRect(const KaRect&, const KaColor&, const KaColor&, int) override { ++calls; }
    void fillRoundedRect(const KaRect&, int, const KaColor&, const KaColor&, int) override { ++calls; }
    using KaPainter::fillRoundedRect;
    void drawRect(const KaRect&, const KaColor&, int) override { ++calls; }
    void drawDashedRect(const KaRect&, const KaColor&, int, int, int) override { ++calls; }
    void drawLine(int, int, int, int, const KaColor&, int) override { ++calls; }
    void fillPolygon(const KaPoint*, int, const KaColor&, const KaColor&, int) override { ++calls; }
    void pushClipRect(const KaRect&) override {}
    void popClipRect() override {}
    void fillEllipse(const KaRect&, const KaColor&, const KaColor&, int) override { ++calls; }
    void drawEllipse(const KaRect&, const KaColor&, int) override { ++calls; }
    void drawImage(const KaRect&, const KaImage&, const KaRect*) override { ++calls; }
    bool drawBgra32(const KaRect&, const std::uint8_t*, int, int, int) override { return true; }
    bool drawNativeVideoFrame(const KaRect&, const KaVideoFrame&) override { return true; }
    void drawText(const KaRect&, const KaString&, KaFlagSet<DrawTextFormat>, const KaColor&, const KaFont&) override {
        ++calls;
    }
    void finalize() override {}
};

} // namespace ka::bench
