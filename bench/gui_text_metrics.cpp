// Text of the X11 platform layer with the font already cached, each beside bare Xft:
// textWidthUntil of a 40-character label against XftTextExtentsUtf8 of it; drawText of
// the label into a back buffer against XftDrawStringUtf8 of it on the same pixmap (both
// with a round trip, so the server's work counts); characterIndexAtPosition over 1,000
// characters (x past the end) against a bare loop of per-character Xft extents.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"
#include "gui/platform/KaX11Painter.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Three pairs of loops measure, draw and hit-test text with one font, which the fixture takes from
// the cache before any timing, so loading it is not counted. The integration has to be initialized
// first, because both the font and the window hang on its display. The measuring and hit-test
// loops work on the client side with a handle that holds just the display; the drawing pair needs
// the window, and ends each pass with a round trip.
struct Fixture {
    Fixture() {
        gui_bench::ensureServer();
        integration.initialize(nullptr);
        font = KaLinuxFontCache::acquire(integration.display(), KaFont{});
        window.reset(integration.createWindow("text", 400, 60, KaWindowCallbacks{}, {}));
    }
    KaX11PlatformIntegration integration;
    KaXftFont* font = nullptr;
    std::unique_ptr<KaPlatformWindow> window;
};

// Built by whichever benchmark runs first and kept until the process ends, so the font pointer
// stays usable across benchmarks.
Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

// 40 characters, 47 bytes: Latin with accents, Cyrillic and digits.
const KaString kLabel =
    "Z\xC3\xBCrich \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 r\xC3\xA9seau 0123456789 abcdefg";

void BM_KalyxTextWidthUntil40(benchmark::State& state) {
    Fixture& f = fixture();
    const KaWidgetPlatformHandle handle{0, f.integration.display()};
    const KaFont font;
    // The length passed is in bytes, 47 for these 40 characters.
    for (auto _ : state)
        benchmark::DoNotOptimize(KaWidgetPlatformAdapter::textWidthUntil(handle, kLabel, font, kLabel.size(), 140));
}
BENCHMARK(BM_KalyxTextWidthUntil40);

void BM_XftTextExtentsUtf8_40(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        XGlyphInfo info{};
        XftTextExtentsUtf8(f.integration.display(), f.font->primary(), reinterpret_cast<const FcChar8*>(kLabel.data()),
                           static_cast<int>(kLabel.size()), &info);
        // xOff is the advance, where the next text would start, and not the width of the inked
        // box.
        benchmark::DoNotOptimize(info.xOff);
    }
}
BENCHMARK(BM_XftTextExtentsUtf8_40);

void BM_KalyxDrawText40(benchmark::State& state) {
    Fixture& f = fixture();
    Display* display = f.integration.display();
    KaX11Painter painter;
    // begin and end stay outside the loop, so the presenting copy is not timed; the text lands
    // repeatedly on the same spot of the back buffer.
    painter.begin({{0, 0, 400, 60}, {400, 60}, f.window->nativeHandle(), 0, display});
    for (auto _ : state) {
        painter.drawText({10, 10, 380, 40}, kLabel, {}, {20, 20, 20}, KaFont{});
        XSync(display, False);
    }
    painter.end();
}
BENCHMARK(BM_KalyxDrawText40);

void BM_XftDrawStringUtf8_40(benchmark::State& state) {
    Fixture& f = fixture();
    Display* display = f.integration.display();
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap pixmap = XCreatePixmap(display, f.window->nativeHandle(), 400, 60, static_cast<unsigned>(depth));
    XftDraw* draw = XftDrawCreate(display, pixmap, DefaultVisual(display, DefaultScreen(display)),
                                  DefaultColormap(display, DefaultScreen(display)));
    XftColor ink{};
    ink.pixel = 0x141414;
    // Multiplying by 257 widens 8 bits to 16 exactly: 20 becomes 5140, or 0x1414, matching the
    // 0x14 bytes of the pixel value, and 255 would become 65535.
    ink.color = {20 * 257, 20 * 257, 20 * 257, 0xFFFF};
    // The same rectangle that drawText gets above.
    XRectangle clip{10, 10, 380, 40};
    for (auto _ : state) {
        // Set anew in each pass so that the cost of clipping counts here too.
        XftDrawSetClipRectangles(draw, 0, 0, &clip, 1);
        // Xft positions text by its baseline; adding the ascent to 10 puts the top of the line at
        // the top of the rectangle.
        XftDrawStringUtf8(draw, &ink, f.font->primary(), 10, 10 + f.font->ascent(),
                          reinterpret_cast<const FcChar8*>(kLabel.data()), static_cast<int>(kLabel.size()));
        XSync(display, False);
    }
    XftDrawDestroy(draw);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_XftDrawStringUtf8_40);

void BM_KalyxCharacterIndex1000(benchmark::State& state) {
    Fixture& f = fixture();
    const KaWidgetPlatformHandle handle{0, f.integration.display()};
    const KaFont font;
    KaString text;
    // Each piece is 12 bytes, as two of its characters take two bytes, so the text has 1,000
    // characters in 1,200 bytes.
    for (int i = 0; i < 100; ++i)
        text += "m\xC3\xA9\xD0\x96xyzabc "; // 10 characters
    for (auto _ : state)
        benchmark::DoNotOptimize(KaWidgetPlatformAdapter::characterIndexAtPosition(handle, text, font, 1000000, 7000));
}
BENCHMARK(BM_KalyxCharacterIndex1000);

void BM_XftCharacterIndex1000(benchmark::State& state) {
    Fixture& f = fixture();
    Display* display = f.integration.display();
    KaString text;
    for (int i = 0; i < 100; ++i)
        text += "m\xC3\xA9\xD0\x96xyzabc ";
    const auto* bytes = reinterpret_cast<const FcChar8*>(text.data());
    for (auto _ : state) {
        long long total = 0;
        // The answer when x lies past the end: the loop then runs out without changing it.
        std::size_t index = text.size();
        for (std::size_t at = 0; at < text.size();) {
            FcChar32 c = 0;
            // Returns the bytes consumed, so at moves 0, 1, 3, 5 over the first three characters.
            // Zero or less means nothing could be decoded, and stopping there keeps the loop from
            // standing still or going backwards.
            const int length = FcUtf8ToUcs4(bytes + at, &c, static_cast<int>(text.size() - at));
            if (length <= 0)
                break;
            XGlyphInfo info{};
            XftTextExtents32(display, f.font->primary(), &c, 1, &info);
            total += info.xOff;
            // The first character whose advance carries the sum past x is the hit, and its
            // starting byte is the index.
            if (total > 1000000) {
                index = at;
                break;
            }
            at += static_cast<std::size_t>(length);
        }
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_XftCharacterIndex1000);

} // namespace
