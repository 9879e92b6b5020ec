// A keystroke at the end of a long line edit: the insert, the display update, the
// scroll and a paint into the window's back buffer, then a BackSpace and a second
// paint so the line keeps its length. Measured against two bare XftTextExtentsUtf8 calls over
// the same bytes (one measuring pass per paint), for 10,000- and 100,000-byte lines.
// The widget events first: Xlib's KeyPress macro would hide the event type.
#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaFieldFont.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/PaintEvent.h"

#include "gui/platform/KaLinuxFontCache.h"

#include "support/BenchWindow.h"

#include <benchmark/benchmark.h>

#include <memory>

#undef KeyPress

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 30;
constexpr int kBackSpace = 0xFF08;

struct Scene {
    Scene() : view(kWidth, kHeight) {
        edit = std::make_unique<KaLineEdit>(nullptr);
        view.attach(*edit);
        edit->requestFocusOwnership_();
        font = KaLinuxFontCache::acquire(view.display(), fieldFont());
        view.sync();
    }

    void paint() { view.paint(*edit, view.fullRequest()); }

    gui_bench::BenchWindow view;
    std::unique_ptr<KaLineEdit> edit;
    KaXftFont* font = nullptr;
};

Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

void BM_LineEditKeystrokeAtEnd(benchmark::State& state) {
    Scene& s = scene();
    s.edit->setText(KaString(static_cast<std::size_t>(state.range(0)), 'w'));
    s.paint();
    for (auto _ : state) {
        KeyEvent typed(EventType::KeyPress, 'a');
        typed.text = 'a';
        typed.hasText = true;
        s.edit->keyPressEvent(&typed);
        s.paint();
        KeyEvent back(EventType::KeyPress, kBackSpace);
        s.edit->keyPressEvent(&back);
        s.paint();
    }
    s.view.sync();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LineEditKeystrokeAtEnd)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_BareXftTextExtentsTwice(benchmark::State& state) {
    Scene& s = scene();
    const std::string text(static_cast<std::size_t>(state.range(0)), 'w');
    Display* display = s.view.display();
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            XGlyphInfo info{};
            XftTextExtentsUtf8(display, s.font->primary(), reinterpret_cast<const FcChar8*>(text.data()),
                               static_cast<int>(text.size()), &info);
            benchmark::DoNotOptimize(info.xOff);
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_BareXftTextExtentsTwice)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

} // namespace
