#pragma once

#include "core/runtime/KaGuardedMappings.h"
#include "core/types/KaString.h"
#include "ipc/LogRate.h"
#include "ipc/RegistryTableHeader.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmDamageCheck.h"
#include "ipc/ShmDamageReport.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmOwnNames.h"
#include "ipc/ShmSegment.h"
#include "ipc/ShmTableRowReport.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace ka::ipc::detail {

// A process's mapping of one registry table; the last holder unmaps it. Tables are never
// unlinked or truncated by this system; another account may do either, which the users of
// a table meet as damage (damage(), RegistryTableCache).
template <typename TableLayout>
class RegistryTableMapping {
public:
    ~RegistryTableMapping() {
        ShmTableRowReport::forgetTable(layout_);
        ShmOwnNames::forget(name_);
        ShmSegment::unmap(layout_, sizeof(TableLayout));
    }
    RegistryTableMapping(const RegistryTableMapping&) = delete;
    RegistryTableMapping& operator=(const RegistryTableMapping&) = delete;

    // Maps the table, creating it when absent. Every account of the domain writes it, so
    // it is made so and taken whoever made it. A table of another magic or version, or
    // short, is made whole (ShmSegment); one without the row-format marker loses its
    // rows. Empty on any failure, whose text (naming the object and its owner) goes to
    // `failure` when given.
    static std::shared_ptr<RegistryTableMapping> open(const KaString& name, std::string* failure = nullptr) {
        try {
            ShmObjectFile file;
            void* address = ShmSegment::openOrCreate(
                name, sizeof(TableLayout), {TableLayout::kMagic, TableLayout::kVersion},
                [](void* mapped, bool created) { prepare_(*static_cast<TableLayout*>(mapped), created); }, &file,
                ShmRole::Directory);
            return std::shared_ptr<RegistryTableMapping>(
                new RegistryTableMapping(name, static_cast<TableLayout*>(address), file));
        } catch (const std::exception& error) {
            if (failure != nullptr)
                *failure = error.what();
            return {};
        } catch (...) {
            return {};
        }
    }

    TableLayout* layout() const { return layout_; }
    const KaString& name() const { return name_; }
    // The table mapped, which its name may no longer hold.
    const ShmObjectFile& file() const { return file_; }

    // What another process did to the table since it was mapped (ShmDamageCheck); null
    // while it is whole. A cleared row-format marker is no damage: heartbeats restore it.
    // A table another process made anew under its name (the size check saw another object
    // there) is dropped as well: rows written into the one mapped would reach nobody.
    const char* damage() const {
        if (replaced_.load(std::memory_order_relaxed))
            return ShmDamageCheck::kReplaced;
        const RegistryTableHeader& header = layout_->header;
        const bool headerWhole = __atomic_load_n(&header.magic, __ATOMIC_RELAXED) == TableLayout::kMagic &&
                                 __atomic_load_n(&header.version, __ATOMIC_RELAXED) == TableLayout::kVersion;
        return ShmDamageCheck::of(guard_, headerWhole, name_, file_, sizeof(TableLayout));
    }

    // After an operation on the table: true when it turned out damaged, which is then
    // reported once; what the operation read or wrote counts for nothing. The cache opens
    // the table anew at its next use.
    bool damagedAfterUse() const {
        const char* found = damage();
        if (found == nullptr)
            return false;
        ShmDamageReport::dropped(name_, found, LogRate::Whose::Own);
        return true;
    }

    // Compares the table's size under its name with the layout's: a system call, for the
    // heartbeats. True, and remembered (damage()), when the name holds another table now.
    bool checkSize() const {
        const bool replaced = ShmDamageCheck::checkSize(name_, file_, sizeof(TableLayout), guard_);
        if (replaced)
            replaced_.store(true, std::memory_order_relaxed);
        return replaced;
    }

    // True, and remembered, when this process last purged the table (through this
    // mapping) at least intervalMs ago or never: keeps the liveness test of every row,
    // one system call each, off the paths that run on every publish.
    bool purgeDue(std::uint64_t now, std::uint64_t intervalMs) {
        std::uint64_t last = lastPurgeMs_.load(std::memory_order_relaxed);
        if (last != 0 && now >= last && now - last < intervalMs)
            return false;
        return lastPurgeMs_.compare_exchange_strong(last, now == 0 ? 1 : now, std::memory_order_relaxed);
    }

private:
    RegistryTableMapping(const KaString& name, TableLayout* layout, const ShmObjectFile& file)
        : name_(name), layout_(layout), file_(file), guard_(KaGuardedMappings::find(layout)) {
        ShmTableRowReport::noteTable(layout_, name_);
        // A table the process uses: what is said of it (its lock among it) is always said.
        ShmOwnNames::note(name_);
    }

    // The segment checks the magic and version and writes them after a creation; a
    // created table reads as zeros past them already. A table without the row-format
    // marker loses its rows, without its lock: whoever does it writes the same.
    static void prepare_(TableLayout& table, bool created) {
        RegistryTableHeader& header = table.header;
        if (created) {
            RobustMutex::initialise(&header.mutex);
            header.marker = kRowFormatMarker;
            return;
        }
        if (header.marker != kRowFormatMarker) {
            std::memset(static_cast<void*>(table.rows), 0, sizeof(table.rows));
            header.count = 0;
            header.marker = kRowFormatMarker;
        }
    }

