#include "ipc/ShmSegment.h"

#include "ipc/ShmAccess.h"
#include "ipc/ShmDamageReport.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmGuardedMapping.h"
#include "ipc/ShmInPlaceRepair.h"
#include "ipc/ShmKnownLayouts.h"
#include "ipc/ShmLeftovers.h"
#include "ipc/ShmLetGo.h"
#include "ipc/ShmMappedBy.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNotAnObject.h"
#include "ipc/ShmOtherLayout.h"
#include "ipc/ShmPages.h"
#include "ipc/ShmRunSettings.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// A name can be taken over, made by another process, or vanish between two looks several
// times in a row when processes race for it (another account's loop may keep making and
// removing it); past that the open fails.
constexpr int kOpenAttempts = 16;

constexpr const char* kShort = "smaller than its layout";
constexpr const char* kHeader = "header overwritten";
constexpr const char* kOtherLayout = "of another layout or type, which no process of its owner uses";

struct SegmentFd {
    int fd;
    ~SegmentFd() {
        if (fd >= 0)
            close(fd);
    }
};

// Every mapping is guarded from its first byte on: another account may shrink the object
// under it at any time, the preparation's first look included (ShmGuardedMapping). One
// the guard has no room for is not made: unguarded, a shrink would end the process.
void* mapShared(int fd, std::size_t size) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    if (!ShmGuardedMapping::guard(address, size, fd)) {
        munmap(address, size);
        throw std::runtime_error("mmap failed");
    }
    return address;
}

// Unmaps on every way out unless released.
struct MappedSegment {
    void* address;
    std::size_t size;
    ~MappedSegment() { ShmSegment::unmap(address, size); }
    void* release() {
        void* kept = address;
        address = nullptr;
        return kept;
    }
};

void noteFile(int fd, ShmObjectFile* file) {
    struct stat info {};
    if (file != nullptr && fstat(fd, &info) == 0)
        *file = {info.st_dev, info.st_ino};
}

[[noreturn]] void cannotOpen(const KaString& name, int error) {
    throw std::runtime_error(ShmEntry::objectText(name) + " cannot be opened: " + std::strerror(error));
}

[[noreturn]] void refuseDamaged(const KaString& name, const char* what) {
    throw std::runtime_error(ShmEntry::objectText(name) + " is damaged (" + what + ")");
}

// What a failed open says when what the name holds changed since (it was a link, a socket
// or a folder a moment ago, or nothing): the name is looked at again.
bool changedSinceOpen(int error) {
    return error == ENOENT || error == ELOOP || error == ENXIO || error == EINVAL || error == EISDIR;
}

// The object's magic and version as the file holds them now; zeros past its end.
void readHeader(int fd, std::uint32_t& magic, std::uint32_t& version) {
    std::uint32_t header[2] = {0, 0};
    if (pread(fd, header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)))
        header[0] = header[1] = 0;
    magic = header[0];
    version = header[1];
}

// Copies what the damaged object holds past `from` (up to the layout's size, and never
// past its end: a shortened object lost the rest) into the fresh one. Read through the
// descriptor, so a shrink meanwhile costs nothing but the bytes.
void keepBody(int damaged, void* fresh, std::size_t from, std::size_t size) {
    auto* into = static_cast<unsigned char*>(fresh);
    for (std::size_t at = from; at < size;) {
        const ssize_t got = pread(damaged, into + at, size - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        at += static_cast<std::size_t>(got);
    }
}

// Magic and version both zero: an object nobody ever made whole (a peer sizes its object
// at the name before it writes them). It is made as new, as that peer makes it, keeping
// nothing of its body: a signal's sequence starts at 1 again.
bool neverMadeWhole(int fd) {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    readHeader(fd, magic, version);
    return magic == 0 && version == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What another process put at the name while this one replaced what it held, and this
// one uses as it is: an object of the role's accounts, as this run would make it.
bool usableAsItIs(const struct stat& held, ShmRole role) {
    return ShmEntry::isObject(held) && ShmAccess::verdict(held, role) == ShmAccess::Verdict::Use &&
           !ShmRunSettings::otherRunsObject(held, role);
}

// The object a process that is no peer holds at the name from now on: what it lets go of
// later is emptied (ShmLetGo).
void noteHeld(const KaString& name, int fd, ShmRole role) {
    if (role != ShmRole::Peer)
        ShmLetGo::held(name, fd);
}

} // namespace

std::uint64_t ShmSegment::identityWord(Identity identity) {
    const std::uint32_t halves[2] = {identity.magic, identity.version};
    std::uint64_t word = 0;
    std::memcpy(&word, halves, sizeof(word));
    return word;
}

void* ShmSegment::openOrCreate(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                               ShmObjectFile* file, ShmRole role) {
    ShmLeftovers::sweepOnce();
    const KaString systemName = ShmNamePrefix::systemName(name);
    return open_({systemName, size, identity, prepare, file, role}, true);
}

void* ShmSegment::openExisting(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                               ShmObjectFile* file) {
    const KaString systemName = ShmNamePrefix::systemName(name);
    return open_({systemName, size, identity, prepare, file, ShmRole::Peer}, false);
}

void* ShmSegment::open_(const Request& request, bool create) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const Opened opened = openForAttach_(request.name, request.role, request.file);
        void* address = nullptr;
        if (opened.takeOver) {
            // What a process that may use it put there meanwhile (another root process
            // taking the name over too) stays, and is attached to instead.
            address =
                replace_(request, [role = request.role](const struct stat& held) { return usableAsItIs(held, role); });
        } else if (opened.fd >= 0) {
            address = use_(request, opened);
        } else if (!create) {
            return nullptr;
        } else {
            address = create_(request);
        }
        if (address != nullptr)
            return address;
    }
    throw std::runtime_error(ShmEntry::objectText(request.name) + " cannot be opened: it changed " +
                             std::to_string(kOpenAttempts) + " times in a row while it was opened");
}

