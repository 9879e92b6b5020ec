#include "console/NeritVpnConsoleSingleInstance.h"

#include "console/NeritVpnConsolePrivateFolder.h"

#include "core/platform/KaOwnFolder.h"
#include "core/types/KaDebugMessage.h"

#include <algorithm>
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

// Where later starts ask this console to show its window while it holds the lock: the
// FIFO beside the lock, and beside the lock of earlier versions' place when it holds that
// too. Each with its folder, open, and its read end (-1 when none). Used on the GUI thread.
struct ShowChannel {
    int folderFd = -1;
    std::string name;
    std::atomic<int> fd{-1};
};
ShowChannel g_showChannels[2];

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

// The first private folder (home, runtime, /tmp) where the lock file is this user's own
// and closed to others; nothing usable when none is. `passedOver` gets "<path> <problem>"
// of every place tried before, "; " between them.
LockPlace openLockPlace(const std::string& name, std::string& passedOver) {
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
        passedOver += (passedOver.empty() ? "" : "; ") + place.folder.path() + " " + problem;
    }
    return {};
}

// Where consoles of earlier versions took the lock first, when that is another folder than
// `chosen` and holds a lock file of this user's own; nothing usable else (such a console
// could not have used it either, and went where this one did).
LockPlace openEarlierPlace(const std::string& name, const KaOwnFolder& chosen) {
    LockPlace place;
    place.folder = neritVpnOpenPrivateFolder(kNeritVpnEarlierPrivateFolder);
    if (!place.folder.valid() || place.folder.path() == chosen.path())
        return {};
    place.lockFd =
        KaOwnFolder::openEntry(place.folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, S_IFREG, kPrivate);
    if (!place.usable())
        place.close();
    return place;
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

constexpr const char* kDisplayKey = "display=";
constexpr std::size_t kLongestDisplay = 200;

// The holder's display, as later starts read it from the lock file: "display=<DISPLAY>".
void writeDisplay(int lockFd) {
    const char* display = std::getenv("DISPLAY");
    const std::string text = std::string(kDisplayKey) + (display != nullptr ? display : "") + "\n";
    if (::ftruncate(lockFd, 0) == 0)
        (void)::pwrite(lockFd, text.data(), text.size(), 0);
}

// What the holder wrote, kept to the characters a display name has: anything else in the
// file (an earlier version's pid, another program's bytes) reads as no display.
KaString readDisplay(int lockFd) {
    char buffer[256];
    const ssize_t got = ::pread(lockFd, buffer, sizeof buffer - 1, 0);
    if (got <= 0)
        return {};
    const std::string text(buffer, static_cast<std::size_t>(got));
    const std::size_t key = std::char_traits<char>::length(kDisplayKey);
    if (text.compare(0, key, kDisplayKey) != 0)
        return {};
    const std::size_t end = text.find('\n', key);
    const std::string display = text.substr(key, end == std::string::npos ? std::string::npos : end - key);
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
               c == '-' || c == '_' || c == '/';
    };
    if (end == std::string::npos || display.size() > kLongestDisplay ||
        !std::all_of(display.begin(), display.end(), allowed))
        return {};
    return KaString(display);
}

// "host:number" of "host:number.screen".
std::string displayWithoutScreen(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    const std::size_t dot = display.find('.', colon == std::string::npos ? 0 : colon);
    return colon != std::string::npos && dot != std::string::npos ? display.substr(0, dot) : display;
}

// The channel's name still holds the FIFO read here, and later starts may write into it.
bool showChannelIntact(const ShowChannel& channel, int showFd) {
    struct stat held {};
    struct stat entry {};
    return ::fstat(showFd, &held) == 0 &&
           ::fstatat(channel.folderFd, channel.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == entry.st_dev && held.st_ino == entry.st_ino && S_ISFIFO(entry.st_mode) &&
           entry.st_uid == ::geteuid() && (entry.st_mode & 077) == 0;
}

// A channel removed, replaced or opened to others (by another program of this user's)
// would lose every later start's request: it is made anew and read from then on.
void keepShowChannel(ShowChannel& channel, int showFd) {
    if (channel.folderFd < 0 || showChannelIntact(channel, showFd))
        return;
    const int fresh = listenForShowRequests(channel.folderFd, channel.name);
    if (fresh < 0)
        return;
    if (const int earlier = channel.fd.exchange(fresh); earlier >= 0)
        ::close(earlier);
}

// Read from now on: the channel at `name` in the folder, whose read end is showFd.
void keepReading(ShowChannel& channel, const KaOwnFolder& folder, const std::string& name, int showFd) {
    if (const int earlier = channel.fd.exchange(showFd); earlier >= 0)
        ::close(earlier);
    if (channel.folderFd >= 0)
        ::close(channel.folderFd);
    channel.folderFd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    channel.name = name;
}

void stopReading(ShowChannel& channel) {
    if (const int showFd = channel.fd.exchange(-1); showFd >= 0)
        ::close(showFd);
    if (channel.folderFd >= 0)
        ::close(channel.folderFd);
    channel.folderFd = -1;
    channel.name.clear();
}

// True when a request came through the channel since the last look.
bool takeRequestFrom(ShowChannel& channel) {
    const int fd = channel.fd.load();
    if (fd < 0)
        return false;
    bool requested = false;
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0)
        requested = true;
    keepShowChannel(channel, fd);
    return requested;
}

} // namespace

