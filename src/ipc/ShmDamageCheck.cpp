/*
 * Turns the guard's damage mark and a fresh look at the object's status into one of the fixed
 * damage texts, or null. While the range is unmarked, the `of` overloads judge by the caller's
 * header result alone and make no system call. checkSize works the other way round: it finds a
 * wrong size through the name and sets the mark that a later `of` reads.
 */
#include "ipc/ShmDamageCheck.h"

#include "ipc/ShmDamageReport.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmOwnNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

bool sameShmObject(const struct stat& info, const ShmObjectFile& file) {
    return S_ISREG(info.st_mode) && info.st_dev == file.device && info.st_ino == file.inode;
}

// Cuts the object back to its layout's size when the name still holds it; never waits on
// what another account put under the name.
void cutBackToLayout(const KaString& path, const ShmObjectFile& file, std::size_t size) {
    // The descriptor pins one file, so the checks and the cut below meet the same object even if
    // the name changes hands in between.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    // The size is read again because another process may have cut the object since the caller
    // looked; ftruncate with a larger size would grow it.
    if (fstat(fd, &info) == 0 && sameShmObject(info, file) && static_cast<std::size_t>(info.st_size) > size)
        (void)ftruncate(fd, static_cast<off_t>(size));
    close(fd);
}

bool wholeSize(const struct stat& info, std::size_t size) {
    return S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) >= size;
}

} // namespace

const char* ShmDamageCheck::of(KaGuardedMappings::Token token, bool headerWhole) noexcept {
    // The mark comes before the header: a lost page reads as zeros, so the header would fail too
    // and hide the cause.
    if (KaGuardedMappings::damaged(token))
        return kTruncated;
    return headerWhole ? nullptr : kHeaderOverwritten;
}

const char* ShmDamageCheck::of(KaGuardedMappings::Token token, bool headerWhole, const KaString& name,
                               const ShmObjectFile& file, std::size_t size) {
    if (!KaGuardedMappings::damaged(token))
        return of(token, headerWhole);
    struct stat info {};
    const KaString path = "/dev/shm" + ShmNamePrefix::systemName(name);
    if (lstat(path.c_str(), &info) != 0)
        return kTruncated;
    // A FIFO, folder or link under the name is no successor, so only another regular file counts
    // as a replacement.
    if (!sameShmObject(info, file))
        return S_ISREG(info.st_mode) && file.known() ? kReplaced : kTruncated;
    return wholeSize(info, size) ? kPageWithoutSpace : kTruncated;
}

const char* ShmDamageCheck::of(KaGuardedMappings::Token token, bool headerWhole, int fd, std::size_t size) noexcept {
    if (!KaGuardedMappings::damaged(token))
        return of(token, headerWhole);
    struct stat info {};
    return fstat(fd, &info) == 0 && wholeSize(info, size) ? kPageWithoutSpace : kTruncated;
}

bool ShmDamageCheck::checkSize(const KaString& name, const ShmObjectFile& file, std::size_t size,
                               KaGuardedMappings::Token token) {
    // Without a recorded device and inode, every object would look like a replacement.
    if (!file.known())
        return false;
    const KaString path = "/dev/shm" + ShmNamePrefix::systemName(name);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return false;
    if (!sameShmObject(info, file))
        return S_ISREG(info.st_mode);
    const auto actual = static_cast<std::size_t>(info.st_size);
    if (actual < size) {
        KaGuardedMappings::markDamaged(token);
    } else if (actual > size) {
        cutBackToLayout(path, file, size);
        ShmDamageReport::once(name, kGrown, ShmOwnNames::of(name));
    }
    return false;
}

} // namespace ka::ipc::detail
