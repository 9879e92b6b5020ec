// Posts per second from 4 threads. Burst: each of 4 producers posts 120 tasks at
// once (480 in all, within the loop pool's 500) while nobody consumes; the time is
// the posting alone, against the same bursts into a mutex and condition-variable
// queue of std::function. End to end: 4 producers keep posting into a running loop
// (at most 100 tasks in flight each) and the time runs until every task has run,
// against a consumer thread draining the condition-variable queue.
#include "core/runtime/KaCoreApplication.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kProducers = 4;
constexpr int kBurstPerProducer = 120;

// First-in, first-out task queue behind one mutex, emptied in one of two ways: the burst baseline
// calls drain() on the bench thread between rounds, the streaming baseline keeps a consumer thread
// in run() until stop().
class ConditionQueue {
public:
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        // Notifying after the lock is released spares the woken consumer from blocking on a mutex
        // the poster still holds.
        condition_.notify_one();
    }
    // Runs queued tasks until stopped and empty.
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
                // The wait ends with an empty queue only after stop(), so tasks queued before the
                // stop still run before the consumer leaves.
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs with the mutex released, so a slow task does not hold up producers and a task
            // may itself post.
            task();
        }
    }
    // Takes the whole queue in one swap and runs it unlocked. It never waits, and a task posted
    // meanwhile stays for the next call.
    void drain() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that the consumer cannot test the flag, miss the change and
            // then sleep through the notification.
            stop_ = true;
        }
        condition_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
};

// Four producer threads that each run one round of posting per generation. They
// sleep between rounds, meet at a barrier, and time their own round, so neither the
// wake-up of the producers nor the draining between rounds is measured.
class Producers {
public:
    explicit Producers(std::function<void(int)> round) : round_(std::move(round)), elapsed_(kProducers) {
        for (int p = 0; p < kProducers; ++p) {
            threads_.emplace_back([this, p] {
                int seen = 0;
                for (;;) {
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        // The same condition variable also announces finished producers, so a
                        // thread can wake with no new round; comparing generations sends it back
                        // to sleep.
                        condition_.wait(lock, [&] { return generation_ != seen || stop_; });
                        if (stop_)
                            return;
                        seen = generation_;
                    }
                    arrived_.fetch_add(1);
                    // The arrival count is never reset, so round n opens at 4 * n arrivals: the
                    // third round waits for 12. Spinning instead of sleeping lets the producers
                    // start close together.
                    while (arrived_.load() < kProducers * seen) {
                    }
                    const auto start = std::chrono::steady_clock::now();
                    round_(p);
                    // Each producer writes just its own slot, without the lock. Raising done_
                    // under the mutex afterwards makes the value visible to runRound().
                    elapsed_[p] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++done_;
                    }
                    // Producers and runRound() wait on one condition variable, so notify_one could
                    // wake a sleeping producer and leave runRound() waiting.
                    condition_.notify_all();
                }
            });
        }
    }
    ~Producers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        condition_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }
    // Runs one round on all producers; returns the longest producer's time in seconds.
    double runRound() {
        // The lock is held until the wait gives it up, so producers see the cleared done_ together
        // with the new generation. Rounds must not overlap: one caller at a time.
        std::unique_lock<std::mutex> lock(mutex_);
        done_ = 0;
        ++generation_;
        condition_.notify_all();
        condition_.wait(lock, [&] { return done_ == kProducers; });
        double longest = 0;
        for (double elapsed : elapsed_)
            longest = std::max(longest, elapsed);
        return longest;
    }

private:
    std::function<void(int)> round_;
    std::mutex mutex_;
    std::condition_variable condition_;
    int generation_ = 0;
    int done_ = 0;
    bool stop_ = false;
    std::atomic<int> arrived_{0};
    std::vector<double> elapsed_;
    std::vector<std::thread> threads_;
};

