#include "ipc/ShmSegment.h"

#include "ipc/ShmAccess.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmGuardedMapping.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNotAnObject.h"
#include "ipc/ShmTakeOver.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{1};
// A name can be taken over, or vanish between a failed create and the attach, several
// times in a row when processes race for it (another account's loop may keep making and
// removing it); past that the open fails.
constexpr int kOpenAttempts = 16;

// Releases the object lock and closes the descriptor on every way out. The unlock must
// be explicit: a mapping keeps the open file alive, and with it a lock left to close().
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd < 0)
            return;
        flock(fd, LOCK_UN);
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

// Every layout starts with a 32-bit magic and a 32-bit version.
bool headerBlank(const void* address) {
    const auto* words = static_cast<const std::uint32_t*>(address);
    return __atomic_load_n(&words[0], __ATOMIC_ACQUIRE) == 0 && __atomic_load_n(&words[1], __ATOMIC_ACQUIRE) == 0;
}

// An object of another kind is named as such; anything else too small is just that.
[[noreturn]] void refuseSmall(int fd, ShmSegment::Identity identity) {
    std::uint32_t header[2] = {0, 0};
    if (pread(fd, header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header)) &&
        (header[0] != 0 || header[1] != 0) && (header[0] != identity.magic || header[1] != identity.version))
        throw std::runtime_error("SHM layout mismatch (magic/version)");
    throw std::runtime_error("SHM object smaller than its layout");
}

void noteFile(int fd, ShmObjectFile* file) {
    struct stat info {};
    if (file != nullptr && fstat(fd, &info) == 0)
        *file = {info.st_dev, info.st_ino};
}

[[noreturn]] void cannotOpen(const KaString& name, int error) {
    throw std::runtime_error(ShmEntry::objectText(name) + " cannot be opened: " + std::strerror(error));
}

// What a failed open says when what the name holds changed since (it was a link, a socket
// or a folder a moment ago, or nothing): the name is looked at again.
bool changedSinceOpen(int error) {
    return error == ENOENT || error == ELOOP || error == ENXIO || error == EINVAL || error == EISDIR;
}

} // namespace

void* ShmSegment::openOrCreate(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                               ShmObjectFile* file, ShmRole role) {
    const KaString systemName = ShmNamePrefix::systemName(name);
    // A name that went between a failed create and the open may be another account's loop
    // that makes and removes it: root then puts its object there in one step, which no
    // such loop can keep from working.
    const bool takesNamesOver = ShmAccess::servesEveryAccount() && role != ShmRole::Peer;
    bool vanished = false;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (vanished && takesNamesOver) {
            vanished = false;
            if (void* address = takeOver_(systemName, size, prepare, file, role))
                return address;
            continue;
        }
        const int fd = ShmEntry::open(systemName, O_RDWR | O_CREAT | O_EXCL, ShmAccess::creationMode(role));
        if (fd >= 0) {
            noteFile(fd, file);
            return create_(systemName, fd, size, identity, prepare, role);
        }
        const int error = errno;
        if (error != EEXIST)
            throw std::runtime_error(ShmEntry::objectText(systemName) + " cannot be made: " + std::strerror(error));
        if (void* address = attach_(systemName, size, identity, prepare, file, role))
            return address;
        vanished = true;
    }
    throw std::runtime_error(ShmEntry::objectText(systemName) + " cannot be opened: it changed " +
                             std::to_string(kOpenAttempts) + " times in a row while it was opened");
}

void* ShmSegment::openExisting(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                               ShmObjectFile* file) {
    return attach_(ShmNamePrefix::systemName(name), size, identity, prepare, file, ShmRole::Peer);
}

void* ShmSegment::create_(const KaString& name, int fd, std::size_t size, Identity identity, const Prepare& prepare,
                          ShmRole role) {
    FdCloser closer{fd};
    lockExclusive_(fd);
    // An attacher that found the object unsized and its lock free (before we took it)
    // has made it already: it is used as made.
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size != 0) {
        if (static_cast<std::size_t>(info.st_size) < size)
            refuseSmall(fd, identity);
        return mapAndPrepare_(fd, size, prepare, false);
    }
    // The umask must not narrow or widen what the creation mode says.
    fchmod(fd, ShmAccess::creationMode(role));
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        shm_unlink(name.c_str());
        throw std::runtime_error("ftruncate(shm) failed");
    }
    return mapAndPrepare_(fd, size, prepare, true);
}

void* ShmSegment::mapAndPrepare_(int fd, std::size_t size, const Prepare& prepare, bool created) {
    void* address = mapShared(fd, size);
    try {
        prepare(address, created);
    } catch (...) {
        unmap(address, size);
        throw;
    }
    return address;
}

ShmSegment::Opened ShmSegment::openForAttach_(const KaString& name, ShmRole role, ShmObjectFile* file) {
    const int fd = ShmEntry::open(name, O_RDWR);
    if (fd < 0)
        return openFailed_(name, role, errno);
    FdCloser closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0)
        cannotOpen(name, errno);
    if (!ShmEntry::isObject(info))
        return notAnObject_(name, info, role);
    switch (ShmAccess::verdict(info, role)) {
    case ShmAccess::Verdict::Refuse:
        throw ShmForeignObject(name, info.st_uid, ShmForeignObject::Reason::NotTrusted);
    case ShmAccess::Verdict::TakeOver:
        return {-1, true};
    case ShmAccess::Verdict::Use:
        break;
    }
    // A table of this account's that an earlier version made owner-only is every account's.
    if (role == ShmRole::Directory && info.st_uid == geteuid() &&
        (info.st_mode & 0777) != ShmAccess::creationMode(role))
        fchmod(fd, ShmAccess::creationMode(role));
    if (file != nullptr)
        *file = {info.st_dev, info.st_ino};
    closer.fd = -1;
    return {fd, false};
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
    if (ShmAccess::servesEveryAccount() && role != ShmRole::Peer && info.st_uid != 0)
        return {-1, true};
    throw ShmNotAnObject(name, info.st_mode, info.st_uid);
}

