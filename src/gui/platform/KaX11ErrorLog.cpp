/*
 * Holds X errors in a fixed ring until they can be logged. record() reserves a ticket, fills the
 * slot that the ticket selects modulo the capacity, and marks it ready, all without a lock.
 * flush() logs the ready slots in ticket order and frees them for later tickets.
 */
#include "gui/platform/KaX11ErrorLog.h"

#include "core/types/KaDebugMessage.h"
#include "core/types/KaString.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

constexpr const char* kCategory = "ka.gui.platform.x11";

struct Slot {
    std::atomic<bool> ready{false};
    int code = 0;
    int request = 0;
    int minor = 0;
    std::uint64_t resource = 0;
};

// Writers reserve a slot by ticket; the reader takes slots in ticket order.
struct Ring {
    std::array<Slot, KaX11ErrorLog::kCapacity> slots;
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint64_t> dropped{0};
    std::mutex readerMutex; // readers only: never taken by the error handler
};

Ring& ring() {
    static auto* instance = new Ring();
    return *instance;
}

} // namespace

void KaX11ErrorLog::record(int code, int request, int minor, std::uint64_t resource) {
    Ring& r = ring();
    std::uint64_t ticket = r.written.load();
    do {
        // The difference is the number of slots reserved and not yet read. A full ring keeps the
        // older errors and only counts the new one. When another writer takes the ticket first,
        // the exchange reloads it and this test runs again.
        if (ticket - r.read.load() >= kCapacity) {
            r.dropped.fetch_add(1);
            return;
        }
    } while (!r.written.compare_exchange_weak(ticket, ticket + 1));
    Slot& slot = r.slots[ticket % kCapacity];
    slot.code = code;
    slot.request = request;
    slot.minor = minor;
    slot.resource = resource;
    // Pairs with the acquire load in flush(): a reader that sees ready set also sees the four
    // fields.
    slot.ready.store(true, std::memory_order_release);
}

void KaX11ErrorLog::flush() {
    Ring& r = ring();
    // Leaves without the mutex when there is nothing to report.
    if (r.read.load() == r.written.load() && r.dropped.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(r.readerMutex);
    for (;;) {
        const std::uint64_t ticket = r.read.load();
        if (ticket == r.written.load())
            break;
        Slot& slot = r.slots[ticket % kCapacity];
        if (!slot.ready.load(std::memory_order_acquire))
            break; // reserved, still being written: the next flush takes it
        KA_LOG_WARNING(kCategory) << "X error: code " << slot.code << ", request " << slot.request << "." << slot.minor
                                  << ", resource 0x"
                                  << KaString::number(static_cast<unsigned long long>(slot.resource), 16);
        // Must come before read advances, since that hands the slot back to writers. In the other
        // order this store could wipe out a new writer's mark, and the reader would stop at that
        // slot.
        slot.ready.store(false, std::memory_order_relaxed);
        r.read.store(ticket + 1);
    }
    // Reads and clears in one step, so a drop counted meanwhile is left for the next flush.
    const std::uint64_t dropped = r.dropped.exchange(0);
    if (dropped != 0) {
        KA_LOG_WARNING(kCategory) << dropped << " further X errors were not recorded";
    }
}
