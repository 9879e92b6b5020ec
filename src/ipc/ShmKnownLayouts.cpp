/*
 * Matches a header and a size against the layer's layouts. Queues are checked by arithmetic
 * because their slot count varies; the other layouts must match one exact size.
 */
#include "ipc/ShmKnownLayouts.h"

#include "ipc/AppLayout.h"
#include "ipc/DispatchTableLayout.h"
#include "ipc/RegistryLayout.h"
#include "ipc/ShmQueueLayout.h"
#include "ipc/ShmSignalLayout.h"
#include "ipc/SubscribersLayout.h"

namespace ka::ipc::detail {

namespace {

using QueueOfOne = ShmQueueLayout<kShmPayloadCapacity, 1>;
constexpr std::size_t kSlotSize = sizeof(ShmQueueSlot<kShmPayloadCapacity>);
// A queue holds its header, N slots and a tail: every N gives one size.
constexpr std::size_t kQueueFrame = sizeof(QueueOfOne) - kSlotSize;

bool queueSize(std::size_t size) {
    // With a frame of 200 and slots of 100, a size of 500 leaves 300 and holds three slots, while
    // 550 leaves a remainder of 50. The first test keeps the unsigned subtraction from wrapping
    // and rules out a queue without slots.
    return size >= sizeof(QueueOfOne) && (size - kQueueFrame) % kSlotSize == 0;
}

template <typename Layout>
bool is(std::uint32_t magic, std::uint32_t version, std::size_t size) {
    return magic == Layout::kMagic && version == Layout::kVersion && size == sizeof(Layout);
}

} // namespace

bool ShmKnownLayouts::holds(std::uint32_t magic, std::uint32_t version, std::size_t size) {
    // Magic and version do not depend on the slot count, so the one-slot queue stands for every
    // capacity.
    if (magic == QueueOfOne::kMagic && version == QueueOfOne::kVersion)
        return queueSize(size);
    return is<ShmSignalLayout>(magic, version, size) || is<RegistryTableLayout>(magic, version, size) ||
           is<SubscribersTableLayout>(magic, version, size) || is<AppsTableLayout>(magic, version, size) ||
           is<DispatchTableLayout>(magic, version, size);
}

} // namespace ka::ipc::detail