ShmTakeOver::Fresh ShmSegment::makeWhole_(const Request& request, void*& address, const Opened* damaged) {
    // Closed to every other account while it is made: whoever opens it under its private
    // name (it is listed in /dev/shm) could otherwise write it before it is whole.
    const ShmTakeOver::Fresh fresh = ShmTakeOver::makePrivate(request.name, ShmAccess::kOwnerOnlyMode);
    try {
        // Every page had before the first write: a full /dev/shm fails the making here.
        ShmPages::reserve(fresh.fd, request.size, request.name);
        MappedSegment mapped{mapShared(fresh.fd, request.size), request.size};
        request.prepare(mapped.address, true);
        // A header of zeros says nothing was ever made of an object met at the name, not of
        // the one this process made there.
        if (damaged != nullptr && request.identity.bodyOffset > 0 &&
            (damaged->heldHere || !neverMadeWhole(damaged->fd)))
            keepBody(damaged->fd, mapped.address, request.identity.bodyOffset, request.size);
        __atomic_store_n(static_cast<std::uint64_t*>(mapped.address), identityWord(request.identity), __ATOMIC_RELEASE);
        // The umask must not narrow or widen what the creation mode says.
        fchmod(fresh.fd, ShmAccess::creationMode(request.role));
        address = mapped.release();
    } catch (...) {
        ShmTakeOver::discard(fresh);
        close(fresh.fd);
        throw;
    }
    return fresh;
}

void* ShmSegment::create_(const Request& request) {
    void* address = nullptr;
    const ShmTakeOver::Fresh fresh = makeWhole_(request, address);
    const SegmentFd closer{fresh.fd};
    MappedSegment mapped{address, request.size};
    bool placed = false;
    try {
        placed = ShmTakeOver::place(fresh, request.name);
    } catch (...) {
        ShmTakeOver::discard(fresh);
        throw;
    }
    if (!placed) {
        ShmTakeOver::discard(fresh);
        return nullptr;
    }
    noteFile(fresh.fd, request.file);
    noteHeld(request.name, fresh.fd, request.role);
    return mapped.release();
}

void* ShmSegment::replace_(const Request& request, const ShmTakeOver::Keep& keep, const Opened* damaged) {
    void* address = nullptr;
    const ShmTakeOver::Fresh fresh = makeWhole_(request, address, damaged);
    const SegmentFd closer{fresh.fd};
    MappedSegment mapped{address, request.size};
    if (ShmTakeOver::install(fresh, request.name, keep) == ShmTakeOver::Outcome::Kept)
        return nullptr;
    noteFile(fresh.fd, request.file);
    noteHeld(request.name, fresh.fd, request.role);
    return mapped.release();
}

