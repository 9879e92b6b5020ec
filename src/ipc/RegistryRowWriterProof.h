#pragma once

#include "ipc/ShmObjectFile.h"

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
// table, a row of this process's key held by another): each pid is looked at once per
// proof, and at most kLookups pids, as each look reads the process's list of mappings.
class RegistryRowWriterProof {
public:
    static constexpr int kLookups = 64;

    explicit RegistryRowWriterProof(const ShmObjectFile& table) : table_(table) {}

    // True when the process provably does not map the table.
    bool notAWriter(std::uint32_t pid);

private:
    ShmObjectFile table_;
    std::map<std::uint32_t, bool> answers_;
};

} // namespace ka::ipc::detail
