#pragma once

#include "core/types/KaString.h"

#include <cstddef>
#include <cstdint>

namespace ka::ipc::detail {

// What the registry tables' readers met that another account wrote and the layer bounds
// without a word otherwise: rows dated ahead of every writer's clock (dropped), and a
// count past the table's rows (read as full). Said once per table and kind in the
// process's log, with the table's name and whose processes the rows named. A table is
// known by where this process maps it: the rules that meet such rows see only the rows.
class ShmTableRowReport {
public:
    // Where this process maps the table of that name (the layer's), for as long as it does.
    static void noteTable(const void* table, const KaString& name);
    static void forgetTable(const void* table);

    // The table's header says it holds `count` rows, past its `capacity`.
    static void countPastCapacity(const void* table, std::uint32_t count, std::uint32_t capacity);

    // Rows dated ahead were dropped; `pids` (up to `size` of them) are the processes they named.
    static void rowsDatedAhead(const void* table, const std::uint32_t* pids, std::size_t size);

    // How the log names the accounts of the processes: "bob (uid 61003)"; a process that is
    // gone or cannot be looked at is named by its number.
    static KaString accountsOf(const std::uint32_t* pids, std::size_t size);
};

} // namespace ka::ipc::detail
