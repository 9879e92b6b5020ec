#include "core/io/KaFileRescue.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// "20261215T031500Z": sorts in time order and holds no character a shell would mind.
KaString utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &parts);
    return KaString(text);
}

bool copyBytes(int folder, const KaString& from, const KaString& to) {
    const int in = ::openat(folder, from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    bool done = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    const int out =
        done ? ::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    done = done && out >= 0;
    char buffer[65536];
    while (done) {
        const ssize_t got = ::read(in, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            done = got == 0;
            break;
        }
        for (ssize_t at = 0; done && at < got;) {
            const ssize_t put = ::write(out, buffer + at, static_cast<std::size_t>(got - at));
            if (put < 0 && errno == EINTR)
                continue;
            done = put > 0;
            at += put > 0 ? put : 0;
        }
    }
    if (out >= 0) {
        done = ::fsync(out) == 0 && done;
        done = ::close(out) == 0 && done;
        if (!done)
            ::unlinkat(folder, to.c_str(), 0);
    }
    ::close(in);
    return done;
}

// Eight letters and digits no one can guess beforehand.
KaString randomEnding() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto mixed =
            static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(::getpid()) << 32);
        std::memcpy(bytes, &mixed, sizeof(bytes));
    }
    KaString ending;
    for (const unsigned char byte : bytes)
        ending += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
    return ending;
}

// Keeps what is at the path under the name given: a second name of the very file (a
// link or a pipe stays what it is, and no link is followed) keeps every byte, however
// large, at no cost; else a byte copy; else the entry moved. EEXIST when the name is taken.
int keepUnder(int folder, const KaString& name, const KaString& aside) {
    struct stat existing {};
    if (::fstatat(folder, aside.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (::linkat(folder, name.c_str(), folder, aside.c_str(), 0) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    if (copyBytes(folder, name, aside))
        return 0;
    if (::renameat(folder, name.c_str(), folder, aside.c_str()) == 0)
        return 0;
    return errno == 0 ? EIO : errno;
}

bool isDigitText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The ending keepAside gives its copies after ".unreadable-": a UTC stamp
// ("20261215T031500Z"), alone or with "-" and a digit from 1 to 9, or "-" and eight
// lower-case letters and digits. Other names that merely begin alike are the user's.
bool isKeptCopyEnding(const std::string& ending) {
    if (ending.size() < 16 || !isDigitText(ending.substr(0, 8)) || ending[8] != 'T' ||
        !isDigitText(ending.substr(9, 6)) || ending[15] != 'Z')
        return false;
    const std::string rest = ending.substr(16);
    if (rest.empty())
        return true;
    if (rest.size() == 2)
        return rest[0] == '-' && rest[1] >= '1' && rest[1] <= '9';
    return rest.size() == 9 && rest[0] == '-' && std::all_of(rest.begin() + 1, rest.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// Removes the kept copies of the file beyond the `kept` most recent (by the time each was
// made, which is its change time). Only regular files of this user's own at names
// keepAside gives are copies: what another account put at such a name (in a folder it
// may write) neither counts nor goes.
void pruneKeptCopies(int folder, const KaString& name, std::size_t kept) {
    const std::string prefix = name + ".unreadable-";
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    struct Copy {
        std::string name;
        timespec made;
    };
    std::vector<Copy> copies;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat info {};
        const std::string name = entry->d_name;
        if (name.starts_with(prefix) && isKeptCopyEnding(name.substr(prefix.size())) &&
            ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid())
            copies.push_back({entry->d_name, info.st_ctim});
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        if (a.made.tv_sec != b.made.tv_sec)
            return a.made.tv_sec > b.made.tv_sec;
        if (a.made.tv_nsec != b.made.tv_nsec)
            return a.made.tv_nsec > b.made.tv_nsec;
        return a.name > b.name;
    });
    for (std::size_t i = kept; i < copies.size(); ++i)
        ::unlinkat(::dirfd(listing), copies[i].name.c_str(), 0);
    ::closedir(listing);
}

} // namespace

KaFileRescue::Read KaFileRescue::read(const KaString& path, KaString& content, KaString& reason, std::size_t maxBytes) {
    content.clear();
    // Neither a pipe without a writer nor a link to a device may hold the reader up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Read::Missing;
        reason = errno == ELOOP ? KaString("it is a symbolic link") : KaString(std::strerror(errno));
        return Read::Unreadable;
    }
    const Read result = readOpen(fd, content, reason, maxBytes);
    ::close(fd);
    return result;
}

KaFileRescue::Read KaFileRescue::readOpen(int fd, KaString& content, KaString& reason, std::size_t maxBytes) {
    content.clear();
    struct stat info {};
    Read result = Read::Done;
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        result = Read::Unreadable;
    } else if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
        result = Read::Unreadable;
    } else if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        reason = "it is larger than " + KaString::number(static_cast<std::uint64_t>(maxBytes)) + " bytes";
        result = Read::Unreadable;
    }
    while (result == Read::Done) {
        char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason = std::strerror(errno);
            result = Read::Unreadable;
        } else if (got == 0) {
            break;
        } else if (content.size() + static_cast<std::size_t>(got) > maxBytes) {
            // The file grew while it was read.
            reason = "it is larger than " + KaString::number(static_cast<std::uint64_t>(maxBytes)) + " bytes";
            result = Read::Unreadable;
        } else {
            content.append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (result != Read::Done)
        content.clear();
    return result;
}

KaString KaFileRescue::keepAside(const KaString& path) {
    const auto slash = path.rfind('/');
    const KaString folder = slash == KaString::npos ? KaString(".") : KaString(path.substr(0, slash + 1));
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return KaString();
    const KaString kept = keepAsideAt(folderFd, slash == KaString::npos ? path : KaString(path.substr(slash + 1)));
    ::close(folderFd);
    return kept.empty() || slash == KaString::npos ? kept : KaString(folder + kept);
}

KaString KaFileRescue::keepAsideAt(int folderFd, const KaString& name) {
    // A folder is no file of the user's to save over: the save fails instead.
    struct stat entry {};
    if (::fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(entry.st_mode))
        return KaString();
    const KaString base = name + ".unreadable-" + utcStamp();
    // The names of this second first; when those are taken (many saves in one second, or
    // names planted beforehand), names no one can foresee.
    constexpr int kNumbered = 10;
    constexpr int kRandom = 100;
    for (int attempt = 0; attempt < kNumbered + kRandom; ++attempt) {
        const KaString aside = attempt == 0          ? base
                               : attempt < kNumbered ? base + "-" + KaString::number(attempt)
                                                     : base + "-" + randomEnding();
        const int failure = keepUnder(folderFd, name, aside);
        if (failure == EEXIST)
            continue;
        if (failure != 0)
            return KaString();
        pruneKeptCopies(folderFd, name, kKeptCopies);
        return aside;
    }
    return KaString();
}

KaString KaFileRescue::ownFileBehindLink(const KaString& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    const KaString target(resolved);
    std::free(resolved);
    // The target is looked at without following anything further.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return path;
    struct stat info {};
    const bool own = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    ::close(fd);
    return own ? target : path;
}
