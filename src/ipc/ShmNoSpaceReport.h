#pragma once

#include "core/types/KaString.h"

#include <cstddef>
#include <string>

namespace ka::ipc::detail {

// What a process could not make for want of space on /dev/shm (ShmNoSpace), said in its
// log once per object while it cannot be made, however often it is tried (a heartbeat
// tries each second): the line is said again only after the object was made once more.
// The names kept are bounded, so that a /dev/shm kept full cannot make the set grow
// without end; past the bound, nothing more is said.
class ShmNoSpaceReport {
public:
    static constexpr std::size_t kNamesKept = 64;

    // Says the line (warning) unless it was said for the object (the system's name) since
    // it was last made. True when it was said now.
    static bool cannotMake(const KaString& systemName, const std::string& line);
    // The object of the name was made: a later failure is said again. Costs nothing while
    // nothing is kept.
    static void made(const KaString& systemName);
};

} // namespace ka::ipc::detail
