#include "console/NeritVpnConsoleSingleInstance.h"

#include "core/types/KaDebugMessage.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kCategory = "neritvpn.console.instance";

// The read end of the show channel while this console holds the lock, else -1.
std::atomic<int> g_showFd{-1};

// The entry is of that type, this user's own and closed to every other account.
bool privateTo(const struct stat& info, mode_t type) {
    return (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Opens an entry without following a link and keeps it only when privateTo holds; -1 else.
int openPrivate(int folderFd, const char* path, int flags, mode_t type) {
    const int fd = ::openat(folderFd, path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !privateTo(info, type)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string fallbackFolder() {
    return "/tmp/neritvpn-console-" + std::to_string(::geteuid());
}

std::string lockName(const KaString& domain) {
    std::string name = domain.toStdString();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "NeritVpnConsole-" + name + ".lock";
}

std::string showName(const std::string& lockName) {
    return lockName.substr(0, lockName.size() - 5) + ".show";
}

// A folder and the lock file in it, both open; the folder's descriptor keeps later
// entries in the folder that was checked, whatever happens to its path meanwhile.
struct LockPlace {
    std::string folder;
    int folderFd = -1;
    int lockFd = -1;

    bool usable() const { return lockFd >= 0; }
    void close() {
        if (lockFd >= 0)
            ::close(lockFd);
        if (folderFd >= 0)
            ::close(folderFd);
        lockFd = folderFd = -1;
    }
};

LockPlace openLockPlaceIn(const std::string& folder, const std::string& name) {
    LockPlace place;
    place.folder = folder;
    place.folderFd = openPrivate(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY, S_IFDIR);
    if (place.folderFd >= 0)
        place.lockFd = openPrivate(place.folderFd, name.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, S_IFREG);
    if (!place.usable())
        place.close();
    return place;
}

// The session's runtime folder when it and its lock file are this user's own and closed
// to others (a runtime folder kept by `su` or `sudo -E` is another account's); else one of
// the user's own under /tmp. runtimeRefused tells whether a runtime folder was passed over.
LockPlace openLockPlace(const std::string& name, bool& runtimeRefused) {
    runtimeRefused = false;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        LockPlace place = openLockPlaceIn(runtime, name);
        if (place.usable())
            return place;
        runtimeRefused = true;
    }
    const std::string fallback = fallbackFolder();
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return openLockPlaceIn(fallback, name);
}

// The read end of the show channel, made when missing; an entry of another kind in its
// place (the folder is this user's) is made anew. -1 when that fails.
int listenForShowRequests(int folderFd, const std::string& name) {
    if (::mkfifoat(folderFd, name.c_str(), 0600) != 0 && errno != EEXIST)
        return -1;
    int fd = openPrivate(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK, S_IFIFO);
    if (fd < 0 && ::unlinkat(folderFd, name.c_str(), 0) == 0 && ::mkfifoat(folderFd, name.c_str(), 0600) == 0)
        fd = openPrivate(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK, S_IFIFO);
    return fd;
}

// One byte into the holder's show channel; nothing when it is not this user's own FIFO
// or nobody reads it.
void requestShow(int folderFd, const std::string& name) {
    const int fd = openPrivate(folderFd, name.c_str(), O_WRONLY | O_NONBLOCK, S_IFIFO);
    if (fd < 0)
        return;
    const char request = 1;
    (void)::write(fd, &request, 1);
    ::close(fd);
}

} // namespace

KaString NeritVpnConsoleSingleInstance::lockPath(const KaString& domain) {
    const std::string name = lockName(domain);
    bool runtimeRefused = false;
    LockPlace place = openLockPlace(name, runtimeRefused);
    if (!place.usable())
        return {};
    place.close();
    return KaString(place.folder + "/" + name);
}

KaString NeritVpnConsoleSingleInstance::showChannelPath(const KaString& lockPath) {
    const std::string path = lockPath.toStdString();
    return path.size() > 5 ? KaString(showName(path)) : KaString();
}

bool NeritVpnConsoleSingleInstance::takeShowRequest() {
    const int fd = g_showFd.load();
    if (fd < 0)
        return false;
    bool requested = false;
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0)
        requested = true;
    return requested;
}

NeritVpnConsoleSingleInstance::NeritVpnConsoleSingleInstance(const KaString& domain) {
    const std::string name = lockName(domain);
    bool runtimeRefused = false;
    LockPlace place = openLockPlace(name, runtimeRefused);
    if (runtimeRefused) {
        KA_LOG_WARNING(kCategory) << "The runtime folder " << std::getenv("XDG_RUNTIME_DIR")
                                  << " or its console lock is not this user's own or is open to others; the lock "
                                     "is kept in "
                                  << fallbackFolder() << " instead.";
    }
    if (!place.usable()) {
        KA_LOG_WARNING(kCategory) << "No folder of this user's own can hold the one-console lock (" << fallbackFolder()
                                  << " is another account's, open to others or not a folder): the console runs "
                                     "without it, and a second one may start.";
        return;
    }
    // Read before the lock is taken, so a start that finds the lock taken finds a reader.
    const int showFd = listenForShowRequests(place.folderFd, showName(name));
    if (::flock(place.lockFd, LOCK_EX | LOCK_NB) == 0) {
        lockFd_ = std::exchange(place.lockFd, -1);
        if (const int earlier = g_showFd.exchange(showFd); earlier >= 0)
            ::close(earlier);
        place.close();
        return;
    }
    const int error = errno;
    if (showFd >= 0)
        ::close(showFd);
    if (error == EWOULDBLOCK) {
        acquired_ = false;
        requestShow(place.folderFd, showName(name));
    } else {
        KA_LOG_WARNING(kCategory) << "The one-console lock " << place.folder << "/" << name
                                  << " cannot be taken (error " << error
                                  << "): the console runs without it, and a second one may start.";
    }
    place.close();
}

NeritVpnConsoleSingleInstance::~NeritVpnConsoleSingleInstance() {
    if (lockFd_ < 0)
        return;
    if (const int showFd = g_showFd.exchange(-1); showFd >= 0)
        ::close(showFd);
    ::close(lockFd_);
}
