// Full repaint of a 1260×820 window holding 200 basic controls through the real X11
// painter, against bare Xlib drawing the same primitives into a pixmap plus one copy.
// The baseline's primitives are the ones the controls themselves issue, captured once
// by a painter that only records them.
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaFrame.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/controls/KaScrollBar.h"
#include "gui/controls/KaStatusLight.h"
#include "gui/platform/KaPainter.h"

#include "support/BenchWindow.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1260;
constexpr int kHeight = 820;
constexpr int kColumns = 10;
constexpr int kRows = 20;
// Both divisions come out even, 1260 / 10 = 126 and 820 / 20 = 41, so the cells tile the window
// with no strip left over. Other column or row counts may leave a remainder.
constexpr int kCellWidth = kWidth / kColumns;
constexpr int kCellHeight = kHeight / kRows;

// One drawing call in window coordinates, as bare Xlib will replay it.
struct Primitive {
    // The kind decides how the replay reads the rest: for Text, y is the baseline handed to
    // XDrawString; for Fill, a lineWidth below 1 means no border.
    enum Kind { Fill, Outline, Line, Text } kind;
    int x, y, width, height; // a line keeps its end point in width, height
    unsigned long fill, border;
    int lineWidth;
    std::string text;
};

// Packs the channels as 0xRRGGBB, so 240, 240, 240 becomes 0xF0F0F0. Xlib gets the number as a raw
// pixel value, which presumes a true-colour visual with that layout.
unsigned long pixel(const KaColor& c) {
    return (static_cast<unsigned long>(c.red) << 16) | (static_cast<unsigned long>(c.green) << 8) | c.blue;
}

// Records what the controls draw; the widget core hands children painters that map to
// the window, so each call is taken through mapToDevice.
class CapturePainter : public KaPainter {
public:
    // Kept in call order, which the replay must follow: a later primitive paints over an earlier
    // one.
    std::vector<Primitive> primitives;

    // Width 0 keeps the replay from adding a border around the window-sized fill.
    void clear(const KaColor& c) override { add(Primitive::Fill, {0, 0, kWidth, kHeight}, c, c, 0); }
    void fillRect(const KaRect& r, const KaColor& f, const KaColor& b, int w) override {
        add(Primitive::Fill, r, f, b, w);
    }
    // The corner radius is dropped, so the replay draws a square-cornered rectangle with the same
    // fill and border.
    void fillRoundedRect(const KaRect& r, int, const KaColor& f, const KaColor& b, int w) override {
        add(Primitive::Fill, r, f, b, w);
    }
    using KaPainter::fillRoundedRect;
    void drawRect(const KaRect& r, const KaColor& c, int w) override { add(Primitive::Outline, r, c, c, w); }
    // Dash and gap lengths are dropped; the replay draws a solid outline.
    void drawDashedRect(const KaRect& r, const KaColor& c, int w, int, int) override {
        add(Primitive::Outline, r, c, c, w);
    }
    void drawLine(int x1, int y1, int x2, int y2, const KaColor& c, int w) override {
        primitives.push_back({Primitive::Line, x1, y1, x2, y2, pixel(c), pixel(c), w, {}});
    }
    // Polygons leave no primitive, so they are neither replayed nor counted in the "primitives"
    // counter. The same holds for images and video frames below.
    void fillPolygon(const KaPoint*, int, const KaColor&, const KaColor&, int) override {}
    // Clips are not recorded either: the replay draws each primitive in full.
    void pushClipRect(const KaRect&) override {}
    void popClipRect() override {}
    // An ellipse is stored as its bounding rectangle and replayed as a rectangle.
    void fillEllipse(const KaRect& r, const KaColor& f, const KaColor& b, int w) override {
        add(Primitive::Fill, r, f, b, w);
    }
    void drawEllipse(const KaRect& r, const KaColor& c, int w) override { add(Primitive::Outline, r, c, c, w); }
    void drawImage(const KaRect&, const KaImage&, const KaRect*) override {}
    bool drawBgra32(const KaRect&, const std::uint8_t*, int, int, int) override { return true; }
    bool drawNativeVideoFrame(const KaRect&, const KaVideoFrame&) override { return true; }
    void drawText(const KaRect& r, const KaString& text, KaFlagSet<DrawTextFormat>, const KaColor& c,
                  const KaFont&) override {
        // XDrawString places text by its baseline, so y is set to the middle of the rectangle: y
        // 10 with height 35 gives 27. Font and alignment flags are dropped, and the string is
        // copied, so the primitive does not depend on the caller's text.
        primitives.push_back({Primitive::Text, r.x, r.y + r.height / 2, r.width, r.height, pixel(c), pixel(c), 0,
                              std::string(text.c_str())});
    }
    void finalize() override {}

private:
    void add(Primitive::Kind kind, const KaRect& r, const KaColor& f, const KaColor& b, int w) {
        primitives.push_back({kind, r.x, r.y, r.width, r.height, pixel(f), pixel(b), w, {}});
    }
};

