// Queued emissions per second from one thread to a receiver living on another thread's
// loop, against handing std::function tasks to a consumer thread through a mutex,
// a deque and a condition variable. Both send in batches and wait for each batch.

#include "core/object/KaObject.h"
#include "core/runtime/KaThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Below what a loop accepts at once, so no emission is refused.
constexpr int kBatch = 256;

class BenchSender : public KaObject {
public:
    void fired(int value) { KA_EMIT(BenchSender, fired, value); }
};

// Runs function on the given thread and blocks until it has finished, handing back its result; an
// exception it throws comes out of get() in the caller.
template <typename F>
auto runOn(ka::atomic::Thread& thread, F function) -> decltype(function()) {
    // A packaged_task can only be moved; holding it through a shared_ptr keeps the posted lambda
    // copyable.
    auto task = std::make_shared<std::packaged_task<decltype(function())()>>(std::move(function));
    auto result = task->get_future();
    thread.postTask([task] { (*task)(); });
    return result.get();
}

// The acquire load pairs with the release increments, so whatever a slot or task did before
// counting is visible once the target is reached.
void waitFor(const std::atomic<long>& counter, long target) {
    while (counter.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

void BM_QueuedEmissionAcrossThreads(benchmark::State& state) {
    ka::atomic::Thread worker("bench receiver");
    worker.start();
    KaObject* receiver = runOn(worker, [] { return new KaObject(); });
    BenchSender sender;
    std::atomic<long> received{0};
    KaObject::connect(
        &sender, &BenchSender::fired, receiver, [&received](int) { received.fetch_add(1, std::memory_order_release); },
        ConnectionType::Queued);
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            sender.fired(i);
        // A running total, because received is never reset: after three batches both stand at 768.
        sent += kBatch;
        waitFor(received, sent);
    }
    state.SetItemsProcessed(sent);
    // Deleted on the thread that created it, and before worker goes out of scope, since the
    // deletion itself needs the worker's loop.
    runOn(worker, [receiver] { delete receiver; });
}

// A plain task queue with one consumer thread.
class TaskQueue {
public:
    TaskQueue() : consumer_([this] { consume_(); }) {}
    ~TaskQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so the consumer cannot miss it between testing its condition
            // and going to sleep.
            stop_ = true;
        }
        condition_.notify_one();
        consumer_.join();
    }

    void push(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        condition_.notify_one();
    }

private:
    void consume_() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            // stop_ alone does not end the loop: with three tasks left, all three still run before
            // the thread returns.
            if (tasks_.empty())
                return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // Released while the task runs, so push is not held up by it.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses all the others.
    std::thread consumer_;
};

void BM_TaskQueueBaseline(benchmark::State& state) {
    TaskQueue queue;
    // Destroyed before the queue, so the last waitFor is what keeps a task from touching a dead
    // counter.
    std::atomic<long> received{0};
    long sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            queue.push([&received, i] {
                benchmark::DoNotOptimize(i);
                received.fetch_add(1, std::memory_order_release);
            });
        sent += kBatch;
        waitFor(received, sent);
    }
    state.SetItemsProcessed(sent);
}

} // namespace

BENCHMARK(BM_TaskQueueBaseline)->UseRealTime();
BENCHMARK(BM_QueuedEmissionAcrossThreads)->UseRealTime();
