// The process hooks of the three registry tables: their per-domain heartbeats, and for
// the applications table the exit clean-up. The heartbeats share one shape: open the
// table, try its lock (a busy table skips the run; RobustMutex breaks a hostile holder
// once it has held the lock past its bound), restore a cleared row-format marker,
// purge, drop what was written in this process's name but not by it, then refresh what
// this process owns.

#include "ipc/AppsTableProcessHooks.h"
#include "ipc/RegistryTableProcessHooks.h"
#include "ipc/SubscribersTableProcessHooks.h"

#include "ipc/LogRate.h"
#include "ipc/LoopPoller.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmOwnObjectWatch.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace ka::ipc::detail {

namespace {

// One book per hook kind. Never destroyed: heartbeats may run until the very end of the
// process, and the exit hook uses the applications book after static destructors ran.
template <typename Hooks>
HeartbeatBook& bookOf() {
    static auto* book = new HeartbeatBook;
    return *book;
}

// Runs `refresh(table, now)` under the table's lock, unless the table is missing. The lock
// is waited for like any other operation's (a holder that keeps it past its bound is
// broken): a beat that only tried it would skip every beat while another account holds it,
// and the process's rows would go stale.
// False when the table turned out damaged: what the refresh did counts for nothing, and
// the table is opened anew at its next use. The beat is also when the table's size is
// compared with its layout's.
template <typename Mapping, typename Refresh>
bool beatLocked(const std::shared_ptr<Mapping>& mapping, Refresh refresh) {
    if (!mapping)
        return false;
    mapping->checkSize();
    {
        auto& table = *mapping->layout();
        RobustMutex::Guard guard(&table.header.mutex);
        if (!guard.locked())
            return true;
        const std::uint64_t now = nowMs();
        if (table.header.marker != kRowFormatMarker)
            table.header.marker = kRowFormatMarker;
        refresh(table, now);
    }
    return !mapping->damagedAfterUse();
}

std::uint32_t self() {
    return static_cast<std::uint32_t>(getpid());
}

} // namespace

// ---- Registry ------------------------------------------------------------------------

std::mutex& RegistryTable::ProcessHooks::mtx_() {
    return book_().mtx();
}

std::map<KaString, HeartbeatBook::AliveFlag>& RegistryTable::ProcessHooks::heartbeats_() {
    return book_().heartbeats();
}

HeartbeatBook& RegistryTable::ProcessHooks::book_() {
    return bookOf<RegistryTable::ProcessHooks>();
}

void RegistryTable::ProcessHooks::ensureHeartbeat(const KaString& domain) {
    book_().ensure(domain, &heartbeat);
}

void RegistryTable::ProcessHooks::heartbeat(const KaString& domain) {
    // The counts of lines held back say themselves within a second of their minute, also
    // when nothing more comes.
    LogRate::process().flush();
    // First, and whatever the table's state: the objects this process serves.
    ShmOwnObjectWatch::lookAt(domain);
    bool refreshed = false;
    const auto mapping = openOrCreate_(domain);
    const bool whole = beatLocked(mapping, [&](RegistryTableLayout& table, std::uint64_t now) {
        cleanupStale_locked_(&table, now);
        dropRowsForgedInOwnName_locked_(table);
        refreshed = restoreOwnRows_locked_(table, mapping->file(), domain);
    });
    if (whole && refreshed)
        notifyRegistryChangedBestEffort_(domain);
}

// ---- Subscribers ---------------------------------------------------------------------

std::mutex& SubscribersRegistryTable::ProcessHooks::mtx_() {
    return book_().mtx();
}

std::map<KaString, HeartbeatBook::AliveFlag>& SubscribersRegistryTable::ProcessHooks::heartbeats_() {
    return book_().heartbeats();
}

HeartbeatBook& SubscribersRegistryTable::ProcessHooks::book_() {
    return bookOf<SubscribersRegistryTable::ProcessHooks>();
}

void SubscribersRegistryTable::ProcessHooks::ensureHeartbeat(const KaString& domain) {
    book_().ensure(domain, &heartbeat);
}

