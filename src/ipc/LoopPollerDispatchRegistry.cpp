#include "ipc/LoopPollerDispatchRegistry.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

struct TableState {
    std::mutex mutex;
    int fd = -1;
    DispatchTableLayout* layout = nullptr;
};

// Kept for the life of the process, as is the descriptor of the object.
TableState& tableState() {
    static auto* state = new TableState;
    return *state;
}

std::atomic_ref<std::uint64_t> slotRef(DispatchTableLayout* table, std::size_t index) {
    return std::atomic_ref<std::uint64_t>(table->slots[index]);
}

} // namespace

KaString LoopPollerDispatchRegistry::tableName(std::uint32_t pid) {
    return KaString("/ka_ipc_dispatch_tbl_v1_") + KaString::number(pid);
}

DispatchTableLayout* LoopPollerDispatchRegistry::table() {
    TableState& state = tableState();
    std::lock_guard lock(state.mutex);
    if (state.layout != nullptr)
        return state.layout;
    const KaString name = tableName(static_cast<std::uint32_t>(getpid()));
    if (state.fd < 0) {
        shm_unlink(name.c_str());
        state.fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (state.fd < 0)
            return nullptr;
        fchmod(state.fd, 0600);
    }
    if (ftruncate(state.fd, sizeof(DispatchTableLayout)) != 0)
        return nullptr;
    void* address = mmap(nullptr, sizeof(DispatchTableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, state.fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    auto* layout = static_cast<DispatchTableLayout*>(address);
    layout->magic = DispatchTableLayout::kMagic;
    layout->version = DispatchTableLayout::kVersion;
    state.layout = layout;
    return layout;
}

bool LoopPollerDispatchRegistry::claimSlot(std::uint64_t value) {
    DispatchTableLayout* layout = table();
    if (layout == nullptr)
        return false;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots; ++i) {
        if (slotRef(layout, i).load() == value)
            return true;
    }
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots; ++i) {
        std::uint64_t expected = 0;
        if (slotRef(layout, i).compare_exchange_strong(expected, value))
            return true;
    }
    return false;
}

void LoopPollerDispatchRegistry::releaseSlots(std::uint64_t value) {
    DispatchTableLayout* layout = table();
    if (layout == nullptr)
        return;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots; ++i) {
        std::uint64_t expected = value;
        slotRef(layout, i).compare_exchange_strong(expected, 0);
    }
}

bool LoopPollerDispatchRegistry::anySlotSet() {
    DispatchTableLayout* layout = table();
    if (layout == nullptr)
        return false;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots; ++i) {
        if (slotRef(layout, i).load() != 0)
            return true;
    }
    return false;
}

} // namespace ka::ipc::detail
