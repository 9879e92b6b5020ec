// The rich text editor showing an About text: setHtml of about 700 bytes of markup plus the
// first paint in a real window on the private X server, against the plain text editor
// taking the same text as plain text and painting it.
#include "gui/text/KaTextEdit.h"

#include "support/BenchWindow.h"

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

// Shown, and the server caught up, once for all runs.
gui_bench::BenchWindow& window() {
    static gui_bench::BenchWindow w(kWidth, kHeight);
    static const bool synced = [] {
        w.sync();
        return true;
    }();
    (void)synced;
    return w;
}

// A new editor each time, as the About dialog makes one.
template <typename Editor, typename Fill>
void showOnce(Fill fill) {
    gui_bench::BenchWindow& w = window();
    KaWidget root(nullptr);
    auto* edit = new Editor(&root);
    w.attach(root);
    edit->setGeometry(0, 0, kWidth, kHeight);
    fill(*edit);
    w.paintClipped(root, w.fullRequest());
    w.sync();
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
