#include "console/NeritVpnConsoleSingleInstance.h"

#include "console/NeritVpnConsolePrivateFolder.h"

#include "core/platform/KaOwnFolder.h"
#include "core/types/KaDebugMessage.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kCategory = "neritvpn.console.instance";
constexpr const char* kLockPrefix = "NeritVpnConsole-";
constexpr const char* kLockSuffix = ".lock";
constexpr auto kPrivate = KaOwnFolder::Access::Private;

// The read end of the show channel while this console holds the lock, else -1.
std::atomic<int> g_showFd{-1};

// Where the show channel lives while this console holds the lock: the lock folder, open,
// and the channel's name in it. Used on the GUI thread only.
struct ShowChannel {
    int folderFd = -1;
    std::string name;
};
ShowChannel g_showChannel;

std::string lockName(const KaString& domain) {
    std::string name = domain.toStdString();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return kLockPrefix + name + kLockSuffix;
}

std::string showName(const std::string& lockName) {
    return lockName.substr(0, lockName.size() - 5) + ".show";
}

// The longest domain whose lock and show names fit in a file name.
std::size_t longestDomain() {
    return NAME_MAX - std::char_traits<char>::length(kLockPrefix) - std::char_traits<char>::length(kLockSuffix);
}

// A private folder and the lock file in it, both open; the folder's descriptor keeps later
// entries in the folder that was checked, whatever happens to its path meanwhile.
struct LockPlace {
    KaOwnFolder folder;
    int lockFd = -1;

    bool usable() const { return lockFd >= 0; }
    void close() {
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
        folder = KaOwnFolder();
    }
};

// What was passed over on the way to the lock's place, for the warnings.
struct PlaceSearch {
    std::string runtimeRefused; // the runtime folder's path, when set but unusable
    std::string tried;          // "<path> <problem>; ..." of every place passed over
};

// The first private folder (runtime, home, /tmp) where the lock file is this user's own
// and closed to others; nothing usable when none is.
LockPlace openLockPlace(const std::string& name, PlaceSearch& search) {
    for (const NeritVpnPrivateFolderKind kind : kNeritVpnPrivateFolderOrder) {
        LockPlace place;
        place.folder = neritVpnOpenPrivateFolder(kind);
        std::string problem;
        if (place.folder.valid()) {
            place.lockFd = KaOwnFolder::openEntry(place.folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_NONBLOCK,
                                                  S_IFREG, kPrivate);
            if (place.usable())
                return place;
            problem = "holds a console lock that is not this user's own or is open to others";
        } else if (place.folder.path().empty()) {
            continue; // nothing of this kind to try (no runtime folder set, no home known)
        } else {
            problem = KaOwnFolder::describe(place.folder.problem());
        }
        if (kind == NeritVpnPrivateFolderKind::Runtime)
            search.runtimeRefused = place.folder.path();
        search.tried += (search.tried.empty() ? "" : "; ") + place.folder.path() + " " + problem;
    }
    return {};
}

// The read end of the show channel, made when missing; an entry of another kind in its
// place (the folder is this user's) is made anew. -1 when that fails.
int listenForShowRequests(int folderFd, const std::string& name) {
    const int flags = O_RDONLY | O_NONBLOCK;
    if (::mkfifoat(folderFd, name.c_str(), 0600) != 0 && errno != EEXIST)
        return -1;
    int fd = KaOwnFolder::openEntry(folderFd, name.c_str(), flags, S_IFIFO, kPrivate);
    if (fd < 0 && ::unlinkat(folderFd, name.c_str(), 0) == 0 && ::mkfifoat(folderFd, name.c_str(), 0600) == 0)
        fd = KaOwnFolder::openEntry(folderFd, name.c_str(), flags, S_IFIFO, kPrivate);
    return fd;
}

// One byte into the holder's show channel; nothing when it is not this user's own FIFO
// or nobody reads it.
void requestShow(int folderFd, const std::string& name) {
    const int fd = KaOwnFolder::openEntry(folderFd, name.c_str(), O_WRONLY | O_NONBLOCK, S_IFIFO, kPrivate);
    if (fd < 0)
        return;
    const char request = 1;
    (void)::write(fd, &request, 1);
    ::close(fd);
}

