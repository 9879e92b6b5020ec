// Full repaint of 1,000 styled controls (500 labels, 500 push buttons, one sheet on their
// parent) through the real X11 painter, against two bare Xlib baselines into a pixmap plus
// one copy: 1,000 plain fills, and the same fills, outlines and texts the controls issue,
// the texts drawn through the same loaded Xft fonts.
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/platform/KaPainter.h"

#include "support/BenchWindow.h"

// Xlib's macros ("None") would break the framework's headers: these come last.
#include "gui/platform/KaLinuxFontCache.h"
#include "gui/platform/KaX11XftDrawStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A shared Scene lays out the controls in a window, sends them one paint event with a recording
// painter, and turns the recorded texts into positioned Xft strings. The styled benchmark then
// repaints the live widgets, while the bare ones draw into a pixmap and copy it to the same
// window. The fill-only baseline computes its rectangles from the grid constants; the fuller one
// replays the recording. Font lookup and text placement happen while the Scene is built, so the
// replay loop holds drawing calls only.
constexpr int kWidth = 1250;
constexpr int kHeight = 800;
constexpr int kColumns = 25;
constexpr int kRows = 40;
// Both divisions are exact, 1250 / 25 = 50 and 800 / 40 = 20, so the grid fills the window and 25
// * 40 gives the 1,000 controls.
constexpr int kCellWidth = kWidth / kColumns;
constexpr int kCellHeight = kHeight / kRows;

const char* const kSheet = "KaLabel { background-color: #fafafa; color: #202020; padding: 1px 3px; }"
                           "KaPushButton { background-color: #e8e8e8; border-color: #707070; border-width: 1px;"
                           " border-radius: 0px; color: #101010; padding: 1px 3px; font-size: 11px; }"
                           "KaPushButton:hover { background-color: #d8e8f8; border-color: #0078d7; }"
                           "KaPushButton:pressed { background-color: #c8d8e8; }";

// Packs the channels as 0xRRGGBB, which suits a TrueColor visual with 8 bits per channel in that
// order. Nothing is clamped, so each channel must lie within 0 to 255.
unsigned long pixelOf(const KaColor& c) {
    return (static_cast<unsigned long>(c.red) << 16) | (static_cast<unsigned long>(c.green) << 8) |
           static_cast<unsigned long>(c.blue);
}

// One drawing call in window coordinates, as the bare baseline replays it.
struct Primitive {
    enum Kind { Fill, Outline, Text } kind;
    KaRect rect;
    // Outlines and texts have a single colour, which the recorder stores in both fill and border.
    KaColor fill;
    KaColor border;
    // Above zero on a fill, it makes the replay draw an outline as well; texts record 0.
    int lineWidth = 0;
    std::string text;
    KaFont font;
    KaFlagSet<DrawTextFormat> flags;
};

// Records what the controls draw; children get painters that map to the window.
class CapturePainter : public KaPainter {
public:
    std::vector<Primitive> primitives;

    // Clears, lines, polygons, clips and images are dropped, so the replay covers only filled
    // rectangles, outlines and texts.
    void clear(const KaColor&) override {}
    void fillRect(const KaRect& r, const KaColor& f, const KaColor& b, int w) override {
        primitives.push_back({Primitive::Fill, r, f, b, w, {}, {}, {}});
    }
    // The radius is ignored and a plain rectangle recorded, which fits the sheet's border-radius
    // of 0px.
    void fillRoundedRect(const KaRect& r, int, const KaColor& f, const KaColor& b, int w) override {
        fillRect(r, f, b, w);
    }
    using KaPainter::fillRoundedRect;
    void drawRect(const KaRect& r, const KaColor& c, int w) override {
        primitives.push_back({Primitive::Outline, r, c, c, w, {}, {}, {}});
    }
    void drawDashedRect(const KaRect& r, const KaColor& c, int w, int, int) override { drawRect(r, c, w); }
    void drawLine(int, int, int, int, const KaColor&, int) override {}
    void fillPolygon(const KaPoint*, int, const KaColor&, const KaColor&, int) override {}
    void pushClipRect(const KaRect&) override {}
    void popClipRect() override {}
    // Ellipses are recorded as their bounding rectangles.
    void fillEllipse(const KaRect& r, const KaColor& f, const KaColor& b, int w) override { fillRect(r, f, b, w); }
    void drawEllipse(const KaRect& r, const KaColor& c, int w) override { drawRect(r, c, w); }
    void drawImage(const KaRect&, const KaImage&, const KaRect*) override {}
    bool drawBgra32(const KaRect&, const std::uint8_t*, int, int, int) override { return true; }
    bool drawNativeVideoFrame(const KaRect&, const KaVideoFrame&) override { return true; }
    void drawText(const KaRect& r, const KaString& text, KaFlagSet<DrawTextFormat> flags, const KaColor& c,
                  const KaFont& font) override {
        // The text is copied into the record, so it stays valid after the control's paint call
        // returns.
        primitives.push_back({Primitive::Text, r, c, c, 0, std::string(text.c_str()), font, flags});
    }
    void finalize() override {}
};

