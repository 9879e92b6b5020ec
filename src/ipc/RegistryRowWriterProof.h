#pragma once

#include "ipc/ShmObjectFile.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace ka::ipc::detail {

// Which processes a table's rows may truly name as their writers. A row names its writer
// by pid, and any account can write any pid into a row: the pid of a live process that
// never wrote it (the system's first process, say) keeps such a row from going stale. But
// every process of the layer that writes a table's rows maps that table for as long as it
// lives (ShmMappedBy): a row naming a process that does not map the table is not its. A
// root process can look at every process; another can look at its own account's only, and
// takes the others' rows as they are. Used where a row stands in a process's way (a full
// table, a row of this process's key held by another), under the table's lock: each pid
// is looked at once per proof, and the looks (each reads a process's list of mappings)
// stop at kLookups pids or kLookupBudget (past the first, which is always made), well
// inside the lock's bound (RobustMutex::kHostileHold); a pid not looked at counts as a
// writer.
class RegistryRowWriterProof {
public:
    static constexpr int kLookups = 64;
    static constexpr std::chrono::milliseconds kLookupBudget{10};

    explicit RegistryRowWriterProof(const ShmObjectFile& table)
        : table_(table), deadline_(std::chrono::steady_clock::now() + kLookupBudget) {}

    // True when the process provably does not map the table.
    bool notAWriter(std::uint32_t pid);

private:
    ShmObjectFile table_;
    std::chrono::steady_clock::time_point deadline_;
    std::map<std::uint32_t, bool> answers_;
};

} // namespace ka::ipc::detail
