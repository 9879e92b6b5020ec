#include "ipc/LoopPollerDispatchRegistry.h"

#include "ipc/RegistryUtil.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmTakeOver.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

struct TableState {
    std::mutex mutex;
    int fd = -1;
    DispatchTableLayout* layout = nullptr;
    // The last try to make the table failed (its name held by an object this account may
    // not remove): a wake-up does not try again, each costing system calls; only a
    // task's claim does.
    bool failed = false;
};

// Kept for the life of the process, as is the descriptor of the object.
TableState& tableState() {
    static auto* state = new TableState;
    return *state;
}

constexpr const char* kTablePrefix = "ka_ipc_dispatch_tbl_v1_";
constexpr std::chrono::milliseconds kStartPurgeBudget{250};

// The pid of the process that made the table; a forked child inherits the exit hook but
// not the table.
std::atomic<std::uint32_t> s_tableOwner{0};

void unlinkOwnTable() {
    const auto self = static_cast<std::uint32_t>(getpid());
    if (s_tableOwner.load() == self)
        shm_unlink(ShmNamePrefix::systemName(LoopPollerDispatchRegistry::tableName(self)).c_str());
}

// The pid a table's /dev/shm entry names, or 0. Only the tables of this process's
// name prefix are looked at: the others belong to another set of peers.
std::uint32_t tablePid(const char* entry) {
    const KaString& namePrefix = ShmNamePrefix::current();
    if (std::strncmp(entry, namePrefix.c_str(), namePrefix.size()) != 0)
        return 0;
    entry += namePrefix.size();
    const std::size_t prefixLength = std::strlen(kTablePrefix);
    if (std::strncmp(entry, kTablePrefix, prefixLength) != 0)
        return 0;
    const char* digits = entry + prefixLength;
    if (*digits == '\0' || std::strlen(digits) > 10)
        return 0;
    std::uint64_t pid = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        pid = pid * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return pid <= 0xffffffffULL ? static_cast<std::uint32_t>(pid) : 0;
}

// Only a table whose pid is gone, of this user (or of any account, for root, which serves
// them all); a live process's table is its own. The name is the system's.
bool isDeadTable(const KaString& name, std::uint32_t pid) {
    if (pid == 0 || pidStateBestEffort_(pid) != 1)
        return false;
    const int fd = ShmEntry::open(name, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool ours = fstat(fd, &info) == 0 && ShmEntry::isObject(info) && ShmAccess::mayRemove(info.st_uid);
    close(fd);
    return ours;
}

std::atomic_ref<std::uint64_t> slotRef(DispatchTableLayout* table, std::size_t index) {
    return std::atomic_ref<std::uint64_t>(table->slots[index]);
}

} // namespace

KaString LoopPollerDispatchRegistry::tableName(std::uint32_t pid) {
    return KaString("/ka_ipc_dispatch_tbl_v1_") + KaString::number(pid);
}

DispatchTableLayout* LoopPollerDispatchRegistry::table() {
    return table_(false);
}

DispatchTableLayout* LoopPollerDispatchRegistry::table_(bool retryFailed) {
    TableState& state = tableState();
    std::lock_guard lock(state.mutex);
    if (state.layout != nullptr)
        return state.layout;
    if (state.failed && !retryFailed)
        return nullptr;
    state.layout = makeTable_(state.fd);
    state.failed = state.layout == nullptr;
    return state.layout;
}

DispatchTableLayout* LoopPollerDispatchRegistry::makeTable_(int& fd) {
    const KaString name = ShmNamePrefix::systemName(tableName(static_cast<std::uint32_t>(getpid())));
    if (fd < 0) {
        fd = makeFreshTable_(name);
        if (fd < 0)
            return nullptr;
        if (s_tableOwner.exchange(static_cast<std::uint32_t>(getpid())) == 0)
            std::atexit(&unlinkOwnTable);
        purgeDeadTables(kStartPurgeBudget);
    }
    if (ftruncate(fd, sizeof(DispatchTableLayout)) != 0)
        return nullptr;
    void* address = mmap(nullptr, sizeof(DispatchTableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    auto* layout = static_cast<DispatchTableLayout*>(address);
    layout->magic = DispatchTableLayout::kMagic;
    layout->version = DispatchTableLayout::kVersion;
    return layout;
}

// Made whole under a private name, then put at the name in one step over whatever it
// holds (an earlier process's table of the same pid, or what another account put there,
// which root removes); another account's entry stays for a normal account: -1 then.
int LoopPollerDispatchRegistry::makeFreshTable_(const KaString& name) {
    ShmTakeOver::Fresh fresh;
    try {
        fresh = ShmTakeOver::makePrivate(name, 0600);
        if (ftruncate(fresh.fd, sizeof(DispatchTableLayout)) != 0)
            throw std::runtime_error("ftruncate(shm) failed");
        ShmTakeOver::install(fresh, name, {});
        return fresh.fd;
    } catch (...) {
        ShmTakeOver::discard(fresh);
        if (fresh.fd >= 0)
            close(fresh.fd);
        return -1;
    }
}

bool LoopPollerDispatchRegistry::claimSlot(std::uint64_t value) {
    DispatchTableLayout* layout = table_(true);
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

std::optional<bool> LoopPollerDispatchRegistry::anySlotSet() {
    DispatchTableLayout* layout = table();
    if (layout == nullptr)
        return std::nullopt;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots; ++i) {
        if (slotRef(layout, i).load() != 0)
            return true;
    }
    return false;
}

std::size_t LoopPollerDispatchRegistry::purgeDeadTables(std::chrono::milliseconds budget) noexcept {
    std::size_t removed = 0;
    try {
        DIR* directory = opendir("/dev/shm");
        if (directory == nullptr)
            return 0;
        const auto deadline = std::chrono::steady_clock::now() + budget;
        while (const dirent* entry = readdir(directory)) {
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            const std::uint32_t pid = tablePid(entry->d_name);
            if (pid == 0)
                continue;
            const KaString name = KaString("/") + entry->d_name;
            if (isDeadTable(name, pid) && shm_unlink(name.c_str()) == 0)
                ++removed;
        }
        closedir(directory);
    } catch (...) {
    }
    return removed;
}

} // namespace ka::ipc::detail