// The channel's name still holds the FIFO read here, and later starts may write into it.
bool showChannelIntact(int showFd) {
    struct stat held {};
    struct stat entry {};
    return ::fstat(showFd, &held) == 0 &&
           ::fstatat(g_showChannel.folderFd, g_showChannel.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == entry.st_dev && held.st_ino == entry.st_ino && S_ISFIFO(entry.st_mode) &&
           entry.st_uid == ::geteuid() && (entry.st_mode & 077) == 0;
}

// A channel removed, replaced or opened to others (by another program of this user's)
// would lose every later start's request: it is made anew and read from then on.
void keepShowChannel(int showFd) {
    if (g_showChannel.folderFd < 0 || showChannelIntact(showFd))
        return;
    const int fresh = listenForShowRequests(g_showChannel.folderFd, g_showChannel.name);
    if (fresh < 0)
        return;
    if (const int earlier = g_showFd.exchange(fresh); earlier >= 0)
        ::close(earlier);
}

} // namespace

KaString NeritVpnConsoleSingleInstance::lockPath(const KaString& domain) {
    const std::string name = lockName(domain);
    if (domain.size() > longestDomain())
        return {};
    PlaceSearch search;
    LockPlace place = openLockPlace(name, search);
    if (!place.usable())
        return {};
    const std::string folder = place.folder.path();
    place.close();
    return KaString(folder + "/" + name);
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
    keepShowChannel(fd);
    return requested;
}

NeritVpnConsoleSingleInstance::NeritVpnConsoleSingleInstance(const KaString& domain) {
    if (domain.size() > longestDomain()) {
        KA_LOG_WARNING(kCategory) << "The IPC domain name is " << static_cast<std::uint64_t>(domain.size())
                                  << " bytes long, too long for the one-console lock's file name (at most "
                                  << static_cast<std::uint64_t>(longestDomain())
                                  << " bytes): the console runs without the lock, and a second one may start.";
        return;
    }
    const std::string name = lockName(domain);
    PlaceSearch search;
    LockPlace place = openLockPlace(name, search);
    if (!place.usable()) {
        KA_LOG_WARNING(kCategory) << "No folder of this user's own can hold the one-console lock ("
                                  << (search.tried.empty() ? std::string("no folder is known") : search.tried)
                                  << "): the console runs without it, and a second one may start.";
        return;
    }
    if (!search.runtimeRefused.empty()) {
        KA_LOG_WARNING(kCategory) << "The runtime folder " << search.runtimeRefused
                                  << " or its console lock is not this user's own or is open to others; the lock "
                                     "is kept in "
                                  << place.folder.path() << " instead.";
    }
    // Read before the lock is taken, so a start that finds the lock taken finds a reader.
    const std::string show = showName(name);
    const int showFd = listenForShowRequests(place.folder.fd(), show);
    if (::flock(place.lockFd, LOCK_EX | LOCK_NB) == 0) {
        lockFd_ = std::exchange(place.lockFd, -1);
        if (const int earlier = g_showFd.exchange(showFd); earlier >= 0)
            ::close(earlier);
        if (g_showChannel.folderFd >= 0)
            ::close(g_showChannel.folderFd);
        g_showChannel = {::fcntl(place.folder.fd(), F_DUPFD_CLOEXEC, 0), show};
        place.close();
        return;
    }
    const int error = errno;
    if (showFd >= 0)
        ::close(showFd);
    if (error == EWOULDBLOCK) {
        acquired_ = false;
        requestShow(place.folder.fd(), show);
    } else {
        KA_LOG_WARNING(kCategory) << "The one-console lock " << place.folder.path() << "/" << name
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
    if (g_showChannel.folderFd >= 0)
        ::close(g_showChannel.folderFd);
    g_showChannel = {};
    ::close(lockFd_);
}
