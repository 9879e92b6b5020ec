#include "ipc/LoopPollerDispatchRegistry.h"

#include "core/runtime/KaGuardedMappings.h"
#include "ipc/LogRate.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmDamageCheck.h"
#include "ipc/ShmDamageReport.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmGuardedMapping.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNoSpace.h"
#include "ipc/ShmNoSpaceReport.h"
#include "ipc/ShmPages.h"
#include "ipc/ShmTakeOver.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

struct TableState {
    std::mutex mutex;
    int fd = -1;
    DispatchTableLayout* layout = nullptr;
    KaGuardedMappings::Token guard = 0;
    // The last try to make the table failed (its name held by an object this account may
    // not remove): a wake-up does not try again, each costing system calls; only a
    // task's claim does.
    bool failed = false;
    // What this process put into the slots, for a table made anew after damage.
    std::set<std::uint64_t> claimed;
    std::chrono::steady_clock::time_point sizeCheckAt{};
};

// Kept for the life of the process, as is the descriptor of the object.
TableState& tableState() {
    static auto* state = new TableState;
    return *state;
}

constexpr const char* kTablePrefix = "ka_ipc_dispatch_tbl_v1_";
constexpr std::chrono::milliseconds kStartPurgeBudget{250};
constexpr std::chrono::milliseconds kSizeCheckPause{1000};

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

// What another process (of this account, or root) did to the table, or null: a page gone,
// a header that is not the layout's, or, looked at once a second, a size that is not.
const char* tableDamage(TableState& state) {
    DispatchTableLayout* layout = state.layout;
    const bool headerWhole = __atomic_load_n(&layout->magic, __ATOMIC_RELAXED) == DispatchTableLayout::kMagic &&
                             __atomic_load_n(&layout->version, __ATOMIC_RELAXED) == DispatchTableLayout::kVersion;
    const auto now = std::chrono::steady_clock::now();
    struct stat info {};
    if (now >= state.sizeCheckAt && fstat(state.fd, &info) == 0) {
        state.sizeCheckAt = now + kSizeCheckPause;
        if (static_cast<std::size_t>(info.st_size) < sizeof(DispatchTableLayout))
            KaGuardedMappings::markDamaged(state.guard);
        else if (static_cast<std::size_t>(info.st_size) > sizeof(DispatchTableLayout) &&
                 ftruncate(state.fd, sizeof(DispatchTableLayout)) == 0)
            ShmDamageReport::once(LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())),
                                  ShmDamageCheck::kGrown, LogRate::Whose::Own);
    }
    return ShmDamageCheck::of(state.guard, headerWhole, state.fd, sizeof(DispatchTableLayout));
}

// The table's pages had (ShmPages); false, said once, when /dev/shm has no room for them:
// the process's tasks run without the table meanwhile, and a later claim makes it.
bool reserveTable(int fd, const KaString& name) {
    try {
        ShmPages::reserve(fd, sizeof(DispatchTableLayout), name);
        return true;
    } catch (const ShmNoSpace& full) {
        ShmNoSpaceReport::cannotMake(name,
                                     std::string(full.what()) +
                                         ": this process's tasks run without its dispatch table until it can be made",
                                     LogRate::Whose::Own);
    } catch (const std::exception&) {
    }
    return false;
}

void unmapTable(TableState& state) {
    ShmGuardedMapping::release(state.layout);
    munmap(state.layout, sizeof(DispatchTableLayout));
    state.layout = nullptr;
    state.guard = 0;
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
    return usableLocked_(retryFailed);
}

DispatchTableLayout* LoopPollerDispatchRegistry::usableLocked_(bool retryFailed) {
    TableState& state = tableState();
    if (state.layout != nullptr && !repairedIfDamagedLocked_())
        return state.layout;
    if (state.layout != nullptr)
        return state.layout;
    if (state.failed && !retryFailed)
        return nullptr;
    remakeLocked_();
    return state.layout;
}

