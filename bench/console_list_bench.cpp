// One scroll frame of the console's device list at 10,000 devices: the scroll offset
// moves by one row (a wheel step) and the 800 px view paints its card rows through
// the device row painter into a painter that draws nothing, beside the same visible
// rows handed straight to the row painter. Goal: a frame within 16 ms.

#include "console/VpnEndpointItemDelegate.h"
#include "console/VpnEndpointListModel.h"
#include "console/VpnEndpointListView.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonDocument.h"
#include "gui/widgets/PaintEvent.h"

#include "support/BenchNullPainter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using NullPainter = ka::bench::BenchNullPainter;

KaJsonArray devices() {
    std::string json = "[";
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        json += (i ? ",{" : "{") + std::string("\"id\":\"dev-") + n + "\",\"machineName\":\"machine-" + n +
                "\",\"username\":\"user" + n + "\",\"platform\":\"linux\",\"currentIp\":\"10.8.0." +
                std::to_string(i % 256) + "\",\"vpnEnabled\":" + (i % 2 ? "true" : "false") +
                ",\"controlOnline\":true}";
    }
    KaJsonDocument document;
    KaString error;
    document.loadFromJson(KaString(json + "]"), error);
    return document.root().toArray();
}

void BM_DeviceListScrollFrame(benchmark::State& state) {
    KaCoreApplication application;
    VpnEndpointListModel model;
    model.update(devices());
    VpnEndpointListView view;
    view.setItemDelegate(new VpnEndpointItemDelegate());
    view.setModel(&model);
    view.resize(600, 800);
    NullPainter painter;
    KaScrollBar* bar = view.verticalScrollBar();
    const int maximum = bar ? bar->maximum() : 0;
    int offset = maximum / 2;
    for (auto _ : state) {
        offset = offset + 60 > maximum ? 0 : offset + 60;
        if (bar)
            bar->setValue(offset);
        PaintEvent event(&painter, {0, 0, view.width, view.height});
        view.paintEvent(&event);
    }
    benchmark::DoNotOptimize(painter.calls);
}
BENCHMARK(BM_DeviceListScrollFrame)->Unit(benchmark::kMicrosecond);

// The same visible rows, one row further each frame, handed straight to the row painter.
void BM_DeviceRowsDirect(benchmark::State& state) {
    VpnEndpointListModel model;
    model.update(devices());
    VpnEndpointItemDelegate delegate;
    NullPainter painter;
    int first = model.rowCount() / 2;
    for (auto _ : state) {
        first = first + 14 >= model.rowCount() ? 0 : first + 1;
        for (int r = 0; r < 800 / 60 + 1; ++r) {
            KaStyleOptionViewItem option;
            option.rect = {5, 5 + r * 60, 576, 60};
            delegate.paint(&painter, option, model.index(first + r, 0));
        }
    }
    benchmark::DoNotOptimize(painter.calls);
}
BENCHMARK(BM_DeviceRowsDirect)->Unit(benchmark::kMicrosecond);

} // namespace
