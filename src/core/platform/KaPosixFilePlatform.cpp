/*
 * Copies files, reads and sets their times, and keeps values in extended attributes. copy opens
 * both files and lets copyBytes_ move the data block by block through writeAll, with FdCloser
 * closing the descriptors on early returns. The setters for access and write time end in
 * setTimes_, which has to set both at once, so a caller changing one reads the other first.
 * Attribute names pass through attributeName, so that writing and reading agree.
 */
#include "core/platform/KaPosixFilePlatform.h"

#include "core/types/KaDebugMessage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

constexpr const char* kCategory = "ka.core.platform.kaplatformposix";

// Linux reads the text before the first dot as the attribute's namespace, and "user" is the one
// for ordinary programs: "rating" becomes "user.rating".
KaString attributeName(const KaString& key) {
    return KaString("user.") + key;
}

// One write may take fewer bytes than asked: if 4 of 10 are written, the loop continues at data +
// 4 with 6 left.
bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero progress counts as failure, since retrying it could loop forever.
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Owns one descriptor. Copying is disabled because two owners would close the same number twice.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Closes now and reports whether the close itself succeeded.
    bool closeNow() {
        // The member is cleared before closing so that the destructor does not close the number
        // again, when it may already belong to another file.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

} // namespace

KaFilePlatform* kaFilePlatform() {
    static KaPosixFilePlatform platform;
    return &platform;
}

bool KaPosixFilePlatform::isFile(const KaString& path) const {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool KaPosixFilePlatform::copy(const KaString& source, const KaString& destination, bool overwrite) {
    struct stat destinationStatus {};
    const bool destinationExists = ::stat(destination.c_str(), &destinationStatus) == 0;
    if (destinationExists && !overwrite)
        return false;

    const int sourceFd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (sourceFd < 0)
        return false;
    FdCloser sourceCloser(sourceFd);

    struct stat sourceStatus {};
    // Opening a folder read-only succeeds, so folders are turned away here. fstat describes the
    // file actually opened, which is the one the identity check below must compare.
    if (::fstat(sourceFd, &sourceStatus) != 0 || S_ISDIR(sourceStatus.st_mode))
        return false;
    // Truncating the destination would wipe the very bytes we are about to read.
    if (destinationExists && destinationStatus.st_dev == sourceStatus.st_dev &&
        destinationStatus.st_ino == sourceStatus.st_ino)
        return false;

    // Created with 0666 less the umask; the source's mode is not carried over, and an existing
    // file keeps its own.
    const int destinationFd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (destinationFd < 0)
        return false;
    FdCloser destinationCloser(destinationFd);

    const bool copied = copyBytes_(sourceFd, destinationFd);
    // Some file systems report a write error only at close, so the close result counts too. After
    // a failure the destination keeps whatever was written.
    return destinationCloser.closeNow() && copied;
}

bool KaPosixFilePlatform::copyBytes_(int sourceFd, int destinationFd) {
    // Blocks hold 262144 bytes. With full reads, a 600000-byte file takes two full blocks, one of
    // 75712 bytes, and a final read of 0 that ends the loop.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(sourceFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(destinationFd, buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
}

bool KaPosixFilePlatform::getFileMetadata(const KaString& path, KaDateTime& creation, KaDateTime& lastAccess,
                                          KaDateTime& lastWrite) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    // st_ctime is the time of the last status change, which a chmod also moves. All three times
    // are whole seconds.
    creation.secondsSinceEpoch = status.st_ctime;
    lastAccess.secondsSinceEpoch = status.st_atime;
    lastWrite.secondsSinceEpoch = status.st_mtime;
    return true;
}

bool KaPosixFilePlatform::setCreationTime(const KaString& path, KaDateTime time) {
    (void)path;
    (void)time;
    KA_LOG_WARNING(kCategory) << "Creation time update not supported on this platform.";
    return false;
}

bool KaPosixFilePlatform::setLastWriteDate(const KaString& path, KaDateTime time) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    // The current access time is handed back in whole seconds, so its fraction is lost.
    return setTimes_(path, status.st_atime, time.secondsSinceEpoch);
}

bool KaPosixFilePlatform::setLastAccessDate(const KaString& path, KaDateTime time) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    return setTimes_(path, time.secondsSinceEpoch, status.st_mtime);
}

bool KaPosixFilePlatform::setAllDates(const KaString& path, KaDateTime creation, KaDateTime lastAccess,
                                      KaDateTime lastWrite) {
    (void)creation; // there is no settable creation time on this platform
    // True means only that the access and write times were set.
    return setTimes_(path, lastAccess.secondsSinceEpoch, lastWrite.secondsSinceEpoch);
}

bool KaPosixFilePlatform::setTimes_(const KaString& path, std::int64_t accessSeconds, std::int64_t writeSeconds) {
    struct utimbuf times {};
    times.actime = static_cast<time_t>(accessSeconds);
    times.modtime = static_cast<time_t>(writeSeconds);
    return ::utime(path.c_str(), &times) == 0;
}

bool KaPosixFilePlatform::writeMetadata(const KaString& path, const KaString& key, const KaString& value) {
    // Flag 0 creates the attribute or replaces an existing one. The size is passed along, so a
    // value may contain zero bytes.
    if (::setxattr(path.c_str(), attributeName(key).c_str(), value.data(), value.size(), 0) == 0)
        return true;
    // Saved at once, because the logging calls may change errno.
    const int error = errno;
    KA_LOG_ERROR(kCategory) << "Failed to set xattr: " << std::generic_category().message(error);
    return false;
}

KaString KaPosixFilePlatform::readMetadata(const KaString& path, const KaString& key) {
    const KaString name = attributeName(key);
    // A zero-size call only asks for the length. A missing attribute, a failed query and an empty
    // value all give an empty string.
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size <= 0)
        return KaString();
    KaString value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // The value may change between the two calls: a longer one makes the second fail, a shorter
    // one returns fewer bytes, and both give an empty string.
    if (got != size)
        return KaString();
    return value;
}