void BM_LoopPostBurstFromFourThreads(benchmark::State& state) {
    KaCoreApplication app;
    app.postEvent([] {});
    app.processEvent(false); // warm the pool
    std::atomic<int> ran{0};
    Producers producers([&](int) {
        // The loop turns on the bench thread, which is blocked in runRound() meanwhile, so the
        // posted tasks pile up until the round is over.
        for (int i = 0; i < kBurstPerProducer; ++i)
            app.postEvent([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    });
    for (auto _ : state) {
        // With manual time just this value is counted; the loop turns below, which run the tasks,
        // are left out.
        state.SetIterationTime(producers.runRound());
        while (app.processEvent(false) == 0) {
        }
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kBurstPerProducer);
    if (ran.load() != state.iterations() * kProducers * kBurstPerProducer)
        state.SkipWithError("tasks were lost");
}
BENCHMARK(BM_LoopPostBurstFromFourThreads)->UseManualTime();

void BM_ConditionQueuePostBurstFromFourThreadsBaseline(benchmark::State& state) {
    ConditionQueue queue;
    std::atomic<int> ran{0};
    Producers producers([&](int) {
        for (int i = 0; i < kBurstPerProducer; ++i)
            queue.post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    });
    for (auto _ : state) {
        state.SetIterationTime(producers.runRound());
        queue.drain();
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kBurstPerProducer);
}
BENCHMARK(BM_ConditionQueuePostBurstFromFourThreadsBaseline)->UseManualTime();

constexpr int kStreamPerProducer = 20000;
// Four producers with 100 each keep at most 400 tasks in flight, below the pool's 500.
constexpr int kInFlightPerProducer = 100;

// The alignment also rounds the size up to 64 bytes, so neighbouring counters in the vector do not
// share a 64-byte cache line and producers do not slow each other down.
struct alignas(64) InFlight {
    std::atomic<int> count{0};
};

// One producer's stream. Only that producer raises its counter and tasks only lower it, so testing
// before adding cannot overshoot the limit.
template <typename Post>
void streamRound(InFlight& inFlight, Post post) {
    for (int i = 0; i < kStreamPerProducer; ++i) {
        while (inFlight.count.load(std::memory_order_acquire) >= kInFlightPerProducer)
            std::this_thread::yield();
        // Counted before posting, since the task may run and subtract before post() returns.
        inFlight.count.fetch_add(1, std::memory_order_relaxed);
        post([&inFlight] { inFlight.count.fetch_sub(1, std::memory_order_release); });
    }
    // Waiting for zero makes the round's time include running the tasks, and means no task still
    // refers to the counter when the round ends.
    while (inFlight.count.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void BM_LoopPostAndRunFromFourThreads(benchmark::State& state) {
    std::atomic<KaCoreApplication*> loop{nullptr};
    std::thread thread([&] {
        KaCoreApplication app;
        app.postEvent([] {});
        loop = &app;
        app.exec(0);
    });
    while (loop.load() == nullptr)
        std::this_thread::yield();
    KaCoreApplication* app = loop.load();
    std::vector<InFlight> inFlight(kProducers);
    {
        // The inner scope joins the producers before quit is posted, so nobody posts to the loop
        // once it may be gone. The counters are declared outside and outlive them.
        Producers producers([&](int p) {
            streamRound(inFlight[p], [app](std::function<void()> task) { app->postEvent(std::move(task)); });
        });
        for (auto _ : state)
            state.SetIterationTime(producers.runRound());
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kStreamPerProducer);
    app->postEventOnLane([app] { app->quit(); }, KaFiberLane::Urgent);
    thread.join();
}
BENCHMARK(BM_LoopPostAndRunFromFourThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConditionQueuePostAndRunFromFourThreadsBaseline(benchmark::State& state) {
    ConditionQueue queue;
    std::thread consumer([&] { queue.run(); });
    std::vector<InFlight> inFlight(kProducers);
    {
        Producers producers([&](int p) {
            streamRound(inFlight[p], [&queue](std::function<void()> task) { queue.post(std::move(task)); });
        });
        for (auto _ : state)
            state.SetIterationTime(producers.runRound());
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kStreamPerProducer);
    // The producers are joined and their rounds have waited for their tasks, so the queue is empty
    // here and run() returns.
    queue.stop();
    consumer.join();
}
BENCHMARK(BM_ConditionQueuePostAndRunFromFourThreadsBaseline)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