KaString NeritVpnConsoleSingleInstance::lockPath(const KaString& domain) {
    const std::string name = lockName(domain);
    if (domain.size() > longestDomain())
        return {};
    std::string passedOver;
    LockPlace place = openLockPlace(name, passedOver);
    if (!place.usable())
        return {};
    const std::string folder = place.folder.path();
    place.close();
    return KaString(folder + "/" + name);
}

bool NeritVpnConsoleSingleInstance::sameDisplay(const KaString& a, const KaString& b) {
    return displayWithoutScreen(a.toStdString()) == displayWithoutScreen(b.toStdString());
}

KaString NeritVpnConsoleSingleInstance::showChannelPath(const KaString& lockPath) {
    const std::string path = lockPath.toStdString();
    return path.size() > 5 ? KaString(showName(path)) : KaString();
}

bool NeritVpnConsoleSingleInstance::takeShowRequest() {
    bool requested = false;
    for (ShowChannel& channel : g_showChannels)
        requested = takeRequestFrom(channel) || requested;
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
    std::string passedOver;
    LockPlace place = openLockPlace(name, passedOver);
    if (!place.usable()) {
        KA_LOG_WARNING(kCategory) << "No folder of this user's own can hold the one-console lock ("
                                  << (passedOver.empty() ? std::string("no folder is known") : passedOver)
                                  << "): the console runs without it, and a second one may start.";
        return;
    }
    if (!passedOver.empty()) {
        KA_LOG_WARNING(kCategory) << "The one-console lock is kept in " << place.folder.path()
                                  << ", as no place before it can hold it: " << passedOver << ".";
    }
    // Read before the lock is taken, so a start that finds the lock taken finds a reader.
    const std::string show = showName(name);
    const int showFd = listenForShowRequests(place.folder.fd(), show);
    if (::flock(place.lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (showFd >= 0)
            ::close(showFd);
        if (error == EWOULDBLOCK) {
            acquired_ = false;
            holderDisplay_ = readDisplay(place.lockFd);
            requestShow(place.folder.fd(), show);
        } else {
            KA_LOG_WARNING(kCategory) << "The one-console lock " << place.folder.path() << "/" << name
                                      << " cannot be taken (error " << error
                                      << "): the console runs without it, and a second one may start.";
        }
        place.close();
        return;
    }
    // A console of an earlier version holds its lock where it looked first: this one is
    // the second. Else that lock is held too, and its channel read, so that such a
    // console started later finds this one.
    LockPlace earlier = openEarlierPlace(name, place.folder);
    const int earlierShowFd = earlier.usable() ? listenForShowRequests(earlier.folder.fd(), show) : -1;
    if (earlier.usable() && ::flock(earlier.lockFd, LOCK_EX | LOCK_NB) != 0) {
        for (const int fd : {showFd, earlierShowFd})
            if (fd >= 0)
                ::close(fd);
        acquired_ = false;
        holderDisplay_ = readDisplay(earlier.lockFd);
        requestShow(earlier.folder.fd(), show);
        earlier.close();
        place.close();
        return;
    }
    lockFd_ = std::exchange(place.lockFd, -1);
    writeDisplay(lockFd_);
    keepReading(g_showChannels[0], place.folder, show, showFd);
    if (earlier.usable()) {
        earlierLockFd_ = std::exchange(earlier.lockFd, -1);
        writeDisplay(earlierLockFd_);
        earlierLockPath_ = KaString(earlier.folder.path() + "/" + name);
        keepReading(g_showChannels[1], earlier.folder, show, earlierShowFd);
    }
    earlier.close();
    place.close();
}

NeritVpnConsoleSingleInstance::~NeritVpnConsoleSingleInstance() {
    if (lockFd_ < 0)
        return;
    for (ShowChannel& channel : g_showChannels)
        stopReading(channel);
    if (earlierLockFd_ >= 0)
        ::close(earlierLockFd_);
    ::close(lockFd_);
}
