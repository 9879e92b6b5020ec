// Opening a combo box's popup and painting it through the X11 painter, with 10,000
// entries against 8: the popup paints only its visible rows, so the two should cost
// about the same.
#include "gui/controls/KaComboBox.h"
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/PaintEvent.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 400;

struct Scene {
    explicit Scene(int entries) {
        root = std::make_unique<KaWidget>(nullptr);
        root->setNativeWindowHandleRecursive({window()->nativeHandle(), integration()->display()});
        root->resize(kWidth, kHeight);
        box = new KaComboBox(root.get());
        box->setGeometry(20, 20, 220, 34);
        for (int i = 0; i < entries; ++i)
            box->addItem("Entry " + KaString::number(i));
        box->setCurrentIndex(entries / 2);
    }
    static KaX11PlatformIntegration* integration() {
        static KaX11PlatformIntegration* made = [] {
            gui_bench::ensureServer();
            static std::unique_ptr<KaGuiApplication> application = std::make_unique<KaGuiApplication>();
            auto* platform = new KaX11PlatformIntegration();
            application->setPlatformIntegration(platform);
            return platform;
        }();
        return made;
    }
    static KaPlatformWindow* window() {
        static std::unique_ptr<KaPlatformWindow> made = [] {
            std::unique_ptr<KaPlatformWindow> w(integration()->createWindow("bench", kWidth, kHeight, {}, {}));
            w->show();
            return w;
        }();
        return made.get();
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
    const KaPlatformPaintEvent request{{0, 0, kWidth, kHeight},
                                       {kWidth, kHeight},
                                       Scene::window()->nativeHandle(),
                                       0,
                                       Scene::integration()->display()};
    for (auto _ : state) {
        s.box->setPopupVisible(true);
        {
            KaScopedPlatformPainter painter(Scene::integration(), request);
            painter->pushClipRect(request.dirtyRect);
            PaintEvent event(painter.painter(), request.dirtyRect);
            KaCoreApplication::sendEvent(s.root.get(), &event);
            painter->popClipRect();
        }
        XSync(Scene::integration()->display(), False);
        s.box->setPopupVisible(false);
    }
}
BENCHMARK(BM_ComboPopupOpenAndPaint)->Arg(8)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
