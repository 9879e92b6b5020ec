#pragma once

// How late a timed wake arrives: the loop timer benchmarks and their timerfd baseline
// measure it the same way and report it as the "late_us" counter.

#include "core/runtime/KaCoreApplication.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace ka::bench {

inline std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The mean lateness per wake in microseconds.
inline void reportLateness(benchmark::State& state, std::int64_t lateNs) {
    state.counters["late_us"] =
        benchmark::Counter(static_cast<double>(lateNs) / 1000.0, benchmark::Counter::kAvgIterations);
}

// Runs the loop once so that the fiber pool exists before the first wake is timed.
inline void warmPool(KaCoreApplication& app) {
    app.postEvent([] {});
    app.exec(-1);
}

// Turns the loop, sleeping in it between turns, until the timer's callback set firedNs.
inline void turnUntilFired(KaCoreApplication& app, const std::int64_t& firedNs) {
    while (firedNs == 0) {
        const int hint = app.processEvent(false);
        if (hint != 0 && firedNs == 0)
            app.exec(-1); // one iteration: waits for the hint, then turns
    }
}

// The baseline: a timerfd armed for intervalUs each iteration, waited on with poll.
inline void runTimerfdWake(benchmark::State& state, std::int64_t intervalUs) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    std::int64_t lateNs = 0;
    for (auto _ : state) {
        const std::int64_t armedNs = nowNs();
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(intervalUs / 1000000);
        spec.it_value.tv_nsec = static_cast<long>((intervalUs % 1000000) * 1000);
        timerfd_settime(fd, 0, &spec, nullptr);
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, -1);
        std::uint64_t expirations = 0;
        ssize_t got = read(fd, &expirations, sizeof(expirations));
        (void)got;
        lateNs += nowNs() - armedNs - intervalUs * 1000;
    }
    close(fd);
    reportLateness(state, lateNs);
}

} // namespace ka::bench
