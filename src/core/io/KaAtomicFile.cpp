#include "core/io/KaAtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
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

// The rename is durable only once the folder entry is on the disk.
void syncFolder(const KaString& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool KaAtomicFile::replace(const KaString& path, const KaString& text) {
    if (path.empty())
        return false;
    KaString pattern = path + ".tmp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Exclusive create of a fresh name: a planted file or link of any name is never opened.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const KaString temporaryPath(name.data());
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat previous {};
    if (::lstat(path.c_str(), &previous) == 0 && S_ISREG(previous.st_mode))
        mode = previous.st_mode & 07777;
    // A mode without the owner's read and write bits would lock the owner out of their file.
    mode |= S_IRUSR | S_IWUSR;
    bool done = writeAll(fd, text.data(), text.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    done = ::close(fd) == 0 && done;
    if (done)
        done = ::rename(temporaryPath.c_str(), path.c_str()) == 0;
    if (!done) {
        ::unlink(temporaryPath.c_str());
        return false;
    }
    syncFolder(folderOf(path));
    return true;
}
