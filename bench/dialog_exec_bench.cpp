// exec() -> done() -> return of a modal dialog presented over its host, against the
// same presentation without the wait: a posted task calls showModal(), the main context
// calls done() and turns the loop until a task posted after it has run. So the ratio is
// what exec adds to presenting and ending the dialog (its loop, the parked fiber and its
// wake-up). The bare mechanism underneath (a KaEventLoop parked on a pool fiber, quit
// and woken) is kept beside them for the record. Each runs the same way: a posted task
// starts, the main context ends it and turns the loop until the task has returned.
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "gui/widgets/KaWidget.h"
#include "gui/windows/KaDialog.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

template <typename Condition>
void turnUntil(KaCoreApplication& application, Condition condition) {
    while (!condition())
        application.processEvent(false);
}

void BM_DialogExecDone(benchmark::State& state) {
    KaCoreApplication application;
    KaWidget host(nullptr);
    host.resize(800, 600);
    auto* dialog = new KaDialog(&host);
    dialog->resize(300, 200);
    for (auto _ : state) {
        bool returned = false;
        application.postEvent([&] {
            benchmark::DoNotOptimize(dialog->exec());
            returned = true;
        });
        turnUntil(application, [&] { return dialog->presentation() != KaDialog::NotPresented; });
        dialog->done(1);
        turnUntil(application, [&] { return returned; });
    }
}
BENCHMARK(BM_DialogExecDone)->Unit(benchmark::kMicrosecond);

void BM_DialogShowModalDone(benchmark::State& state) {
    KaCoreApplication application;
    KaWidget host(nullptr);
    host.resize(800, 600);
    auto* dialog = new KaDialog(&host);
    dialog->resize(300, 200);
    for (auto _ : state) {
        bool returned = false;
        application.postEvent([&] { dialog->showModal(); });
        turnUntil(application, [&] { return dialog->presentation() != KaDialog::NotPresented; });
        dialog->done(1);
        // exec's caller resumes in a later turn; the task posted here stands for that turn.
        application.postEvent([&] { returned = true; });
        turnUntil(application, [&] { return returned; });
    }
}
BENCHMARK(BM_DialogShowModalDone)->Unit(benchmark::kMicrosecond);

void BM_BareEventLoopQuitWake(benchmark::State& state) {
    KaCoreApplication application;
    for (auto _ : state) {
        KaEventLoop* loop = nullptr;
        bool returned = false;
        application.postEvent([&] {
            KaEventLoop local;
            loop = &local;
            benchmark::DoNotOptimize(local.exec());
            loop = nullptr;
            returned = true;
        });
        turnUntil(application, [&] { return loop != nullptr && loop->isRunning(); });
        loop->quit();
        turnUntil(application, [&] { return returned; });
    }
}
BENCHMARK(BM_BareEventLoopQuitWake)->Unit(benchmark::kMicrosecond);

} // namespace
