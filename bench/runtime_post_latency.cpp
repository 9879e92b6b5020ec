// Post->run latency from another thread: the bench thread posts to a sleeping loop,
// the task answers through an eventfd the bench thread waits on. Baseline: the same
// round trip as a bare eventfd ping-pong between two threads.
#include "core/runtime/KaCoreApplication.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

void signalFd(int fd) {
    const std::uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof(one));
    (void)written;
}

void waitFd(int fd) {
    std::uint64_t value = 0;
    ssize_t got = read(fd, &value, sizeof(value)); // blocking descriptor
    (void)got;
}

void BM_PostToSleepingLoopRoundTrip(benchmark::State& state) {
    const int answer = eventfd(0, EFD_CLOEXEC);
    std::atomic<KaCoreApplication*> loop{nullptr};
    std::thread thread([&] {
        KaCoreApplication app;
        app.postEvent([] {}); // warm the pool before measuring
        loop = &app;
        app.exec(0);
        loop = nullptr;
    });
    while (loop.load() == nullptr)
        std::this_thread::yield();
    KaCoreApplication* app = loop.load();
    for (auto _ : state) {
        app->postEvent([answer] { signalFd(answer); });
        waitFd(answer);
    }
    app->postEventOnLane([app] { app->quit(); }, KaFiberLane::Urgent);
    thread.join();
    close(answer);
}
BENCHMARK(BM_PostToSleepingLoopRoundTrip)->UseRealTime();

void BM_EventfdPingPongBaseline(benchmark::State& state) {
    const int ping = eventfd(0, EFD_CLOEXEC);
    const int pong = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> stop{false};
    std::thread thread([&] {
        for (;;) {
            waitFd(ping);
            if (stop.load())
                return;
            signalFd(pong);
        }
    });
    for (auto _ : state) {
        signalFd(ping);
        waitFd(pong);
    }
    stop = true;
    signalFd(ping);
    thread.join();
    close(ping);
    close(pong);
}
BENCHMARK(BM_EventfdPingPongBaseline)->UseRealTime();

} // namespace
