// Resident memory of 1,000 styled widgets under a 100-rule root sheet against the
// same widgets without a sheet; each widget resolves its style once, as painting does.
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaWidget.h"

#include "gui_bench_support.h"

#include <benchmark/benchmark.h>

#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

KaString hundredRuleSheet() {
    KaString text;
    for (int i = 0; i < 100; ++i) {
        text += KaString("KaWidget#name") + KaString::number(i) + " { background-color: #10" +
                KaString::number(10 + i % 80) + "20; border-width: 1px; border-color: #333333; padding: 2px 4px; }\n";
    }
    return text;
}

long widgetsRssHere(bool styled) {
    KaCoreApplication application;
    const long before = gui_bench::residentKib();
    auto root = std::make_unique<KaWidget>(nullptr);
    if (styled)
        root->setStyleSheet(hundredRuleSheet());
    for (int i = 0; i < 1000; ++i) {
        auto* w = new KaWidget(root.get());
        (void)w->resolvedStyleSnapshot_(~0u);
    }
    const long after = gui_bench::residentKib();
    benchmark::DoNotOptimize(root.get());
    return after - before;
}

// Measured in a fresh child process each time, so neither case inherits the
// other's freed heap.
long widgetsRss(bool styled) {
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long kib = widgetsRssHere(styled);
        (void)!::write(fds[1], &kib, sizeof kib);
        ::_exit(0);
    }
    ::close(fds[1]);
    long kib = -1;
    if (pid > 0 && ::read(fds[0], &kib, sizeof kib) != static_cast<ssize_t>(sizeof kib))
        kib = -1;
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return kib;
}

void BM_Rss1000WidgetsWithout(benchmark::State& state) {
    long kib = 0;
    for (auto _ : state)
        kib = widgetsRss(false);
    state.counters["rss_kib"] = static_cast<double>(kib);
}
BENCHMARK(BM_Rss1000WidgetsWithout)->Iterations(1);

void BM_Rss1000WidgetsUnder100RuleSheet(benchmark::State& state) {
    long kib = 0;
    for (auto _ : state)
        kib = widgetsRss(true);
    state.counters["rss_kib"] = static_cast<double>(kib);
}
BENCHMARK(BM_Rss1000WidgetsUnder100RuleSheet)->Iterations(1);

} // namespace
