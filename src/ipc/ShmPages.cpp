#include "ipc/ShmPages.h"

#include "ipc/ShmEntry.h"
#include "ipc/ShmNoSpaceReport.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// A tmpfs stops reserving at a signal that is pending; a few tries more are enough.
constexpr int kInterruptedTries = 64;

// 0, or the error of the last try.
int allocate(int fd, int mode, std::size_t size) {
    for (int attempt = 0; attempt < kInterruptedTries; ++attempt) {
        if (fallocate(fd, mode, 0, static_cast<off_t>(size)) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
    return EINTR;
}

bool cannotReserve(int error) {
    return error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

void ShmPages::reserve(int fd, std::size_t size, const KaString& systemName, ShmNoSpace::Step step) {
    const int error = allocate(fd, 0, size);
    if (error == ENOSPC)
        throw ShmNoSpace(systemName, step);
    if (error != 0 && !(cannotReserve(error) && ftruncate(fd, static_cast<off_t>(size)) == 0))
        throw std::runtime_error("SHM object " + std::string(ShmEntry::path(systemName)) +
                                 " cannot be made: " + std::strerror(error));
    ShmNoSpaceReport::made(systemName);
}

void ShmPages::reserveExisting(int fd, std::size_t size, const KaString& systemName, ShmNoSpace::Step step) {
    // An object that holds every page of its size already is left alone: a second
    // fallocate over pages a tmpfs has marks them all up to date, after which every read
    // fault maps their neighbours too (fault-around), and each process that opens the
    // object would carry all of its pages rather than those it touches.
    struct stat info {};
    if (fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_blocks) * 512 >= size) {
        ShmNoSpaceReport::made(systemName);
        return;
    }
    if (allocate(fd, FALLOC_FL_KEEP_SIZE, size) == ENOSPC)
        throw ShmNoSpace(systemName, step);
    ShmNoSpaceReport::made(systemName);
}

} // namespace ka::ipc::detail
