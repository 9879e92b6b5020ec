#pragma once

#include "core/types/KaString.h"

#include <stdexcept>
#include <sys/types.h>

namespace ka::ipc::detail {

// Thrown when a name this process uses holds something that is no shared-memory object (a
// folder, a FIFO, a socket, a link or a device, which another account may put there) and
// this process does not take the name over: it names the object, what it is and whose.
class ShmNotAnObject : public std::runtime_error {
public:
    // systemName is the name the system knows; mode and owner are the entry's status.
    ShmNotAnObject(const KaString& systemName, mode_t mode, uid_t owner);

    const KaString& systemName() const { return systemName_; }
    // The entry's type bits (S_IFMT of its mode).
    mode_t type() const { return type_; }
    uid_t owner() const { return owner_; }

private:
    KaString systemName_;
    mode_t type_;
    uid_t owner_;
};

} // namespace ka::ipc::detail
