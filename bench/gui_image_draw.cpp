// Pixel work of the X11 painter on a 1260x820 back buffer, each followed by a round
// trip. drawImage of a 256x256 image with alpha against a plain loop that reads
// the background, blends and puts; drawBgra32 of 256x256 against putting pixels
// converted beforehand.
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaX11Painter.h"
#include "gui/platform/KaX11PlatformIntegration.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <X11/Xutil.h>

#include <memory>
#include <vector>

namespace {

// Two pairs of timed loops draw into one pixmap, the painter's back buffer, all at offset 100,100.
// A fixture built on first use begins the painter once and never ends it, so the Xlib loops can
// take the same pixmap from backBuffer() and the cost of begin and end stays out of the numbers.
// Since nothing is cleared between passes, the two alpha loops blend over what earlier passes left
// there.
constexpr int kWidth = 1260;
constexpr int kHeight = 820;
constexpr int kSide = 256;

struct Fixture {
    // The order is fixed: the server must be up before the integration connects to it, the window
    // needs the integration, and begin needs both the window handle and the display.
    Fixture() {
        gui_bench::ensureServer();
        integration.initialize(nullptr);
        window.reset(integration.createWindow("pixels", kWidth, kHeight, {}, {}));
        display = integration.display();
        painter.begin({{0, 0, kWidth, kHeight}, {kWidth, kHeight}, window->nativeHandle(), 0, display});
        image.width = kSide;
        image.height = kSide;
        // Alpha equals the column, since a row is 256 wide: each row runs from transparent at the
        // left to opaque at the right, so no single alpha value can be special-cased. The
        // multiplication wraps in 32 bits and its low 24 bits become the colour; i = 1 gives
        // 0x013779B1.
        for (int i = 0; i < kSide * kSide; ++i)
            image.pixels.push_back(static_cast<std::uint32_t>((i % 256) << 24 | (i * 2654435761u & 0xFFFFFF)));
        // Bytes go blue, green, red, then a constant 255; i = 300 gives 44, 1, 37, 255.
        for (int i = 0; i < kSide * kSide; ++i) {
            bgra.insert(bgra.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                     static_cast<std::uint8_t>(i >> 3), 255});
        }
    }
    KaX11PlatformIntegration integration;
    std::unique_ptr<KaPlatformWindow> window;
    Display* display = nullptr;
    KaX11Painter painter;
    KaImage image;
    std::vector<std::uint8_t> bgra;
};

// Allocated once and not deleted, so no X teardown runs at process exit. Both the window and its
// pixmap survive from one benchmark to the next.
Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_KalyxDrawImageAlpha(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.painter.drawImage({100, 100, kSide, kSide}, f.image, nullptr);
        // Xlib only queues requests; without the round trip the loop would time the queueing and
        // not the drawing.
        XSync(f.display, False);
    }
}
BENCHMARK(BM_KalyxDrawImageAlpha)->Unit(benchmark::kMicrosecond);

// The image borrows data and copies nothing, so data must outlive it. Rows are packed at 4 bytes a
// pixel. XDestroyImage would free data too, hence callers null the pointer first.
XImage* wrap(Display* display, std::uint32_t* data, int width, int height) {
    const int screen = DefaultScreen(display);
    return XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                        ZPixmap, 0, reinterpret_cast<char*>(data), static_cast<unsigned>(width),
                        static_cast<unsigned>(height), 32, width * 4);
}

void BM_XlibGetBlendPut(benchmark::State& state) {
    Fixture& f = fixture();
    Display* display = f.display;
    const Pixmap target = f.painter.backBuffer();
    GC gc = XCreateGC(display, target, 0, nullptr);
    std::vector<std::uint32_t> out(kSide * kSide);
    for (auto _ : state) {
        // The read waits for the server's reply, so each pass costs two round trips, this one and
        // the closing XSync.
        XImage* background = XGetImage(display, target, 100, 100, kSide, kSide, AllPlanes, ZPixmap);
        for (int y = 0; y < kSide; ++y) {
            // Rows are stepped by bytes_per_line because the server's layout decides their length,
            // not the width asked for.
            const auto* row = reinterpret_cast<const std::uint32_t*>(background->data + y * background->bytes_per_line);
            for (int x = 0; x < kSide; ++x) {
                const std::uint32_t p = f.image.pixels[y * kSide + x];
                const std::uint32_t a = p >> 24, rest = 255 - a, b = row[x];
                // The weights add up to 255, so a channel stays within 0 to 255 and cannot spill
                // into its neighbour when packed. With alpha 64, source 200 and background 100:
                // (200 * 64 + 100 * 191) / 255 = 125.
                const std::uint32_t r = (((p >> 16) & 255) * a + ((b >> 16) & 255) * rest) / 255;
                const std::uint32_t g = (((p >> 8) & 255) * a + ((b >> 8) & 255) * rest) / 255;
                const std::uint32_t bl = ((p & 255) * a + (b & 255) * rest) / 255;
                out[y * kSide + x] = r << 16 | g << 8 | bl;
            }
        }
        XDestroyImage(background);
        XImage* image = wrap(display, out.data(), kSide, kSide);
        XPutImage(display, target, gc, image, 0, 0, 100, 100, kSide, kSide);
        // The pixels belong to the vector; the background image above owned its own, so there
        // XDestroyImage was left to free them.
        image->data = nullptr;
        XDestroyImage(image);
        XSync(display, False);
    }
    XFreeGC(display, gc);
}
BENCHMARK(BM_XlibGetBlendPut)->Unit(benchmark::kMicrosecond);

void BM_KalyxDrawBgra32(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            f.painter.drawBgra32({100, 100, kSide, kSide}, f.bgra.data(), kSide, kSide, kSide * 4));
        XSync(f.display, False);
    }
}
BENCHMARK(BM_KalyxDrawBgra32)->Unit(benchmark::kMicrosecond);

void BM_XlibPutConverted(benchmark::State& state) {
    Fixture& f = fixture();
    Display* display = f.display;
    const Pixmap target = f.painter.backBuffer();
    GC gc = XCreateGC(display, target, 0, nullptr);
    std::vector<std::uint32_t> converted(kSide * kSide);
    // Done once, outside the timed loop. The bytes 44, 1, 37 of pixel 300 become 0x25012C; the
    // fourth byte is dropped.
    for (int i = 0; i < kSide * kSide; ++i)
        converted[i] = f.bgra[i * 4 + 2] << 16 | f.bgra[i * 4 + 1] << 8 | f.bgra[i * 4];
    for (auto _ : state) {
        XImage* image = wrap(display, converted.data(), kSide, kSide);
        XPutImage(display, target, gc, image, 0, 0, 100, 100, kSide, kSide);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(display, False);
    }
    XFreeGC(display, gc);
}
BENCHMARK(BM_XlibPutConverted)->Unit(benchmark::kMicrosecond);

} // namespace