// The one set of controls both benchmarks use. The constructor builds them, then sends a single
// paint event to a CapturePainter, so the replay list comes from the very widgets that are
// repainted.
struct Scene {
    Scene() : view(kWidth, kHeight) {
        root = std::make_unique<KaWidget>(nullptr);
        view.attach(*root);
        // The six kinds in turn, each in its usual state, so every paint path runs.
        for (int i = 0; i < kColumns * kRows; ++i) {
            KaWidget* control = nullptr;
            // 200 is 33 × 6 + 2, so frames and labels occur 34 times and the other kinds 33 times.
            switch (i % 6) {
            case 0:
                control = new KaFrame(root.get());
                break;
            case 1:
                control = new KaLabel("Label " + KaString::number(i), root.get());
                break;
            case 2:
                control = new KaPushButton("Button " + KaString::number(i), root.get());
                break;
            case 3: {
                auto* box = new KaCheckBox(root.get());
                // i is odd here, so i % 4 is 1 or 3 and the boxes alternate: 3 is unchecked, 9
                // checked, 15 unchecked.
                box->setCheckState(i % 4 == 1 ? KaCheckBox::Checked : KaCheckBox::Unchecked);
                control = box;
                break;
            }
            case 4: {
                auto* light = new KaStatusLight(root.get());
                // i is even here, so the states alternate between 0 and 2: light 4 gets 0, light
                // 10 gets 2.
                light->setState(i % 4);
                control = light;
                break;
            }
            default: {
                auto* bar = new KaScrollBar(0, root.get());
                // With the range set first, the value (0 to 99) already lies inside it: bar 5 gets
                // 5, bar 101 gets 1.
                bar->setRange(0, 100);
                bar->setValue(i % 100);
                control = bar;
                break;
            }
            }
            // Columns fill first, with a 3-pixel margin on each side of the cell. Control 37 is in
            // column 7, row 3, so it lies at 885, 126 and measures 120×35.
            control->setGeometry((i % kColumns) * kCellWidth + 3, (i / kColumns) * kCellHeight + 3, kCellWidth - 6,
                                 kCellHeight - 6);
        }
        // This must follow the geometry calls above, since the recorded coordinates depend on
        // them. The painter is a local, so its list is moved out before it goes away.
        CapturePainter capture;
        PaintEvent event(&capture, {0, 0, kWidth, kHeight});
        KaCoreApplication::sendEvent(root.get(), &event);
        primitives = std::move(capture.primitives);
        view.sync();
    }
    // Members are destroyed in reverse order, so the widget tree goes before the window it is
    // attached to. Keep view declared ahead of root.
    gui_bench::BenchWindow view;
    std::unique_ptr<KaWidget> root;
    std::vector<Primitive> primitives;
};

// Built on the first call and kept until exit. Both benchmarks call it before their timed loop, so
// construction and capture are not measured.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_ControlsRepaint200(benchmark::State& state) {
    Scene& s = scene();
    const KaPlatformPaintEvent request = s.view.fullRequest();
    for (auto _ : state) {
        s.view.paintClipped(*s.root, request);
        s.view.sync();
    }
    // Both benchmarks report this same recorded count; it is not a count of what the real painter
    // sent.
    state.counters["primitives"] = static_cast<double>(s.primitives.size());
}
BENCHMARK(BM_ControlsRepaint200)->Unit(benchmark::kMillisecond);

void BM_BareXlibControlPrimitivesIntoPixmap(benchmark::State& state) {
    Scene& s = scene();
    Display* display = s.view.display();
    const Window window = s.view.window->nativeHandle();
    // XCopyArea needs source and destination of equal depth, and the GC must fit both, so the
    // pixmap takes the screen's default depth, which the window is expected to have.
    const int depth = DefaultDepth(display, DefaultScreen(display));
    const Pixmap pixmap = XCreatePixmap(display, window, kWidth, kHeight, depth);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    for (auto _ : state) {
        // A new pixmap has undefined contents and later rounds find the previous picture, so each
        // round starts by covering all of it.
        XSetForeground(display, gc, 0xF0F0F0);
        XFillRectangle(display, pixmap, gc, 0, 0, kWidth, kHeight);
        for (const Primitive& p : s.primitives) {
            switch (p.kind) {
            case Primitive::Fill:
                XSetForeground(display, gc, p.fill);
                // Negative sizes are raised to 0 before the cast; as unsigned, -1 would become
                // 4294967295.
                XFillRectangle(display, pixmap, gc, p.x, p.y, static_cast<unsigned>(std::max(p.width, 0)),
                               static_cast<unsigned>(std::max(p.height, 0)));
                // A fill without a border ends here; one with a border goes on into the outline
                // code, which draws it in the border colour over the fill.
                if (p.lineWidth < 1)
                    break;
                [[fallthrough]];
            case Primitive::Outline:
                XSetForeground(display, gc, p.border);
                // In X a line width of 0 is still a line, the thin one, so an outline recorded
                // with width 0 is drawn.
                XSetLineAttributes(display, gc, static_cast<unsigned>(std::max(p.lineWidth, 0)), LineSolid, CapButt,
                                   JoinMiter);
                // XDrawRectangle covers one pixel more than the size it is given, hence the minus
                // 1: a 120-pixel-wide rectangle passes 119 and touches columns x to x + 119.
                XDrawRectangle(display, pixmap, gc, p.x, p.y, static_cast<unsigned>(std::max(p.width - 1, 0)),
                               static_cast<unsigned>(std::max(p.height - 1, 0)));
                break;
            case Primitive::Line:
                XSetForeground(display, gc, p.fill);
                XSetLineAttributes(display, gc, static_cast<unsigned>(std::max(p.lineWidth, 0)), LineSolid, CapButt,
                                   JoinMiter);
                XDrawLine(display, pixmap, gc, p.x, p.y, p.width, p.height);
                break;
            case Primitive::Text:
                XSetForeground(display, gc, p.fill);
                XDrawString(display, pixmap, gc, p.x, p.y, p.text.data(), static_cast<int>(p.text.size()));
                break;
            }
        }
        XCopyArea(display, pixmap, window, gc, 0, 0, kWidth, kHeight, 0, 0);
        // Waits until the server has handled the round's requests, so the time includes the
        // drawing and not just the queueing. False leaves received events in the queue.
        XSync(display, False);
    }
    state.counters["primitives"] = static_cast<double>(s.primitives.size());
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
}
BENCHMARK(BM_BareXlibControlPrimitivesIntoPixmap)->Unit(benchmark::kMillisecond);

} // namespace