bool LoopPollerDispatchRegistry::repairedIfDamagedLocked_() {
    TableState& state = tableState();
    const char* damage = tableDamage(state);
    if (damage == nullptr)
        return false;
    ShmDamageReport::dropped(tableName(static_cast<std::uint32_t>(getpid())), damage, LogRate::Whose::Own);
    unmapTable(state);
    remakeLocked_();
    return true;
}

// Makes (or, after damage, makes again) the table and puts back what this process claimed.
void LoopPollerDispatchRegistry::remakeLocked_() {
    TableState& state = tableState();
    state.layout = makeTable_(state.fd);
    state.failed = state.layout == nullptr;
    if (state.layout == nullptr)
        return;
    state.guard = KaGuardedMappings::find(state.layout);
    state.sizeCheckAt = std::chrono::steady_clock::now() + kSizeCheckPause;
    std::size_t i = 0;
    for (const std::uint64_t value : state.claimed) {
        if (i < DispatchTableLayout::kSlots)
            slotRef(state.layout, i++).store(value);
    }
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
    // A table made again after damage may have lost its pages, and a fresh one had them
    // only once: every page is had before the first write.
    if (!reserveTable(fd, name))
        return nullptr;
    void* address = mmap(nullptr, sizeof(DispatchTableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    // Another process of this account (or root) may shrink the table like any object.
    if (!ShmGuardedMapping::guard(address, sizeof(DispatchTableLayout), fd)) {
        munmap(address, sizeof(DispatchTableLayout));
        return nullptr;
    }
    auto* layout = static_cast<DispatchTableLayout*>(address);
    // A table made again after damage keeps nothing of what it held.
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots; ++i) {
        if (slotRef(layout, i).load() != 0)
            slotRef(layout, i).store(0);
    }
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
        if (!reserveTable(fresh.fd, name))
            throw std::runtime_error("no pages");
        ShmTakeOver::install(fresh, name, {});
        return fresh.fd;
    } catch (...) {
        ShmTakeOver::discard(fresh);
        if (fresh.fd >= 0)
            close(fresh.fd);
        return -1;
    }
}

// The table is used under the state's lock only: a table found damaged is unmapped and
// made again, which must not happen under another thread's access.
bool LoopPollerDispatchRegistry::claimSlot(std::uint64_t value) {
    TableState& state = tableState();
    std::lock_guard lock(state.mutex);
    state.claimed.insert(value);
    DispatchTableLayout* layout = usableLocked_(true);
    if (layout == nullptr)
        return false;
    bool claimed = false;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots && !claimed; ++i)
        claimed = slotRef(layout, i).load() == value;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots && !claimed; ++i) {
        std::uint64_t expected = 0;
        claimed = slotRef(layout, i).compare_exchange_strong(expected, value);
    }
    // A table made again meanwhile holds the claim already; one that could not be made
    // holds nothing.
    if (repairedIfDamagedLocked_())
        return state.layout != nullptr;
    return claimed;
}

void LoopPollerDispatchRegistry::releaseSlots(std::uint64_t value) {
    TableState& state = tableState();
    std::lock_guard lock(state.mutex);
    state.claimed.erase(value);
    DispatchTableLayout* layout = usableLocked_(false);
    if (layout == nullptr)
        return;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots; ++i) {
        std::uint64_t expected = value;
        slotRef(layout, i).compare_exchange_strong(expected, 0);
    }
    repairedIfDamagedLocked_();
}

std::optional<bool> LoopPollerDispatchRegistry::anySlotSet() {
    TableState& state = tableState();
    std::lock_guard lock(state.mutex);
    DispatchTableLayout* layout = usableLocked_(false);
    if (layout == nullptr)
        return std::nullopt;
    bool set = false;
    for (std::size_t i = 0; i < DispatchTableLayout::kSlots && !set; ++i)
        set = slotRef(layout, i).load() != 0;
    // Slots read from a damaged table say nothing; the table made again holds the claims.
    if (repairedIfDamagedLocked_())
        return !state.claimed.empty();
    return set;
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