void SubscribersRegistryTable::ProcessHooks::heartbeat(const KaString& domain) {
    // As the registry's: a process that only subscribes has no registry heartbeat.
    LogRate::process().flush();
    bool restored = false;
    const auto mapping = openOrCreate_(domain);
    beatLocked(mapping, [&](SubscribersTableLayout& table, std::uint64_t now) {
        cleanupStale_locked_(&table, now);
        dropRowsForgedInOwnName_locked_(table);
        const std::uint32_t count = rowsInUse(table);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (table.rows[i].pid == self())
                table.rows[i].lastSeenMs = now;
        }
        restored = restoreOwnRows_locked_(table, mapping->file(), domain, now);
    });
    // While its rows were missing (the table emptied or made anew) no publisher knew to
    // wake this process: a request or value may be waiting unseen, so it looks once now.
    if (restored)
        LoopPoller::IpcWakeup::notifyPid(self());
}

// ---- Applications --------------------------------------------------------------------

std::mutex& AppsRegistryTable::ProcessHooks::mtx_() {
    return book_().mtx();
}

std::map<KaString, HeartbeatBook::AliveFlag>& AppsRegistryTable::ProcessHooks::heartbeats_() {
    return book_().heartbeats();
}

HeartbeatBook& AppsRegistryTable::ProcessHooks::book_() {
    return bookOf<AppsRegistryTable::ProcessHooks>();
}

std::set<KaString>& AppsRegistryTable::ProcessHooks::domains_() {
    static auto* domains = new std::set<KaString>;
    return *domains;
}

void AppsRegistryTable::ProcessHooks::ensureInstalled_() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&AppsRegistryTable::ProcessHooks::onExit_); });
}

void AppsRegistryTable::ProcessHooks::onRegisterDomain(const KaString& domain) {
    ensureInstalled_();
    {
        std::lock_guard lock(mtx_());
        domains_().insert(domain);
    }
    book_().ensure(domain, &heartbeat);
}

void AppsRegistryTable::ProcessHooks::heartbeat(const KaString& domain) {
    const auto mapping = openOrCreate_();
    beatLocked(mapping, [&](AppsTableLayout& table, std::uint64_t now) {
        cleanupStale_locked_(&table, now);
        upsertDomain_locked_(&table, mapping->file(), domain, self(), now);
    });
}

void AppsRegistryTable::ProcessHooks::onExit_() {
    cleanup_();
}

void AppsRegistryTable::ProcessHooks::cleanup_() {
    try {
        std::vector<KaString> domains;
        {
            std::lock_guard lock(mtx_());
            domains.assign(domains_().begin(), domains_().end());
        }
        for (const KaString& domain : domains) {
            const auto mapping = openOrCreate_();
            if (!mapping)
                continue;
            AppsTableLayout& table = *mapping->layout();
            // A peer's brief hold is waited out, and no longer one (RobustMutex).
            std::optional<RobustMutex::Guard> guard;
            guard.emplace(&table.header.mutex);
            if (!guard->locked())
                continue;
            const std::uint64_t now = nowMs();
            cleanupStale_locked_(&table, now);
            leaveDomain_locked_(table, domain, self(), now);
            guard.reset();
            mapping->damagedAfterUse();
        }
    } catch (...) {
    }
    book_().stopAll();
}

// Takes the pid's slot out of the domain's row; a row left without slots goes, one that
// remains gets a fresh time.
void AppsRegistryTable::ProcessHooks::leaveDomain_locked_(AppsTableLayout& table, const KaString& domain,
                                                          std::uint32_t pid, std::uint64_t now) {
    const std::uint64_t key = domainKey(domain);
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        AppLayout& row = table.rows[i];
        if (row.key != key)
            continue;
        std::uint32_t slots = row.pidCount < AppLayout::kPidSlots ? row.pidCount : AppLayout::kPidSlots;
        for (std::uint32_t k = 0; k < slots; ++k) {
            if (row.pids[k] != pid)
                continue;
            row.pids[k] = row.pids[slots - 1];
            row.pidLastSeenMs[k] = row.pidLastSeenMs[slots - 1];
            row.pidCount = --slots;
            break;
        }
        if (slots == 0)
            removeRow(table, i, count);
        else
            row.lastSeenMs = now;
        return;
    }
}

} // namespace ka::ipc::detail
