#include "core/runtime/KaPostGate.h"

#include "core/runtime/KaCoreApplication.h"

#include <thread>

KaPostGate::Pool_& KaPostGate::pool_() {
    static auto* pool = new Pool_(); // never destroyed: posts may come during process exit
    return *pool;
}

KaPostGate* KaPostGate::acquire() {
    return pool_().take();
}

void KaPostGate::release(KaPostGate* gate) {
    if (gate == nullptr)
        return;
    gate->close();
    // Pairs stay unique: a poster still holding the old generation finds the gate
    // closed to it even once a later thread opens it.
    gate->generation_.fetch_add(1, std::memory_order_acq_rel);
    pool_().giveBack(gate);
}

void KaPostGate::open(KaCoreApplication* loop) {
    loop_.store(loop);
}

void KaPostGate::close() {
    // Sequentially consistent with the posters' entry below: either a poster sees the
    // gate closed, or this sees it inside and waits for it.
    loop_.store(nullptr);
    while (inside_.load() != 0)
        std::this_thread::yield();
}

KaPostGate::Outcome KaPostGate::post(std::uint64_t generation, Task& task) {
    inside_.fetch_add(1);
    KaCoreApplication* loop = loop_.load();
    Outcome outcome = Outcome::Closed;
    if (generation_.load(std::memory_order_acquire) != generation)
        outcome = Outcome::Gone;
    else if (loop != nullptr)
        outcome = loop->postEventThroughGate_(task) ? Outcome::Posted : Outcome::Refused;
    inside_.fetch_sub(1, std::memory_order_release);
    return outcome;
}
