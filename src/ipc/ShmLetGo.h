#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmObjectFile.h"

#include <sys/stat.h>

namespace ka::ipc::detail {

// What becomes of an object this process lets go of: one whose name it gives to a new
// object (made anew after damage, taken over, replaced for another run's mode) or
// removes. Its pages stay for as long as anything holds it: a hard link another account
// put in a folder of its own, a mapping, a descriptor. On a tmpfs they are its owner's,
// whoever holds them, so a loop of links and rewrites would keep every object made anew
// alive at its owner's cost. So an object of this account that was the name's own is
// emptied before the name goes: cut to nothing and closed to every other account.
// Whoever still maps it meets the mapping guard at its next access and opens the name
// anew; a descriptor opened before reads nothing. The name's own object is one that has
// no other name, or the object this process made or took at the name (noted below, as
// it had that name alone then); the object of another name that was linked here (a
// table, another queue, whoever's) is never touched.
class ShmLetGo {
public:
    // Notes the object behind the descriptor as the one this process holds at the name
    // (the system's), when it has that name alone.
    static void held(const KaString& systemName, int fd);

    // True when the object is the one noted at the name: this process's own there,
    // whatever names another account gave it since.
    static bool isHeld(const KaString& systemName, const struct stat& object);

    // Empties what the name held, now the entry of the folder (/dev/shm, open) under
    // another name, when it is the name's own object of this account. Never follows a
    // link, never waits.
    static void empty(int folder, const char* entry, const KaString& systemName);

    // As empty, for the object the name holds now when it is `object` (before this
    // process removes the name).
    static void emptyAt(const KaString& systemName, const ShmObjectFile& object);
};

} // namespace ka::ipc::detail
