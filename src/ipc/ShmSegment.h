#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmRole.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/stat.h>

namespace ka::ipc::detail {

// Creating or attaching to one named POSIX shared-memory object of a fixed layout.
//
// The creator is whoever wins O_CREAT|O_EXCL. It holds an exclusive lock on the object
// from before sizing until its header is written, so an attacher never sees a half-made
// object: it waits (bounded) for the full size, refuses an object smaller than the
// layout, waits briefly for the magic of a creator that does not take the lock, and then
// prepares the object under the same lock. An object whose header is still blank at that
// point was abandoned by its creator and is initialised by exactly one attacher; one left
// at size 0 by a creator that died before sizing it (its lock free) is sized and
// initialised by the next process that takes the lock.
//
// Every open is outside input (ShmEntry): it never blocks, follows no link and takes only
// a regular file. The role decides the creation mode and whose objects are taken
// (ShmAccess): another account's object where it may not be used throws ShmForeignObject,
// and anything else under the name (a folder, a FIFO, a socket, a link, a device) throws
// ShmNotAnObject, each naming the object and its owner. A root process takes such a name
// over instead: it makes its object whole under a private name and puts it at the name
// in one step (ShmTakeOver), so no other account's loop can win the name in a gap.
class ShmSegment {
public:
    static constexpr std::chrono::milliseconds kAttachWait{2000};
    static constexpr std::chrono::milliseconds kMagicWait{200};

    // Runs under the object's exclusive lock: `created` is true for a fresh, zero-filled
    // object of this process. May throw; the mapping is then released.
    using Prepare = std::function<void(void* address, bool created)>;

    // The magic and version the layout starts with.
    struct Identity {
        std::uint32_t magic;
        std::uint32_t version;
    };

    // Returns the object mapped read-write, `size` bytes, and when `file` is given notes
    // which object that is. Throws std::runtime_error. The name is the layer's own; the
    // system's carries this process's ShmNamePrefix.
    static void* openOrCreate(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                              ShmObjectFile* file = nullptr, ShmRole role = ShmRole::Own);

    // As openOrCreate, but only an object that exists is taken: null when the name holds
    // none. Nothing is made, and no name is taken over: the object is another process's
    // (ShmRole::Peer), which only that process makes.
    static void* openExisting(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                              ShmObjectFile* file);

    static void unmap(void* address, std::size_t size);

private:
    // An existing object opened for attaching (fd, or -1 when the name holds none any
    // more), or the verdict that this root process takes the name over.
    struct Opened {
        int fd = -1;
        bool takeOver = false;
    };

    // These take the system's name of the object.
    static void* create_(const KaString& name, int fd, std::size_t size, Identity identity, const Prepare& prepare,
                         ShmRole role);
    // Null when the name holds no object (any more), or when a take-over found that a
    // process this one may trust made the object meanwhile (the caller attaches again).
    static void* attach_(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                         ShmObjectFile* file, ShmRole role);
    // Makes the object under a private name and puts it at the name in one step, whatever
    // the name holds (ShmTakeOver); null as for attach_.
    static void* takeOver_(const KaString& name, std::size_t size, const Prepare& prepare, ShmObjectFile* file,
                           ShmRole role);
    static void* takeOverCreation_(int fd, std::size_t size, const Prepare& prepare, ShmRole role);
    // Opens the existing object read-write, never blocking, and decides whether it is
    // taken. Throws for an object that may not or cannot be used, naming it and its owner.
    static Opened openForAttach_(const KaString& name, ShmRole role, ShmObjectFile* file);
    // The open failed with error: the name holds nothing any more, an object closed to
    // this account, something that is no object, or an object that cannot be opened.
    static Opened openFailed_(const KaString& name, ShmRole role, int error);
    // The name holds something that is no shared-memory object (info is its status).
    static Opened notAnObject_(const KaString& name, const struct stat& info, ShmRole role);
    static void* mapAndPrepare_(int fd, std::size_t size, const Prepare& prepare, bool created);
    // True when the object was left unsized by a dead creator; this process then holds
    // its lock and makes it.
    static bool waitForSize_(const KaString& name, int fd, std::size_t size, Identity identity, ShmRole role);
    static void waitForMagic_(const void* address);
    static void lockExclusive_(int fd);
};

} // namespace ka::ipc::detail
