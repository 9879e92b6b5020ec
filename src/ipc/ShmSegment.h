#pragma once

#include "core/types/KaString.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmRole.h"
#include "ipc/ShmTakeOver.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace ka::ipc::detail {

// Creating or attaching to one named POSIX shared-memory object of a fixed layout.
//
// An object is whole from the moment it has its name: it is made whole under a private
// name ("<name>~<16 hex>", ShmTakeOver) and put at its name in one step, by a rename that
// replaces nothing; of several processes making one name, one wins and the others use its
// object. So no open waits for a creator, and no open, attach or preparation takes a file
// lock (flock, fcntl) that another account could hold on a name every account can open.
//
// An object found at its name is outside input. One whose magic, version and size are
// those of another of the layer's layouts (ShmKnownLayouts), or of another type, is
// another program's use of the name: the open is refused (ShmOtherLayout for a type) and
// the object left alone, as long as that can be believed: nobody but its owner and root
// could write it, or a process of its owner maps it now (ShmMappedBy). Otherwise, and for
// anything else that is not whole (blank, short, garbled), it is damage, made whole by
// whoever may: a process that may remove it (root, or its owner) replaces it in one step
// with a whole one; any process makes a domain's table of another account whole in place
// (ShmInPlaceRepair), the tables and change signal having one layout only; any other open
// fails, naming the object and what is wrong with it.
//
// Every open is outside input (ShmEntry): it never blocks, follows no link and takes only
// a regular file. The role decides the creation mode and whose objects are taken
// (ShmAccess): another account's object where it may not be used throws ShmForeignObject,
// and anything else under the name (a folder, a FIFO, a socket, a link, a device) throws
// ShmNotAnObject, each naming the object and its owner. A root process takes such a name
// over instead, putting its whole object there in one step (ShmTakeOver), so no other
// account's loop can win the name in a gap. An object of this account's own that an
// earlier run made with another mode or group is replaced the same way (ShmRunSettings),
// and what a process lets go of is emptied (ShmLetGo).
class ShmSegment {
public:
    // With `created`, writes a fresh object's fields past its first eight bytes (zeros on
    // entry); the segment then writes the magic and version. Otherwise looks at a whole
    // object of the layout's magic and version before it is used, and throws to refuse it
    // (another type). May throw; the mapping is then released.
    using Prepare = std::function<void(void* address, bool created)>;

    // The magic and version the layout starts with, and where its body starts: what a
    // damaged object of the name held from there on is kept in the whole object made in
    // its place (waiting elements, a held value), read as outside input like any object's
    // body; 0 keeps nothing. An object whose magic and version are both zero was never
    // made whole: nothing of it is kept.
    struct Identity {
        std::uint32_t magic;
        std::uint32_t version;
        std::size_t bodyOffset = 0;
    };

    // Returns the object mapped read-write, `size` bytes, and when `file` is given notes
    // which object that is. Throws std::runtime_error. The name is the layer's own; the
    // system's carries this process's ShmNamePrefix. The first call of a process sweeps
    // what earlier processes left under private names (ShmLeftovers).
    static void* openOrCreate(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                              ShmObjectFile* file = nullptr, ShmRole role = ShmRole::Own);

    // As openOrCreate, but only an object that exists is taken: null when the name holds
    // none. Nothing is made, and no name is taken over: the object is another process's
    // (ShmRole::Peer), which only that process makes.
    static void* openExisting(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                              ShmObjectFile* file);

    static void unmap(void* address, std::size_t size);

    // The layout's magic and version as the object's first eight bytes read them.
    static std::uint64_t identityWord(Identity identity);

private:
    // What one open asks for: the system's name and everything about the layout.
    struct Request {
        const KaString& name;
        std::size_t size;
        Identity identity;
        const Prepare& prepare;
        ShmObjectFile* file;
        ShmRole role;
    };

    // An existing object opened for attaching (fd, or -1 when the name holds none any
    // more) with its status, or the verdict that this root process takes the name over.
    struct Opened {
        int fd = -1;
        bool takeOver = false;
        // The object this process made or took at the name (ShmLetGo): what it holds past
        // its header is this process's, whatever was done to it since.
        bool heldHere = false;
        struct stat info {};
    };

    // Null when nothing could be had: the name holds nothing and `create` is false.
    static void* open_(const Request& request, bool create);
    // Null when another process's object took the name first (the caller attaches).
    static void* create_(const Request& request);
    // Uses the object opened: null when a process replaced it meanwhile and the name
    // holds another object now (the caller attaches again).
    static void* use_(const Request& request, const Opened& opened);
    // The object is whole, and this account's, but of another run's mode or group
    // (ShmRunSettings): replaced by a new one of this run's.
    static void* replaceForThisRun_(const Request& request, const Opened& opened);
    // The object is whole as another layout or type: refused with the text when that may
    // be believed, else damage.
    static void* otherLayout_(const Request& request, const Opened& opened, const std::string& refusal);
    // The object is damaged (`what`); mended as the role and its owner allow, or refused.
    // Its header may read whole (`evenIfHeaderWhole`: a shortened object, another type).
    static void* mend_(const Request& request, const Opened& opened, const char* what, bool evenIfHeaderWhole);
    // Makes the object under a private name and puts it at the name in one step, whatever
    // the name holds (ShmTakeOver); null when `keep` kept what the name held. With
    // `damaged`, the damaged object's body is kept.
    static void* replace_(const Request& request, const ShmTakeOver::Keep& keep, const Opened* damaged = nullptr);
    // A whole object of the request under a private name, mapped at `address`, with the
    // body of `damaged` when given. It is opened to the accounts the role says only once
    // it is whole.
    static ShmTakeOver::Fresh makeWhole_(const Request& request, void*& address, const Opened* damaged = nullptr);
    // Whether what a damaged object holds past its header goes into the one made in its
    // place: not a link's (another name's object, unless it is this process's own at the
    // name), nor what accounts this run keeps out could write into an earlier run's object.
    static bool keepsBody_(const Opened& opened, ShmRole role);
    static void* repairInPlace_(const Request& request, const Opened& opened, const char* what, bool evenIfHeaderWhole);
    // Opens the existing object read-write, never blocking, and decides whether it is
    // taken. Throws for an object that may not or cannot be used, naming it and its owner.
    static Opened openForAttach_(const KaString& name, ShmRole role, ShmObjectFile* file);
    // The open failed with error: the name holds nothing any more, an object closed to
    // this account, something that is no object, or an object that cannot be opened.
    static Opened openFailed_(const KaString& name, ShmRole role, int error);
    // The name holds something that is no shared-memory object (info is its status).
    static Opened notAnObject_(const KaString& name, const struct stat& info, ShmRole role);
};

} // namespace ka::ipc::detail