void* ShmSegment::use_(const Request& request, const Opened& opened) {
    const SegmentFd closer{opened.fd};
    const auto objectSize = static_cast<std::size_t>(opened.info.st_size);
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    readHeader(opened.fd, magic, version);
    const bool identityWhole = magic == request.identity.magic && version == request.identity.version;
    if (!identityWhole && ShmKnownLayouts::holds(magic, version, objectSize))
        return otherLayout_(request, opened,
                            ShmOtherLayout::refusalText(ShmOtherLayout::kLayoutMismatch, request.name));
    if (objectSize < request.size) {
        // A queue of another capacity is whole as what it is.
        if (identityWhole && ShmKnownLayouts::holds(magic, version, objectSize))
            return otherLayout_(request, opened, ShmEntry::objectText(request.name) + " is smaller than its layout");
        return mend_(request, opened, kShort, true);
    }
    if (!identityWhole)
        return mend_(request, opened, kHeader, false);
    if (ShmRunSettings::otherRunsObject(opened.info, request.role))
        return replaceForThisRun_(request, opened);
    std::string otherType;
    {
        // Pages another process's object never had (it was made sparse) are had now, or
        // the open fails: a write into one of them meets no page on a full /dev/shm. An
        // object with other names (a peer's or the domain's, judged by owner alone) gets
        // only the pages its own size promised, and nothing of it is written.
        ShmPages::reserveExisting(opened.fd, request.size, request.name);
        MappedSegment mapped{mapShared(opened.fd, request.size), request.size};
        // The header was read before the mapping was made: what the mapping holds counts.
        if (__atomic_load_n(static_cast<std::uint64_t*>(mapped.address), __ATOMIC_ACQUIRE) !=
            identityWord(request.identity))
            return mend_(request, opened, kHeader, false);
        try {
            request.prepare(mapped.address, false);
            noteHeld(request.name, opened.fd, request.role);
            return mapped.release();
        } catch (const ShmOtherLayout& other) {
            otherType = ShmOtherLayout::refusalText(other.what(), request.name);
        }
    }
    return otherLayout_(request, opened, otherType);
}

void* ShmSegment::replaceForThisRun_(const Request& request, const Opened& opened) {
    const struct stat earlier = opened.info;
    // Nothing of it is kept: it is whole, and what it holds was open to the accounts its
    // mode let in. What another process of this run put there meanwhile stays.
    void* address = replace_(request, [&earlier, role = request.role](const struct stat& held) {
        return !sameFile(held, earlier) && usableAsItIs(held, role);
    });
    if (address != nullptr)
        ShmDamageReport::madeAnewForThisRun(request.name, ShmRunSettings::differenceText(earlier, request.role));
    return address;
}

void* ShmSegment::otherLayout_(const Request& request, const Opened& opened, const std::string& refusal) {
    // A domain's table or change signal has one layout and type, and is every account's
    // to write: anything else in it is damage.
    if (request.role == ShmRole::Directory)
        return mend_(request, opened, kOtherLayout, true);
    // Believed when nobody but its owner and root could have written the header, or when a
    // program of its owner uses the object so now; else another account wrote it over a
    // name that is this process's to make.
    const bool othersMayWrite = (opened.info.st_mode & 0022) != 0;
    if (request.role != ShmRole::Peer && ShmAccess::mayRemove(opened.info.st_uid) && othersMayWrite &&
        !ShmMappedBy::anyProcessOf(opened.info.st_uid, {opened.info.st_dev, opened.info.st_ino}))
        return mend_(request, opened, kOtherLayout, true);
    throw ShmOtherLayout(refusal);
}

void* ShmSegment::mend_(const Request& request, const Opened& opened, const char* what, bool evenIfHeaderWhole) {
    if (request.role != ShmRole::Peer && ShmAccess::mayRemove(opened.info.st_uid)) {
        const struct stat damaged = opened.info;
        // What a process that may use it put there since (another process mending it too)
        // stays, and is attached to instead.
        // Only the header was found wrong: what the body holds (elements waiting, the value
        // held) stays, as outside input; a link's body is another name's, and stays there,
        // unless the object is this process's own at the name (linked elsewhere since).
        void* address = replace_(
            request,
            [&damaged, role = request.role](const struct stat& held) {
                return !sameFile(held, damaged) && usableAsItIs(held, role);
            },
            keepsBody_(opened, request.role) ? &opened : nullptr);
        if (address != nullptr)
            ShmDamageReport::madeAnew(request.name, what, damaged.st_uid);
        return address;
    }
    // A link may be another name's object (another table, a queue): nothing of it is
    // written here, and only a process that may remove it mends the name.
    if (request.role == ShmRole::Directory && ShmEntry::hasOtherNames(opened.info))
        throw ShmForeignObject(request.name, opened.info.st_uid, ShmForeignObject::Reason::Linked);
    if (request.role == ShmRole::Directory)
        return repairInPlace_(request, opened, what, evenIfHeaderWhole);
    refuseDamaged(request.name, what);
}

