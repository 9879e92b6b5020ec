#pragma once

#include "core/types/KaString.h"
#include "ipc/LogRate.h"

#include <string>

namespace ka::ipc::detail {

// The objects this process uses by names its own code chose, by name: its signals and
// queues (those it publishes, serves or consumes, and a server's signals and request
// queues it subscribes to or calls), and the domain tables it maps. What is said of them
// is always said (LogRate::Whose::Own), however many lines another account causes; a
// caller's answer queue that a server answers into, whose name comes from a request or a
// row any account can write, is never among them. So the book is as small as the
// program's objects. A name is counted: it stays while any of its users lives. Safe from
// any thread.
class ShmOwnNames {
public:
    // The name (the layer's) is one of this process's own objects from now on.
    static void note(const KaString& shmName);
    // One user of the name let go of it.
    static void forget(const KaString& shmName);

    // Whose the object of the name is: the layer's name, or the system's (with the
    // process's prefix, as the guard of a mapping names it).
    static LogRate::Whose of(const KaString& shmName);
    static LogRate::Whose ofSystemName(const std::string& systemName);

    ShmOwnNames() = delete;
};

} // namespace ka::ipc::detail