// A text ready for Xft: its loaded font, colour and pen position, worked out once the way
// the painter places one line (horizontal and vertical flags against the font's metrics).
struct PlacedText {
    // Borrowed from the font that the cache handed out; nothing here closes it.
    XftFont* font = nullptr;
    XftColor colour{};
    int x = 0;
    int y = 0;
    std::string text;
};

struct Scene {
    Scene() : view(kWidth, kHeight) {
        root = std::make_unique<KaWidget>(nullptr);
        view.attach(*root);
        root->setStyleSheet(kSheet);
        for (int i = 0; i < kColumns * kRows; ++i) {
            KaWidget* control = nullptr;
            if (i % 2 == 0)
                control = new KaLabel("Label " + KaString::number(i), root.get());
            else
                control = new KaPushButton("Push " + KaString::number(i), root.get());
            // Leaves a one-pixel margin on every side of the cell. Control 27 sits in column 2,
            // row 1, so it starts at (101, 21) and measures 48 by 18.
            control->setGeometry((i % kColumns) * kCellWidth + 1, (i / kColumns) * kCellHeight + 1, kCellWidth - 2,
                                 kCellHeight - 2);
        }
        CapturePainter capture;
        PaintEvent event(&capture, {0, 0, kWidth, kHeight});
        // The event goes straight to the root with the recording painter, so the controls run
        // their own paint code while the drawing calls end up in the list.
        KaCoreApplication::sendEvent(root.get(), &event);
        primitives = std::move(capture.primitives);
        // Reads the primitives member, so it has to follow the move above.
        placeTexts();
        view.sync();
    }

    void placeTexts() {
        for (const Primitive& p : primitives) {
            if (p.kind != Primitive::Text)
                continue;
            KaXftFont* loaded = KaLinuxFontCache::acquire(view.display(), p.font);
            // Texts without a usable font are left out, so the "texts" counter can be lower than
            // the number of recorded texts.
            if (loaded == nullptr || loaded->primary() == nullptr)
                continue;
            const long long width = loaded->widthUntil(p.text, p.text.size());
            long long x = p.rect.x;
            // A 30-pixel text centred in a 48-pixel rectangle shifts right by 9. With neither flag
            // it stays at the left edge.
            if (p.flags.testFlag(DrawTextFormat::HCenter))
                x += (p.rect.width - width) / 2;
            else if (p.flags.testFlag(DrawTextFormat::Right))
                x += p.rect.width - width;
            // Xft positions text by its baseline, so top alignment means the rectangle's top plus
            // the ascent. Centring adds half the spare height: with height 18, ascent 11 and
            // descent 3, the baseline lies 13 below the top.
            long long baseline = p.rect.y + loaded->ascent();
            if (p.flags.testFlag(DrawTextFormat::VCenter))
                baseline += (p.rect.height - (loaded->ascent() + loaded->descent())) / 2;
            PlacedText placed;
            placed.font = loaded->primary();
            placed.colour.pixel = pixelOf(p.fill);
            // Multiplying by 257 spreads 8 bits over the 16 that Xft colours use: 255 becomes
            // 65535 and 32 becomes 8224.
            auto channel = [](int v) { return static_cast<unsigned short>(std::clamp(v, 0, 255) * 257); };
            placed.colour.color = {channel(p.fill.red), channel(p.fill.green), channel(p.fill.blue), 0xFFFF};
            placed.x = static_cast<int>(x);
            placed.y = static_cast<int>(baseline);
            placed.text = p.text;
            texts.push_back(std::move(placed));
        }
    }

    std::size_t count(Primitive::Kind kind) const {
        return static_cast<std::size_t>(
            std::count_if(primitives.begin(), primitives.end(), [kind](const Primitive& p) { return p.kind == kind; }));
    }

    // Declared before root, so the widget tree is destroyed while the window still exists.
    gui_bench::BenchWindow view;
    std::unique_ptr<KaWidget> root;
    std::vector<Primitive> primitives;
    std::vector<PlacedText> texts;
};

// Built on first use and shared by the three benchmarks, so they work with the same window and
// recording.
Scene& scene() {
    static Scene s;
    return s;
}

