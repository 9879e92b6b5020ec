#pragma once

#include "core/types/KaString.h"

#include <stdexcept>
#include <string>

namespace ka::ipc::detail {

// Thrown when the pages of a shared object cannot be had because /dev/shm is full: a
// tmpfs gives an object its pages only when they are first touched, so an object whose
// pages were not reserved before its first write would end the process with a bus error
// there. The text names the object and says ENOSPC ("SHM object /dev/shm/... cannot be
// made: no space left on /dev/shm (ENOSPC)"). Nothing of the object is used: the
// operation that needed it fails and is tried again later.
class ShmNoSpace : public std::runtime_error {
public:
    // What could not be done with the object.
    enum class Step {
        Made,      // a fresh object (under a private name, or the process's dispatch table)
        MadeWhole, // a damaged table mended where it is
        Used,      // an existing object, some of whose pages nobody had written yet
    };

    // systemName is the name the system knows ("/ka_sig_..." with any prefix).
    ShmNoSpace(const KaString& systemName, Step step);

    const KaString& systemName() const { return systemName_; }

private:
    KaString systemName_;
};

} // namespace ka::ipc::detail
