#include "core/object/KaLiveObjectTable.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int kMinimumBits = 10;

std::size_t hashOf(const void* object, int bits) {
    // Fibonacci hashing: objects sit at multiples of their alignment, so the low bits
    // alone would crowd a few slots.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
    return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// The smallest table that keeps `live` at most a quarter full.
int bitsFor(std::size_t live) {
    int bits = kMinimumBits;
    while ((std::size_t{1} << bits) < live * 4)
        ++bits;
    return bits;
}

} // namespace

std::atomic<KaLiveObjectTable::Reader*> KaLiveObjectTable::s_readers_{nullptr};

// ---- Table ------------------------------------------------------------------------------

KaLiveObjectTable::Table::Table(int bits)
    : bits(bits), mask((std::size_t{1} << bits) - 1), slots(new Slot[std::size_t{1} << bits]) {}

const KaLiveObjectTable::Slot* KaLiveObjectTable::Table::slotOf(const void* object) const {
    for (std::size_t index = hashOf(object, bits);; index = (index + 1) & mask) {
        const void* key = slots[index].key.load(std::memory_order_acquire);
        if (key == object)
            return &slots[index];
        if (key == nullptr)
            return nullptr; // the table is never full, so every probe ends
    }
}

std::uint64_t KaLiveObjectTable::Table::find(const void* object) const {
    const Slot* slot = slotOf(object);
    return slot ? slot->serial.load(std::memory_order_acquire) : 0;
}

KaLiveObjectTable::Slot* KaLiveObjectTable::Table::placeFor(const void* object) {
    for (std::size_t index = hashOf(object, bits);; index = (index + 1) & mask) {
        const void* key = slots[index].key.load(std::memory_order_relaxed);
        if (key == object || key == nullptr)
            return &slots[index];
    }
}

// ---- Readers ----------------------------------------------------------------------------

struct KaLiveObjectTable::ReaderRelease {
    Reader*& reader;
    bool& ended;
    ~ReaderRelease() {
        if (reader) {
            reader->reading.store(nullptr, std::memory_order_release);
            reader->taken.store(false, std::memory_order_release);
        }
        reader = nullptr;
        ended = true;
    }
};

