// Opening a combo box's popup and painting it through the X11 painter, with 10,000
// entries against 8: the popup paints only its visible rows, so the two should cost
// about the same.
#include "gui/controls/KaComboBox.h"

#include "support/BenchWindow.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 400;

// One window for the scenes of every entry count.
gui_bench::BenchWindow& view() {
    static gui_bench::BenchWindow w(kWidth, kHeight);
    return w;
}

struct Scene {
    explicit Scene(int entries) {
        root = std::make_unique<KaWidget>(nullptr);
        view().attach(*root);
        box = new KaComboBox(root.get());
        box->setGeometry(20, 20, 220, 34);
        for (int i = 0; i < entries; ++i)
            box->addItem("Entry " + KaString::number(i));
        box->setCurrentIndex(entries / 2);
    }
    std::unique_ptr<KaWidget> root;
    KaComboBox* box = nullptr;
};

Scene& scene(int entries) {
    static std::map<int, std::unique_ptr<Scene>> scenes;
    auto& s = scenes[entries];
    if (!s)
        s = std::make_unique<Scene>(entries);
    return *s;
}

void BM_ComboPopupOpenAndPaint(benchmark::State& state) {
    Scene& s = scene(static_cast<int>(state.range(0)));
    gui_bench::BenchWindow& w = view();
    const KaPlatformPaintEvent request = w.fullRequest();
    for (auto _ : state) {
        s.box->setPopupVisible(true);
        w.paintClipped(*s.root, request);
        w.sync();
        s.box->setPopupVisible(false);
    }
}
BENCHMARK(BM_ComboPopupOpenAndPaint)->Arg(8)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
