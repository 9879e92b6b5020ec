// A delivery pass over live signal and queue objects, and the subscribers table, after a
// peer wrote hostile bytes into them: sizes, sequences, string lengths, headers, counts.
// The lock and condition variable are left alone: a peer that breaks those can stall
// its peers, which the trust boundary of the IPC layer accepts. So is the identity of a
// signal or queue (magic, version, type): a peer that rewrites it damages the object,
// which the layer drops and opens anew, after a pause when it cannot take the name over
// (tests/ipc/ShmDamageTest.cpp); a fuzzing run would meet that pause, not the decoders. After the damaged pass
// the objects must work again: a queue pass leaves nothing it claims to hold, the next
// push is delivered exactly once, the next publish is delivered, a table holds no more
// rows than it has.
//
// Input: one byte choosing the object (signal, queue, subscribers table), then patches
// of (u32 offset, u8 length, bytes), the offset taken modulo the object's size.

#include "core/types/KaString.h"
#include "ipc/LoopPoller.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RingQueue.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/FuzzCheck.h"
#include "support/FuzzPatches.h"
#include "support/KaShmTestPrefix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace ka::ipc;
using TextSignal = Signal<KaString>;
using TextQueue = RingQueue<10, KaString>;

// Bytes 16 to 104 of signal and queue objects, and 16 to 56 of tables, are the
// process-shared lock and condition variable; the 16 before them, the identity.
constexpr std::size_t kLockStart = 16;
constexpr std::size_t kIdentityStart = 0;
constexpr std::size_t kObjectLockEnd = 104;
constexpr std::size_t kTableLockEnd = 56;

KaString fuzzDomain() {
    return KaString("kfz") + KaString::number(static_cast<int>(getpid()));
}

// Everything this process leaves in /dev/shm, unlinked at exit.
void unlinkObjects() {
    const KaString domain = fuzzDomain();
    for (const KaString& name :
         {detail::make_shm_name(domain, "obj", "sig"), detail::make_shm_name(domain, "obj", "queue"),
          detail::make_shm_name(domain, "__ka_ipc__", "__registryChanged__"), detail::RegistryTable::tableName(domain),
          detail::SubscribersRegistryTable::tableName(domain),
          detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid()))})
        shm_unlink(detail::ShmNamePrefix::systemName(name).c_str());
}

struct Objects {
    Objects() {
        std::atexit(&unlinkObjects);
        signalHeader = *signalRaw->layout();
        queueHeader = queueRaw->layout()->header;
    }

    Registry registry{fuzzDomain(), "obj"};
    TextSignal signal{registry, "sig"};
    TextQueue queue{registry, "queue"};
    std::shared_ptr<ShmMapping> signalRaw = ShmMapping::openOrCreate(signal.shmName(), detail::type_id<KaString>());
    std::shared_ptr<ShmQueueMapping<10>> queueRaw =
        ShmQueueMapping<10>::openOrCreate(queue.shmName(), detail::type_id<KaString>());
    std::shared_ptr<detail::SubscribersRegistryTable::Mapping> table =
        detail::SubscribersRegistryTable::openOrCreate_(registry.domain());
    ShmSignalLayout signalHeader{};
    ShmObjectHeader queueHeader{};
};

// Never destroyed: the poller and the tables outlive every input.
Objects& objects() {
    static auto* made = new Objects;
    return *made;
}

void reset(Objects& o) {
    ShmSignalLayout& signal = *o.signalRaw->layout();
    std::memcpy(static_cast<void*>(&signal), &o.signalHeader, kLockStart);
    signal.sequence = 1;
    signal.size = 0;
    std::memset(signal.payload, 0, sizeof(signal.payload));
    // The publisher record and the reserved bytes too: a patched record must not outlive its input.
    auto* pastPayload = reinterpret_cast<unsigned char*>(&signal) + offsetof(ShmSignalLayout, reserved);
    std::memset(pastPayload, 0, sizeof(ShmSignalLayout) - offsetof(ShmSignalLayout, reserved));
    auto& queue = *o.queueRaw->layout();
    std::memcpy(static_cast<void*>(&queue), &o.queueHeader, kLockStart);
    queue.writeSequence = queue.readSequence = 0;
    std::memset(static_cast<void*>(queue.slots), 0, sizeof(queue.slots));
    auto& table = *o.table->layout();
    table.header.count = 0;
    table.header.marker = detail::kRowFormatMarker;
    std::memset(static_cast<void*>(table.rows), 0, sizeof(table.rows));
}

// Writes the patches into the object, never into the bytes from `keptFrom` to `lockEnd`.
void patch(unsigned char* object, std::size_t size, std::size_t keptFrom, std::size_t lockEnd, const std::uint8_t* data,
           std::size_t length) {
    fuzzPatchOutsideLock(object, size, keptFrom, lockEnd, data, length);
}

} // namespace

// Every object under a name prefix of this process's own, all removed at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalyx::test::ShmTestPrefix::claim();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Objects& o = objects();
    reset(o);
    std::vector<std::string> signalGot, queueGot;
    auto signalSubscription = o.signal.connect([&](const KaString& value) { signalGot.push_back(value); });
    auto queueSubscription = o.queue.connect([&](const KaString& value) { queueGot.push_back(value); });

    switch (data[0] % 3) {
    case 0:
        patch(reinterpret_cast<unsigned char*>(o.signalRaw->layout()), sizeof(ShmSignalLayout), kIdentityStart,
              kObjectLockEnd, data + 1, size - 1);
        break;
    case 1:
        patch(reinterpret_cast<unsigned char*>(o.queueRaw->layout()), sizeof(TextQueue::Layout), kIdentityStart,
              kObjectLockEnd, data + 1, size - 1);
        break;
    default:
        patch(reinterpret_cast<unsigned char*>(o.table->layout()), sizeof(detail::SubscribersTableLayout), kLockStart,
              kTableLockEnd, data + 1, size - 1);
        break;
    }

    // The pass over the damaged objects: whatever it delivers, the queue holds nothing
    // afterwards that it would not deliver.
    detail::LoopPoller::instance().tick_();
    const auto& queue = *o.queueRaw->layout();
    KALYX_FUZZ_CHECK(queue.readSequence == queue.writeSequence);

    signalGot.clear();
    queueGot.clear();
    KALYX_FUZZ_CHECK(o.queue.push("x"));
    o.signal.publish("y");
    detail::LoopPoller::instance().tick_();
    KALYX_FUZZ_CHECK(queueGot == std::vector<std::string>{"x"});
    KALYX_FUZZ_CHECK(signalGot == std::vector<std::string>{"y"});
    // Readers clamp a count that lies; the table's next purge writes it back within its rows.
    {
        detail::RobustMutex::Guard guard(&o.table->layout()->header.mutex);
        detail::SubscribersRegistryTable::cleanupStale_locked_(o.table->layout(), detail::nowMs());
    }
    KALYX_FUZZ_CHECK(o.table->layout()->header.count <= detail::SubscribersTableLayout::kRows);
    return 0;
}
