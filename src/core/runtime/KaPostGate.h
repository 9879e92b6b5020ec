#pragma once

#include "core/runtime/KaNeverFreedPool.h"

#include <atomic>
#include <cstdint>
#include <functional>

class KaCoreApplication;

// A thread's door for posts from other threads, usable without the thread itself: an
// emission keeps the gate with the receiver and posts through it without the locks that
// keep a thread or its loop from going while it is posted to. Gates live in memory that
// is never given back and are handed out again under a new generation, so a poster
// holding an old (gate, generation) pair finds it closed rather than reaching a loop
// that has gone. A gate is open while its thread's loop takes tasks; closing it waits
// for the posts already inside.
class KaPostGate {
public:
    using Task = std::function<void()>;

    enum class Outcome {
        Closed,  // not open (the loop is not there yet or has ended): the task is untouched
        Gone,    // handed out again since that generation: its thread is gone, the task is untouched
        Posted,  // queued on the loop
        Refused, // the loop refused it: it is left in the task, for the caller to destroy
    };

    // A closed gate under a generation of its own.
    static KaPostGate* acquire();
    // Closes the gate for good and gives it back.
    static void release(KaPostGate* gate);

    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    bool isOpen() const { return loop_.load() != nullptr; }
    // Lets posts through to the loop (called with the thread's loop lock held).
    void open(KaCoreApplication* loop);
    // No post enters after this; returns once those inside have left.
    void close();
    // Posts a bounded task on the normal lane, as posting to the thread would.
    Outcome post(std::uint64_t generation, Task& task);

private:
    std::atomic<std::uint64_t> generation_{1};
    std::atomic<KaCoreApplication*> loop_{nullptr};
    std::atomic<int> inside_{0};
    KaPostGate* nextFree_ = nullptr; // the pool's link while the gate is free

    static constexpr int kGatesPerChunk = 64;
    using Pool_ = KaNeverFreedPool<KaPostGate, &KaPostGate::nextFree_, kGatesPerChunk>;
    static Pool_& pool_();
};