    KaString name_;
    TableLayout* layout_;
    ShmObjectFile file_;
    KaGuardedMappings::Token guard_;
    mutable std::atomic<bool> replaced_{false};
    std::atomic<std::uint64_t> lastPurgeMs_{0};
};

// The rows in use, bounded by the capacity. A count past it is another account's, and
// said once (ShmTableRowReport).
template <typename TableLayout>
std::uint32_t rowsInUse(const TableLayout& table) {
    const std::uint32_t count = table.header.count;
    if (count <= TableLayout::kRows)
        return count;
    ShmTableRowReport::countPastCapacity(&table, count, TableLayout::kRows);
    return TableLayout::kRows;
}

// Whether a row is dated ahead of every writer's clock (an application row: one of its
// slots), and which process it names then: no writer of the layer wrote it.
template <typename Row>
bool datedAhead(const Row& row, std::uint64_t now, std::uint32_t& pid) {
    if constexpr (requires { row.pidLastSeenMs; }) {
        const std::uint32_t slots = row.pidCount < Row::kPidSlots ? row.pidCount : Row::kPidSlots;
        for (std::uint32_t k = 0; k < slots; ++k) {
            if (timeFromTheFuture(row.pidLastSeenMs[k], now)) {
                pid = row.pids[k];
                return true;
            }
        }
        return false;
    } else if constexpr (requires { row.ownerPid; }) {
        pid = row.ownerPid;
        return timeFromTheFuture(row.lastSeenMs, now);
    } else {
        pid = row.pid;
        return timeFromTheFuture(row.lastSeenMs, now);
    }
}

// Removes every stale row: a stale row is overwritten by the last row and its index is
// examined again. Never looks past the row capacity, whatever the stored count says. Rows
// dated ahead that go are said once (ShmTableRowReport), with whose processes they named.
template <typename TableLayout, typename StaleTest>
void purgeRows(TableLayout& table, StaleTest isStale) {
    RegistryTableHeader& header = table.header;
    std::uint32_t count = rowsInUse(table);
    const std::uint64_t now = nowMs();
    constexpr std::size_t kNamed = 8;
    std::uint32_t aheadPids[kNamed];
    std::size_t ahead = 0;
    const auto noteAhead = [&](std::uint32_t pid) {
        for (std::size_t k = 0; k < ahead; ++k)
            if (aheadPids[k] == pid)
                return;
        if (ahead < kNamed)
            aheadPids[ahead++] = pid;
    };
    std::uint32_t i = 0;
    while (i < count) {
        std::uint32_t pid = 0;
        const bool wasAhead = datedAhead(table.rows[i], now, pid);
        if (!isStale(table.rows[i])) {
            // A row that stays may have lost its slots dated ahead (an application row).
            std::uint32_t stays = 0;
            if (wasAhead && !datedAhead(table.rows[i], now, stays))
                noteAhead(pid);
            ++i;
            continue;
        }
        if (wasAhead)
            noteAhead(pid);
        if (i != count - 1)
            std::memcpy(static_cast<void*>(&table.rows[i]), &table.rows[count - 1], sizeof(table.rows[i]));
        --count;
    }
    header.count = count;
    if (ahead > 0)
        ShmTableRowReport::rowsDatedAhead(&table, aheadPids, ahead);
}

// Removes row `index` of `count` in use by moving the last row into the hole.
template <typename TableLayout>
void removeRow(TableLayout& table, std::uint32_t index, std::uint32_t count) {
    if (index != count - 1)
        std::memcpy(static_cast<void*>(&table.rows[index]), &table.rows[count - 1], sizeof(table.rows[index]));
    table.header.count = count - 1;
}

// A row silent this long (three missed heartbeats) gives way to a process that needs room
// in a full table: its owner is held up, or gone without its pid being free yet, or the
// row was written in another's name; a living owner writes it back at its next heartbeat.
inline constexpr std::uint64_t kEvictableSilenceMs = 3000;

// Makes room in a full table for a row that a process needs: removes the first row that
// `notGenuine` says no process of the layer wrote, else the row silent longest past
// kEvictableSilenceMs (by `lastSeen`). False when every row is fresh and may be genuine:
// the table stays full.
template <typename TableLayout, typename NotGenuine, typename LastSeen>
bool evictOneRow(TableLayout& table, std::uint64_t now, NotGenuine notGenuine, LastSeen lastSeen) {
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (notGenuine(table.rows[i])) {
            removeRow(table, i, count);
            return true;
        }
    }
    std::uint32_t oldest = count;
    std::uint64_t oldestSeen = now;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t seen = lastSeen(table.rows[i]);
        if (seen <= now && now - seen > kEvictableSilenceMs && (oldest == count || seen < oldestSeen)) {
            oldest = i;
            oldestSeen = seen;
        }
    }
    if (oldest == count)
        return false;
    removeRow(table, oldest, count);
    return true;
}

// Whether a row in use holds the key.
template <typename TableLayout>
bool holdsKey(const TableLayout& table, std::uint64_t key) {
    const std::uint32_t count = rowsInUse(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (table.rows[i].key == key)
            return true;
    }
    return false;
}

} // namespace ka::ipc::detail