KaLiveObjectTable::Reader* KaLiveObjectTable::takeReader_() {
    for (Reader* reader = s_readers_.load(std::memory_order_acquire); reader; reader = reader->next) {
        bool expected = false;
        if (!reader->taken.load(std::memory_order_relaxed) &&
            reader->taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return reader;
    }
    // Readers are never freed: a writer may be scanning them at any time.
    auto* reader = new Reader();
    reader->taken.store(true, std::memory_order_relaxed);
    reader->next = s_readers_.load(std::memory_order_relaxed);
    while (!s_readers_.compare_exchange_weak(reader->next, reader, std::memory_order_acq_rel))
        ;
    return reader;
}

KaLiveObjectTable::Reader* KaLiveObjectTable::threadReader_() {
    // Plain pointers, so a look-up from another thread-local's destructor still sees
    // a valid state after the release below has run (it then takes the lock).
    static thread_local Reader* reader = nullptr;
    static thread_local bool ended = false;
    if (reader == nullptr && !ended) {
        static thread_local ReaderRelease release{reader, ended};
        (void)release;
        reader = takeReader_();
    }
    return reader;
}

bool KaLiveObjectTable::announced_(const Table* table) const {
    for (Reader* reader = s_readers_.load(std::memory_order_acquire); reader; reader = reader->next) {
        if (reader->reading.load(std::memory_order_seq_cst) == table)
            return true;
    }
    return false;
}

// ---- Look-ups ---------------------------------------------------------------------------

KaLiveObjectTable::KaLiveObjectTable() : current_(new Table(kMinimumBits)) {}

KaLiveObjectTable& KaLiveObjectTable::instance() {
    static auto* table = new KaLiveObjectTable();
    return *table;
}

std::uint64_t KaLiveObjectTable::find(const void* object) const {
    if (object == nullptr)
        return 0;
    Reader* reader = threadReader_();
    if (reader == nullptr) {
        std::shared_lock<std::shared_mutex> guard(lock_);
        return findLocked(object);
    }
    // Announce the table, then confirm it is still the current one: a writer that
    // replaced it either sees the announcement and keeps it, or this check sees the
    // replacement (both sides are sequentially consistent).
    const Table* table = current_.load(std::memory_order_acquire);
    for (;;) {
        reader->reading.store(table, std::memory_order_seq_cst);
        const Table* again = current_.load(std::memory_order_seq_cst);
        if (again == table)
            break;
        table = again;
    }
    const std::uint64_t serial = table->find(object);
    reader->reading.store(nullptr, std::memory_order_release);
    return serial;
}

std::uint64_t KaLiveObjectTable::findLocked(const void* object) const {
    return object ? current_.load(std::memory_order_relaxed)->find(object) : 0;
}

std::size_t KaLiveObjectTable::capacityLocked() const {
    return current_.load(std::memory_order_relaxed)->mask + 1;
}

// ---- Changes ----------------------------------------------------------------------------

void KaLiveObjectTable::insertLocked(const void* object, std::uint64_t serial) {
    Table* table = current_.load(std::memory_order_relaxed);
    Slot* slot = table->placeFor(object);
    if (slot->key.load(std::memory_order_relaxed) == nullptr && (table->used + 1) * 2 > table->mask + 1) {
        // Half full with keys: rebuild without the dead ones, sized for the live ones.
        rebuildLocked_(table->live + 1);
        table = current_.load(std::memory_order_relaxed);
        slot = table->placeFor(object);
    }
    if (slot->key.load(std::memory_order_relaxed) == nullptr) {
        // The serial first: a reader that sees the key must see its serial.
        slot->serial.store(serial, std::memory_order_relaxed);
        slot->key.store(object, std::memory_order_release);
        ++table->used;
        ++table->live;
        return;
    }
    if (slot->serial.load(std::memory_order_relaxed) == 0)
        ++table->live;
    slot->serial.store(serial, std::memory_order_release);
}

void KaLiveObjectTable::eraseLocked(const void* object) {
    Table* table = current_.load(std::memory_order_relaxed);
    Slot* slot = table->placeFor(object);
    if (slot->key.load(std::memory_order_relaxed) == nullptr || slot->serial.load(std::memory_order_relaxed) == 0)
        return;
    slot->serial.store(0, std::memory_order_release);
    --table->live;
    if (!retired_.empty())
        freeRetiredLocked_(); // a table a reader still held at the rebuild
}

void KaLiveObjectTable::rebuildLocked_(std::size_t liveAfter) {
    Table* old = current_.load(std::memory_order_relaxed);
    auto* fresh = new Table(bitsFor(liveAfter));
    for (std::size_t index = 0; index <= old->mask; ++index) {
        const Slot& from = old->slots[index];
        const std::uint64_t serial = from.serial.load(std::memory_order_relaxed);
        if (serial == 0)
            continue;
        Slot* to = fresh->placeFor(from.key.load(std::memory_order_relaxed));
        to->serial.store(serial, std::memory_order_relaxed);
        to->key.store(from.key.load(std::memory_order_relaxed), std::memory_order_relaxed);
        ++fresh->used;
        ++fresh->live;
    }
    current_.store(fresh, std::memory_order_seq_cst); // publishes the slots too
    ++replacements_;
    retired_.push_back(old);
    freeRetiredLocked_();
}

void KaLiveObjectTable::freeRetiredLocked_() {
    const auto kept = std::remove_if(retired_.begin(), retired_.end(), [this](Table* table) {
        if (announced_(table))
            return false;
        delete table;
        return true;
    });
    retired_.erase(kept, retired_.end());
}
