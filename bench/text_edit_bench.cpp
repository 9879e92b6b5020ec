// The rich text editor showing an About text: setHtml of about 700 bytes of markup plus the
// first paint in a real window on the private X server, against the plain text editor
// taking the same text as plain text and painting it.
#include "gui/platform/KaGuiApplication.h"
#include "gui/platform/KaPlatformWindow.h"
#include "gui/platform/KaScopedPlatformPainter.h"
#include "gui/platform/KaX11PlatformIntegration.h"
#include "gui/text/KaTextEdit.h"
#include "gui/widgets/PaintEvent.h"

#include "gui_bench_support.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 360;

KaString aboutHtml() {
    KaString html = "<h1>NeritVPN Console</h1><p>Version <b>1.4.2</b> (build 2026-12-14)</p>"
                    "<p>A desktop console for the local VPN agent. Sign in, pick a VPN from the catalog, "
                    "inspect its users and edit the destination ranges it routes.</p><hr>"
                    "<h3>Components</h3><ul><li>Kalyx application framework</li><li>X11 platform layer</li>"
                    "<li>Shared-memory IPC and remote objects</li></ul>"
                    "<table border=\"1\" cellpadding=\"4\"><tr><th>Part</th><th>Licence</th></tr>"
                    "<tr><td>Console</td><td>Proprietary</td></tr><tr><td>Framework</td><td>Proprietary</td></tr>"
                    "</table><p>Support: <a href=\"mailto:support@example.invalid\">support@example.invalid</a>"
                    "</p><p><i>Copyright 2026. All rights reserved.</i> <mark>Internal build</mark></p>";
    return html;
}

struct Window {
    Window() {
        gui_bench::ensureServer();
        application = std::make_unique<KaGuiApplication>();
        integration = new KaX11PlatformIntegration();
        application->setPlatformIntegration(integration);
        window.reset(integration->createWindow("bench", kWidth, kHeight, {}, {}));
        window->show();
        XSync(integration->display(), False);
    }
    std::unique_ptr<KaGuiApplication> application;
    KaX11PlatformIntegration* integration = nullptr;
    std::unique_ptr<KaPlatformWindow> window;
};

Window& window() {
    static Window w;
    return w;
}

void paint(KaWidget& root) {
    Window& w = window();
    const KaPlatformPaintEvent request{
        {0, 0, kWidth, kHeight}, {kWidth, kHeight}, w.window->nativeHandle(), 0, w.integration->display()};
    {
        KaScopedPlatformPainter painter(w.integration, request);
        painter->pushClipRect(request.dirtyRect);
        PaintEvent event(painter.painter(), request.dirtyRect);
        KaCoreApplication::sendEvent(&root, &event);
        painter->popClipRect();
    }
    XSync(w.integration->display(), False);
}

// A new editor each time, as the About dialog makes one.
template <typename Editor, typename Fill>
void showOnce(Fill fill) {
    Window& w = window();
    KaWidget root(nullptr);
    auto* edit = new Editor(&root);
    root.setNativeWindowHandleRecursive({w.window->nativeHandle(), w.integration->display()});
    root.resize(kWidth, kHeight);
    edit->setGeometry(0, 0, kWidth, kHeight);
    fill(*edit);
    paint(root);
}

void BM_TextEditSetHtmlAndFirstPaint(benchmark::State& state) {
    const KaString html = aboutHtml();
    for (auto _ : state)
        showOnce<KaTextEdit>([&html](KaTextEdit& edit) { edit.setHtml(html); });
    state.counters["markup bytes"] = static_cast<double>(html.size());
}
BENCHMARK(BM_TextEditSetHtmlAndFirstPaint)->Unit(benchmark::kMicrosecond);

void BM_PlainTextEditSameTextAndFirstPaint(benchmark::State& state) {
    KaTextEdit parsed(nullptr);
    parsed.setHtml(aboutHtml());
    const KaString text = parsed.toPlainText();
    for (auto _ : state)
        showOnce<KaPlainTextEdit>([&text](KaPlainTextEdit& edit) { edit.setPlainText(text); });
}
BENCHMARK(BM_PlainTextEditSameTextAndFirstPaint)->Unit(benchmark::kMicrosecond);

} // namespace
