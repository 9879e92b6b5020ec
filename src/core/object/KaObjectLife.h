#pragma once

#include <atomic>
#include <cstdint>

class KaObject;
class KaPostGate;
namespace ka::atomic {
class Thread;
}

// What an emission needs to know of a receiver without touching the receiver itself:
// whether it is live, its thread and its current sender. Cells live in memory that
// is never given back; a cell outlives its object and is handed to a later one, so
// any thread may read any cell at any time, and the serial (never reused) says
// whose it is. The serial changes only under the live-object lock.
struct KaObjectLife {
    std::atomic<std::uint64_t> serial{0}; // the owner's serial while it is live, else 0
    std::atomic<ka::atomic::Thread*> thread{nullptr};
    // The thread's post gate and its generation, written before the thread is published.
    std::atomic<KaPostGate*> gate{nullptr};
    std::atomic<std::uint64_t> gateGeneration{0};
    std::atomic<KaObject*> currentSender{nullptr};
    KaObjectLife* nextFree = nullptr; // the cell pool's link while the cell is free

    // A cleared cell for a new object.
    static KaObjectLife* acquire();
    // Gives a cell back once its object is completely gone.
    static void release(KaObjectLife* cell);

    // Reads the thread and whether the cell still belongs to `expectedSerial`, as one
    // consistent view: false when the owner has died (or the cell moved on).
    bool readWhileLive(std::uint64_t expectedSerial, ka::atomic::Thread*& threadOut, KaObject*& senderOut) const {
        if (expectedSerial == 0 || serial.load(std::memory_order_acquire) != expectedSerial)
            return false;
        threadOut = thread.load(std::memory_order_acquire);
        senderOut = currentSender.load(std::memory_order_acquire);
        return serial.load(std::memory_order_relaxed) == expectedSerial;
    }
    // The same view with the thread's post gate (null when it has none).
    bool readWhileLive(std::uint64_t expectedSerial, ka::atomic::Thread*& threadOut, KaObject*& senderOut,
                       KaPostGate*& gateOut, std::uint64_t& gateGenerationOut) const {
        if (expectedSerial == 0 || serial.load(std::memory_order_acquire) != expectedSerial)
            return false;
        threadOut = thread.load(std::memory_order_acquire);
        gateOut = threadOut != nullptr ? gate.load(std::memory_order_relaxed) : nullptr;
        gateGenerationOut = gateGeneration.load(std::memory_order_relaxed);
        senderOut = currentSender.load(std::memory_order_acquire);
        return serial.load(std::memory_order_acquire) == expectedSerial;
    }
};