void* ShmSegment::attach_(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                          ShmObjectFile* file, ShmRole role) {
    const Opened opened = openForAttach_(name, role, file);
    if (opened.takeOver)
        return takeOver_(name, size, prepare, file, role);
    FdCloser closer{opened.fd};
    if (closer.fd < 0)
        return nullptr;
    if (waitForSize_(name, closer.fd, size, identity, role))
        return takeOverCreation_(closer.fd, size, prepare, role);
    void* address = mapShared(closer.fd, size);
    try {
        waitForMagic_(address);
        lockExclusive_(closer.fd);
        prepare(address, false);
    } catch (...) {
        unmap(address, size);
        throw;
    }
    return address;
}

// The object is made whole under a private name, its lock held as a creator holds it, and
// then put at the name in one step: whoever opens the name finds the old entry or the new
// object, never nothing, so no loop that re-makes the name wins a gap.
void* ShmSegment::takeOver_(const KaString& name, std::size_t size, const Prepare& prepare, ShmObjectFile* file,
                            ShmRole role) {
    const ShmTakeOver::Fresh fresh = ShmTakeOver::makePrivate(name, ShmAccess::creationMode(role));
    FdCloser closer{fresh.fd};
    void* address = nullptr;
    ShmTakeOver::Outcome outcome;
    try {
        lockExclusive_(fresh.fd);
        if (ftruncate(fresh.fd, static_cast<off_t>(size)) != 0)
            throw std::runtime_error("ftruncate(shm) failed");
        address = mapAndPrepare_(fresh.fd, size, prepare, true);
    } catch (...) {
        ShmTakeOver::discard(fresh);
        throw;
    }
    try {
        // What a process that may use it put there meanwhile (another root process taking
        // the name over too) stays, and is attached to instead.
        outcome = ShmTakeOver::install(fresh, name, [role](const struct stat& held) {
            return ShmEntry::isObject(held) && ShmAccess::verdict(held, role) == ShmAccess::Verdict::Use;
        });
    } catch (...) {
        unmap(address, size);
        throw;
    }
    if (outcome == ShmTakeOver::Outcome::Kept) {
        unmap(address, size);
        return nullptr;
    }
    noteFile(fresh.fd, file);
    return address;
}

// The creator died between its create and its sizing (its lock went with it), or a table
// was left short: this process, holding the lock now, makes it whole. The bytes a short
// table held are not trusted: the layout's own preparation sees a fresh object.
void* ShmSegment::takeOverCreation_(int fd, std::size_t size, const Prepare& prepare, ShmRole role) {
    // Another process's object keeps the mode its owner gave it: a root server that makes a
    // caller's emptied response queue whole must not open it to every account.
    if (role != ShmRole::Peer)
        fchmod(fd, ShmAccess::creationMode(role));
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("ftruncate(shm) failed");
    return mapAndPrepare_(fd, size, prepare, true);
}

bool ShmSegment::waitForSize_(const KaString& name, int fd, std::size_t size, Identity identity, ShmRole role) {
    const auto deadline = Clock::now() + kAttachWait;
    for (;;) {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            cannotOpen(name, errno);
        if (static_cast<std::size_t>(info.st_size) >= size)
            return false;
        // Any short size but 0 is a foreign object or one made for another capacity. A
        // table is every account's: one left short (by anyone who may write it) is made
        // whole, so that nobody's short file keeps the domain from its tables.
        if (info.st_size != 0 && role != ShmRole::Directory)
            refuseSmall(fd, identity);
        // Size 0: a creator holds the lock from before its sizing, so a free lock means
        // nobody is making the object any more. The lock stays held for the takeover. A
        // creator may have sized it (for another layout) just before the lock came free:
        // only a table is grown then; anything else is looked at again, and refused.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) < size &&
                (info.st_size == 0 || role == ShmRole::Directory))
                return true;
            flock(fd, LOCK_UN);
            continue;
        }
        if (Clock::now() >= deadline)
            refuseSmall(fd, identity);
        std::this_thread::sleep_for(kPollStep);
    }
}

void ShmSegment::waitForMagic_(const void* address) {
    const auto deadline = Clock::now() + kMagicWait;
    while (headerBlank(address) && Clock::now() < deadline)
        std::this_thread::sleep_for(kPollStep);
}

void ShmSegment::lockExclusive_(int fd) {
    const auto deadline = Clock::now() + kAttachWait;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline)
            throw std::runtime_error("SHM object is locked by another process");
        std::this_thread::sleep_for(kPollStep);
    }
}

void ShmSegment::unmap(void* address, std::size_t size) {
    if (address == nullptr || address == MAP_FAILED)
        return;
    ShmGuardedMapping::release(address);
    munmap(address, size);
}

} // namespace ka::ipc::detail
