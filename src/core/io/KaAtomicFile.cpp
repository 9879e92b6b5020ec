#include "core/io/KaAtomicFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = ENOSPC; // a regular file takes nothing only when its disk is full
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The folder part of a path; "." for a bare name.
KaString folderOf(const KaString& path) {
    const auto slash = path.rfind('/');
    if (slash == KaString::npos)
        return ".";
    if (slash == 0)
        return "/";
    return KaString(path.substr(0, slash));
}

// The file-name part of a path.
KaString baseNameOf(const KaString& path) {
    const auto slash = path.rfind('/');
    return slash == KaString::npos ? path : KaString(path.substr(slash + 1));
}

constexpr std::size_t kUniqueLength = 6; // the XXXXXX of the name pattern
constexpr std::time_t kOldPatternAgeSeconds = 60;

bool allDigits(const std::string& text) {
    if (text.empty() || text.size() > 10)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// 0 when the rest of a temporary's name is not "<pid>.XXXXXX"; -1 for the earlier
// pattern without a pid ("XXXXXX"); else the writer's pid.
long writerPidOf(const std::string& rest) {
    if (rest.size() == kUniqueLength && rest.find('.') == std::string::npos)
        return -1;
    const auto dot = rest.find('.');
    if (dot == std::string::npos || rest.size() - dot - 1 != kUniqueLength || !allDigits(rest.substr(0, dot)))
        return 0;
    const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
    return pid > 0 && pid < INT_MAX ? pid : 0;
}

bool pidGone(long pid) {
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A regular file of ours whose lock nobody holds and whose writer is gone is removed
// (under its lock, which a writer would hold from its first byte to its rename).
bool removeIfStale(int folder, const char* name, long writerPid) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool stale = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale && writerPid > 0)
        stale = pidGone(writerPid);
    else if (stale)
        stale = std::time(nullptr) - info.st_mtime >= kOldPatternAgeSeconds;
    stale = stale && ::unlinkat(folder, name, 0) == 0;
    ::close(fd);
    return stale;
}

// Six letters and digits no one can guess beforehand, as mkstemp gives.
std::string uniqueEnding() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kUniqueLength] = {};
    if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto mixed = static_cast<unsigned long long>(now.tv_nsec) ^ static_cast<unsigned long long>(::getpid());
        std::memcpy(bytes, &mixed, sizeof(bytes));
    }
    std::string ending;
    for (const unsigned char byte : bytes)
        ending += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
    return ending;
}

// A temporary beside the file, made exclusively under a fresh name (a planted file or
// link of any name is never opened); its name in `made`. -1 when none could be made.
int makeTemporary(int folder, const KaString& name, std::string& made) {
    const std::string stem = name + ".tmp." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = stem + uniqueEnding();
        const int fd = ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The errno a failed call left; EIO should it have left none.
int errnoOfFailure() {
    return errno != 0 ? errno : EIO;
}

bool failedWith(int* errorNumber, int error) {
    if (errorNumber != nullptr)
        *errorNumber = error;
    return false;
}

} // namespace

KaAtomicFile::Cleanup KaAtomicFile::removeStaleTemporaries(const KaString& path) {
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return Cleanup();
    const Cleanup cleanup = removeStaleTemporariesAt(folder, baseNameOf(path));
    ::close(folder);
    return cleanup;
}

KaAtomicFile::Cleanup KaAtomicFile::removeStaleTemporariesAt(int folderFd, const KaString& name) {
    Cleanup cleanup;
    const std::string prefix = name + ".tmp.";
    const int folder = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return cleanup;
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return cleanup;
    }
    std::vector<std::pair<std::string, long>> candidates;
    while (cleanup.namesRead < kMaxNamesReadPerCleanup) {
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr)
            break;
        ++cleanup.namesRead;
        const std::string name = entry->d_name;
        if (!name.starts_with(prefix))
            continue;
        const long writerPid = writerPidOf(name.substr(prefix.size()));
        if (writerPid != 0)
            candidates.emplace_back(name, writerPid);
    }
    for (const auto& [name, writerPid] : candidates) {
        if (cleanup.examined - cleanup.removed >= kMaxKeptPerCleanup)
            break;
        ++cleanup.examined;
        cleanup.removed += removeIfStale(::dirfd(listing), name.c_str(), writerPid) ? 1 : 0;
    }
    ::closedir(listing);
    return cleanup;
}

bool KaAtomicFile::replace(const KaString& path, const KaString& text, int* errorNumber) {
    if (path.empty())
        return failedWith(errorNumber, EINVAL);
    // A path only: the folder may let its owner write without reading.
    const int folder = ::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return failedWith(errorNumber, errnoOfFailure());
    const bool done = replaceAt(folder, baseNameOf(path), text, 0, errorNumber);
    ::close(folder);
    return done;
}

bool KaAtomicFile::replaceAt(int folderFd, const KaString& name, const KaString& text, mode_t withoutBits,
                             int* errorNumber) {
    if (name.empty())
        return failedWith(errorNumber, EINVAL);
    removeStaleTemporariesAt(folderFd, name);
    std::string temporary;
    const int fd = makeTemporary(folderFd, name, temporary);
    if (fd < 0)
        return failedWith(errorNumber, errnoOfFailure());
    // Held until the rename: a later save then knows this temporary is being written.
    ::flock(fd, LOCK_EX);
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat previous {};
    if (::fstatat(folderFd, name.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(previous.st_mode))
        mode = previous.st_mode & 07777 & ~withoutBits;
    // A mode without the owner's read and write bits would lock the owner out of their file.
    mode |= S_IRUSR | S_IWUSR;
    // The errno of the first step that failed, kept past the clean-up after it.
    int failure = 0;
    if (!(writeAll(fd, text.data(), text.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0))
        failure = errnoOfFailure();
    if (::close(fd) != 0 && failure == 0)
        failure = errnoOfFailure();
    if (failure == 0 && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0)
        failure = errnoOfFailure();
    if (failure != 0) {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return failedWith(errorNumber, failure);
    }
    // The rename is durable only once the folder entry is on the disk.
    if (const int synced = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); synced >= 0) {
        ::fsync(synced);
        ::close(synced);
    }
    return true;
}
