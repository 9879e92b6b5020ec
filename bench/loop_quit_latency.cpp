// Round trip of a cross-thread wake: this thread quits a KaEventLoop whose exec() is
// parked on another thread's idle loop; the resumed fiber answers through an eventfd.
// Baseline: the same round trip as a bare eventfd ping-pong between two threads
// blocked in read. Each round trip is timed on this thread (manual time).
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

void signalFd(int fd) {
    const std::uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof(one));
    (void)written;
}

void awaitFd(int fd) {
    std::uint64_t value = 0;
    ssize_t got = read(fd, &value, sizeof(value)); // blocking descriptor
    (void)got;
}

// Gives the peer time to block again; both benchmarks wait alike, busy on this thread.
void settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EventLoopQuitRoundTrip(benchmark::State& state) {
    const int pong = eventfd(0, EFD_CLOEXEC);
    std::atomic<KaCoreApplication*> workerApp{nullptr};
    std::atomic<bool> stopping{false};
    KaEventLoop* loop = nullptr;
    std::atomic<int> parkedRounds{0};
    std::thread worker([&] {
        KaCoreApplication app;
        KaEventLoop own;
        loop = &own;
        app.postEvent([&] {
            while (!stopping.load()) {
                ++parkedRounds;
                own.exec();
                signalFd(pong);
            }
        });
        workerApp = &app;
        app.exec(0);
        loop = nullptr;
    });
    while (workerApp.load() == nullptr) {
        std::this_thread::yield();
    }
    KaCoreApplication* app = workerApp.load();

    // Waits (untimed) until the worker's fiber is parked again and its loop idles.
    auto awaitParked = [&](int round) {
        while (parkedRounds.load() < round || app->fiberPool().statistics().parkedFibers != 1)
            std::this_thread::yield();
        settle();
    };
    int round = 1;
    for (auto _ : state) {
        awaitParked(round++);
        const auto start = std::chrono::steady_clock::now();
        loop->quit();
        awaitFd(pong);
        state.SetIterationTime(secondsSince(start));
    }
    awaitParked(round);
    stopping = true;
    loop->quit();
    awaitFd(pong);
    app->postEventOnLane([app] { app->quit(); }, KaFiberLane::Urgent);
    worker.join();
    close(pong);
}
BENCHMARK(BM_EventLoopQuitRoundTrip)->UseManualTime()->Iterations(2000);

void BM_EventfdPingPongBaseline(benchmark::State& state) {
    const int ping = eventfd(0, EFD_CLOEXEC);
    const int pong = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stopping{false};
    std::thread worker([&] {
        for (;;) {
            awaitFd(ping);
            if (stopping.load())
                break;
            signalFd(pong);
        }
    });
    for (auto _ : state) {
        settle();
        const auto start = std::chrono::steady_clock::now();
        signalFd(ping);
        awaitFd(pong);
        state.SetIterationTime(secondsSince(start));
    }
    stopping = true;
    signalFd(ping);
    worker.join();
    close(ping);
    close(pong);
}
BENCHMARK(BM_EventfdPingPongBaseline)->UseManualTime()->Iterations(2000);

} // namespace
