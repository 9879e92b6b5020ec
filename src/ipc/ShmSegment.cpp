#include "ipc/ShmSegment.h"

#include "ipc/ShmAccess.h"
#include "ipc/ShmNamePrefix.h"

#include <cerrno>
#include <cstdint>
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

void* mapShared(int fd, std::size_t size) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED)
        throw std::runtime_error("mmap failed");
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

} // namespace

void* ShmSegment::openOrCreate(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                               ShmObjectFile* file) {
    const KaString systemName = ShmNamePrefix::systemName(name);
    const mode_t mode = ShmAccess::creationMode();
    const int fd = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        noteFile(fd, file);
        return create_(systemName, fd, size, identity, prepare);
    }
    if (errno != EEXIST)
        throw std::runtime_error("shm_open failed");
    return attach_(systemName, size, identity, prepare, file);
}

void* ShmSegment::create_(const KaString& name, int fd, std::size_t size, Identity identity, const Prepare& prepare) {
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
    fchmod(fd, ShmAccess::creationMode());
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

void* ShmSegment::attach_(const KaString& name, std::size_t size, Identity identity, const Prepare& prepare,
                          ShmObjectFile* file) {
    FdCloser closer{shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0)};
    if (closer.fd < 0)
        throw std::runtime_error("shm_open(existing) failed");
    struct stat info {};
    if (fstat(closer.fd, &info) != 0)
        throw std::runtime_error("shm_open(existing) failed");
    if (!ShmAccess::ownerAccepted(info.st_uid))
        throw std::runtime_error("SHM object belongs to another user");
    if (file != nullptr)
        *file = {info.st_dev, info.st_ino};
    if (waitForSize_(closer.fd, size, identity))
        return takeOverCreation_(closer.fd, size, prepare);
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

// The creator died between its create and its sizing (its lock went with it): this
// process, holding the lock now, finishes the creation.
void* ShmSegment::takeOverCreation_(int fd, std::size_t size, const Prepare& prepare) {
    fchmod(fd, ShmAccess::creationMode());
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("ftruncate(shm) failed");
    return mapAndPrepare_(fd, size, prepare, true);
}

bool ShmSegment::waitForSize_(int fd, std::size_t size, Identity identity) {
    const auto deadline = Clock::now() + kAttachWait;
    for (;;) {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            throw std::runtime_error("shm_open(existing) failed");
        if (static_cast<std::size_t>(info.st_size) >= size)
            return false;
        // Any short size but 0 is a foreign object or one made for another capacity.
        if (info.st_size != 0)
            refuseSmall(fd, identity);
        // Size 0: a creator holds the lock from before its sizing, so a free lock means
        // nobody is making the object any more. The lock stays held for the takeover.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (fstat(fd, &info) == 0 && info.st_size == 0)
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
    if (address != nullptr && address != MAP_FAILED)
        munmap(address, size);
}

} // namespace ka::ipc::detail
