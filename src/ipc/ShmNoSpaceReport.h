#pragma once

#include "core/types/KaString.h"
#include "ipc/LogRate.h"

#include <string>

namespace ka::ipc::detail {

// What a process could not make for want of space on /dev/shm (ShmNoSpace), said in its
// log once per object while it cannot be made, however often it is tried (a heartbeat
// tries each second): the line is said again only after the object was made once more.
// The books of what was said are LogRate's, bounded, with room kept for this process's
// own objects: another account's names (a caller's answer queue for each process it
// starts) never keep the line of an object of the process's own from being said, and
// their lines go at LogRate's pace, the first of a minute said and the rest counted.
class ShmNoSpaceReport {
public:
    // Says the line (warning) unless it was said for the object (the system's name) since
    // it was last made. True when it was said now.
    static bool cannotMake(const KaString& systemName, const std::string& line, LogRate::Whose whose);
    // The object of the name was made: a later failure is said again. Costs nothing until
    // a first failure.
    static void made(const KaString& systemName);
};

} // namespace ka::ipc::detail