// The pixmap and graphics context of a bare baseline, made once per run.
struct BarePixmap {
    // The pixmap takes the screen's default depth because XCopyArea needs source and destination
    // of equal depth.
    explicit BarePixmap(Scene& s)
        : display(s.view.display()), window(s.view.window->nativeHandle()),
          pixmap(XCreatePixmap(display, window, kWidth, kHeight, DefaultDepth(display, DefaultScreen(display)))),
          gc(XCreateGC(display, pixmap, 0, nullptr)) {}
    ~BarePixmap() {
        XFreeGC(display, gc);
        XFreePixmap(display, pixmap);
    }
    void present() const {
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        // Waits until the server has processed the queued requests; without it an iteration would
        // time little more than filling the request buffer.
        XSync(display, False);
    }
    // Members are initialized in this order, and the pixmap needs the display and window, the
    // context the pixmap.
    Display* display;
    Window window;
    Pixmap pixmap;
    GC gc;
};

void BM_StyledRepaint1000(benchmark::State& state) {
    Scene& s = scene();
    const KaPlatformPaintEvent request = s.view.fullRequest();
    for (auto _ : state) {
        // Runs the framework's whole paint path over the live widgets; the recording serves only
        // the counter below.
        s.view.paintClipped(*s.root, request);
        s.view.sync();
    }
    state.counters["primitives"] = static_cast<double>(s.primitives.size());
}
BENCHMARK(BM_StyledRepaint1000)->Unit(benchmark::kMicrosecond);

void BM_BareFills1000(benchmark::State& state) {
    Scene& s = scene();
    BarePixmap bare(s);
    for (auto _ : state) {
        XSetForeground(bare.display, bare.gc, 0xF9F9F9);
        XFillRectangle(bare.display, bare.pixmap, bare.gc, 0, 0, kWidth, kHeight);
        for (int i = 0; i < kColumns * kRows; ++i) {
            // The colours equal the sheet's label and push button backgrounds, and the geometry
            // repeats that of the Scene.
            XSetForeground(bare.display, bare.gc, i % 2 == 0 ? 0xFAFAFA : 0xE8E8E8);
            XFillRectangle(bare.display, bare.pixmap, bare.gc, (i % kColumns) * kCellWidth + 1,
                           (i / kColumns) * kCellHeight + 1, kCellWidth - 2, kCellHeight - 2);
        }
        bare.present();
    }
}
BENCHMARK(BM_BareFills1000)->Unit(benchmark::kMicrosecond);

void BM_BareFillsPlusText1000(benchmark::State& state) {
    Scene& s = scene();
    BarePixmap bare(s);
    XftDraw* draw = KaX11XftDrawStore::drawFor(bare.display, bare.pixmap);
    for (auto _ : state) {
        XSetForeground(bare.display, bare.gc, 0xF9F9F9);
        XFillRectangle(bare.display, bare.pixmap, bare.gc, 0, 0, kWidth, kHeight);
        for (const Primitive& p : s.primitives) {
            const KaRect& r = p.rect;
            if (p.kind == Primitive::Fill) {
                XSetForeground(bare.display, bare.gc, pixelOf(p.fill));
                XFillRectangle(bare.display, bare.pixmap, bare.gc, r.x, r.y, static_cast<unsigned>(r.width),
                               static_cast<unsigned>(r.height));
            }
            // The context keeps its default thin line, so each outline is one pixel wide whatever
            // lineWidth was recorded.
            if ((p.kind == Primitive::Fill && p.lineWidth > 0) || p.kind == Primitive::Outline) {
                XSetForeground(bare.display, bare.gc, pixelOf(p.border));
                // XDrawRectangle covers one pixel more than the given width and height, so 47 is
                // passed for a 48-pixel rectangle to stay inside it.
                XDrawRectangle(bare.display, bare.pixmap, bare.gc, r.x, r.y, static_cast<unsigned>(r.width - 1),
                               static_cast<unsigned>(r.height - 1));
            }
        }
        // Texts come after all rectangles, not in their recorded place between them, so no later
        // fill can cover one.
        for (const PlacedText& t : s.texts)
            XftDrawStringUtf8(draw, &t.colour, t.font, t.x, t.y, reinterpret_cast<const FcChar8*>(t.text.data()),
                              static_cast<int>(t.text.size()));
        bare.present();
    }
    // Must run before bare is destroyed, as its destructor frees the pixmap this draw object
    // belongs to.
    KaX11XftDrawStore::forget(bare.display, bare.pixmap);
    state.counters["fills"] = static_cast<double>(s.count(Primitive::Fill));
    state.counters["texts"] = static_cast<double>(s.texts.size());
}
BENCHMARK(BM_BareFillsPlusText1000)->Unit(benchmark::kMicrosecond);

} // namespace
