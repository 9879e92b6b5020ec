#pragma once

#include "core/types/KaString.h"
#include "ipc/DispatchTableLayout.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ka::ipc::detail {

// This process's dispatch table. It is made fresh (owner-only) by the first use and put
// at its name in one step, so a table left behind by an earlier process with the same pid
// is never trusted, and unlinked at a normal exit; the first use also removes the tables
// of dead processes. A table that another process shrinks or overwrites is made again,
// with this process's claims, at its next use.
class LoopPollerDispatchRegistry {
public:
    // The mapped table, or null when it cannot be made. A failure is remembered: only
    // claimSlot tries again.
    static DispatchTableLayout* table();

    // "/ka_ipc_dispatch_tbl_v1_" + pid.
    static KaString tableName(std::uint32_t pid);

    // Sets the first free slot to the value unless a slot already holds it; false when
    // there is no table or no free slot. Tries again to make a table that could not be.
    static bool claimSlot(std::uint64_t value);
    // Clears every slot holding the value.
    static void releaseSlots(std::uint64_t value);
    // Whether any slot is non-zero; nothing when there is no table.
    static std::optional<bool> anySlotSet();

    // Unlinks the tables of this user whose pid names no process, looking at every
    // /dev/shm entry it reaches within the budget. Returns how many went.
    static std::size_t purgeDeadTables(std::chrono::milliseconds budget) noexcept;

private:
    static DispatchTableLayout* table_(bool retryFailed);
    // Under the state's lock: the table, made (again) when there is none or it was found
    // damaged, with this process's claims put back.
    static DispatchTableLayout* usableLocked_(bool retryFailed);
    // Under the state's lock: a damaged table is reported once, unmapped and made again;
    // true when that happened.
    static bool repairedIfDamagedLocked_();
    static void remakeLocked_();
    // Makes and maps the table, opening its object first unless fd holds it already.
    static DispatchTableLayout* makeTable_(int& fd);
    // A fresh table object at the name (the system's), its descriptor, or -1.
    static int makeFreshTable_(const KaString& name);
};

} // namespace ka::ipc::detail
