/*
 * Opens, looks up and describes names in /dev/shm. Looking up goes through lstat on the full path
 * and opens nothing, so describing an entry cannot block on it.
 */
#include "ipc/ShmEntry.h"

#include "ipc/ShmForeignObject.h"

#include <fcntl.h>
#include <sys/mman.h>

namespace ka::ipc::detail {

int ShmEntry::open(const KaString& systemName, int flags, mode_t mode) {
    // The layer's flags are added to the caller's, so no caller can leave them out; mode counts
    // only with O_CREAT.
    return shm_open(systemName.c_str(), flags | kOpenFlags, mode);
}

KaString ShmEntry::path(const KaString& systemName) {
    return "/dev/shm" + systemName;
}

std::optional<struct stat> ShmEntry::status(const KaString& systemName) {
    struct stat info {};
    // Any failure of lstat gives nothing, not just a missing name.
    if (lstat(path(systemName).c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

const char* ShmEntry::kindText(mode_t mode) {
    // The type is one value, not separate bits: a socket's includes the bit of a regular file, so
    // it is masked and compared whole.
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    default:
        return "an entry of unknown type";
    }
}

std::string ShmEntry::objectText(const KaString& systemName) {
    std::string text = "SHM object " + std::string(path(systemName));
    const auto info = status(systemName);
    if (!info)
        return text;
    const std::string owner(ShmForeignObject::accountText(info->st_uid));
    if (isObject(*info))
        return text + " of " + owner;
    return text + " (" + kindText(info->st_mode) + " of " + owner + ")";
}

} // namespace ka::ipc::detail
