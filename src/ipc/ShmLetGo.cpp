#include "ipc/ShmLetGo.h"

#include "ipc/ShmAccess.h"
#include "ipc/ShmEntry.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// The object this process holds at each of its names; names are few (its own objects and
// the domain's tables), and each new object at a name replaces the last.
struct Book {
    std::mutex mutex;
    std::map<std::string, ShmObjectFile> objects;
};

Book& book() {
    // Never destroyed: objects are let go from exit handlers too.
    static auto* instance = new Book;
    return *instance;
}

// True, and forgotten, when the object is the one noted at the name.
bool takeNoted(const KaString& systemName, const struct stat& info) {
    Book& noted = book();
    std::lock_guard lock(noted.mutex);
    const auto found = noted.objects.find(std::string(systemName));
    if (found == noted.objects.end() || found->second != ShmObjectFile{info.st_dev, info.st_ino})
        return false;
    noted.objects.erase(found);
    return true;
}

void emptyOpened(int fd, const KaString& systemName, const ShmObjectFile* expected = nullptr) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return;
    if (expected != nullptr && *expected != ShmObjectFile{info.st_dev, info.st_ino})
        return;
    // Both looked at, so that the note goes with the object either way.
    const bool noted = takeNoted(systemName, info);
    if (info.st_nlink > 1 && !noted)
        return;
    // Closed first: nobody opens it anew through a link while it is cut.
    (void)fchmod(fd, ShmAccess::kOwnerOnlyMode);
    (void)ftruncate(fd, 0);
}

constexpr int kOpenFlags = O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

} // namespace

void ShmLetGo::held(const KaString& systemName, int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
        return;
    Book& noted = book();
    std::lock_guard lock(noted.mutex);
    noted.objects[std::string(systemName)] = {info.st_dev, info.st_ino};
}

bool ShmLetGo::isHeld(const KaString& systemName, const struct stat& object) {
    Book& noted = book();
    std::lock_guard lock(noted.mutex);
    const auto found = noted.objects.find(std::string(systemName));
    return found != noted.objects.end() && found->second == ShmObjectFile{object.st_dev, object.st_ino};
}

void ShmLetGo::empty(int folder, const char* entry, const KaString& systemName) {
    struct stat info {};
    // Only a regular file is opened: anything else could wait or be a device.
    if (fstatat(folder, entry, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return;
    const int fd = openat(folder, entry, kOpenFlags);
    if (fd < 0)
        return;
    emptyOpened(fd, systemName);
    close(fd);
}

void ShmLetGo::emptyAt(const KaString& systemName, const ShmObjectFile& object) {
    const auto info = ShmEntry::status(systemName);
    if (!info || !S_ISREG(info->st_mode) || info->st_uid != geteuid())
        return;
    const int fd = ShmEntry::open(systemName, O_RDWR);
    if (fd < 0)
        return;
    emptyOpened(fd, systemName, &object);
    close(fd);
}

} // namespace ka::ipc::detail