bool ShmSegment::keepsBody_(const Opened& opened, ShmRole role) {
    if (ShmEntry::hasOtherNames(opened.info) && !opened.heldHere)
        return false;
    return !ShmRunSettings::writableBeyondThisRun(opened.info, role);
}

void* ShmSegment::repairInPlace_(const Request& request, const Opened& opened, const char* what,
                                 bool evenIfHeaderWhole) {
    const bool shortened = static_cast<std::size_t>(opened.info.st_size) < request.size;
    if (shortened && ftruncate(opened.fd, static_cast<off_t>(request.size)) != 0)
        refuseDamaged(request.name, what);
    // The repair writes the whole object: the pages a shrink took, or nobody wrote, are had first.
    ShmPages::reserveExisting(opened.fd, request.size, request.name, ShmNoSpace::Step::MadeWhole);
    MappedSegment mapped{mapShared(opened.fd, request.size), request.size};
    bool repaired = false;
    const bool whole = ShmInPlaceRepair::makeWhole(
        mapped.address, request.size, identityWord(request.identity), [&] { request.prepare(mapped.address, true); },
        evenIfHeaderWhole, repaired);
    if (!whole)
        refuseDamaged(request.name, what);
    if (repaired)
        ShmDamageReport::madeWholeInPlace(request.name, what, opened.info.st_uid);
    else
        request.prepare(mapped.address, false);
    noteHeld(request.name, opened.fd, request.role);
    return mapped.release();
}

ShmSegment::Opened ShmSegment::openForAttach_(const KaString& name, ShmRole role, ShmObjectFile* file) {
    const int fd = ShmEntry::open(name, O_RDWR);
    if (fd < 0)
        return openFailed_(name, role, errno);
    SegmentFd closer{fd};
    Opened opened;
    if (fstat(fd, &opened.info) != 0)
        cannotOpen(name, errno);
    if (!ShmEntry::isObject(opened.info))
        return notAnObject_(name, opened.info, role);
    // The object this process made or took at the name stays its own when another account
    // linked it elsewhere since: what waits in it (requests, a held value) is kept.
    opened.heldHere = role != ShmRole::Peer && ShmLetGo::isHeld(name, opened.info);
    const bool ownLinked = opened.heldHere && ShmEntry::hasOtherNames(opened.info);
    switch (ownLinked ? ShmAccess::Verdict::Use : ShmAccess::verdict(opened.info, role)) {
    case ShmAccess::Verdict::Refuse:
        throw ShmForeignObject(name, opened.info.st_uid, ShmAccess::refusalReason(opened.info));
    case ShmAccess::Verdict::TakeOver:
        opened.takeOver = true;
        return opened;
    case ShmAccess::Verdict::Use:
        break;
    }
    // A table of this account's that an earlier version made owner-only is every account's.
    if (role == ShmRole::Directory && opened.info.st_uid == geteuid() &&
        (opened.info.st_mode & 0777) != ShmAccess::creationMode(role))
        fchmod(fd, ShmAccess::creationMode(role));
    if (file != nullptr)
        *file = {opened.info.st_dev, opened.info.st_ino};
    closer.fd = -1;
    opened.fd = fd;
    return opened;
}

ShmSegment::Opened ShmSegment::openFailed_(const KaString& name, ShmRole role, int error) {
    const auto info = ShmEntry::status(name);
    if (info && !ShmEntry::isObject(*info))
        return notAnObject_(name, *info, role);
    // Closed to this account: the object still tells whose it is.
    if (info && error == EACCES)
        throw ShmForeignObject(name, info->st_uid, ShmForeignObject::Reason::Closed);
    if (!info || changedSinceOpen(error))
        return {};
    cannotOpen(name, error);
}

ShmSegment::Opened ShmSegment::notAnObject_(const KaString& name, const struct stat& info, ShmRole role) {
    // Root takes over what another account put under a name of its own or of the domain;
    // a peer's name is the peer's to make, and root's own entries are left to root.
    if (ShmAccess::servesEveryAccount() && role != ShmRole::Peer && info.st_uid != 0) {
        Opened opened;
        opened.takeOver = true;
        return opened;
    }
    throw ShmNotAnObject(name, info.st_mode, info.st_uid);
}

void ShmSegment::unmap(void* address, std::size_t size) {
    if (address == nullptr || address == MAP_FAILED)
        return;
    ShmGuardedMapping::release(address);
    munmap(address, size);
}

} // namespace ka::ipc::detail
