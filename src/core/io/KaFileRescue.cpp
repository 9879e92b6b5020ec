#include "core/io/KaFileRescue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool copyBytes(const KaString& from, const KaString& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    bool done = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    const int out = done ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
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
            ::unlink(to.c_str());
    }
    ::close(in);
    return done;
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
    ::close(fd);
    if (result != Read::Done)
        content.clear();
    return result;
}

KaString KaFileRescue::keepAside(const KaString& path) {
    // A folder is no file of the user's to save over: the save fails instead.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || S_ISDIR(entry.st_mode))
        return KaString();
    const KaString base = path + ".unreadable-" + utcStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const KaString aside = attempt == 0 ? base : base + "-" + KaString::number(attempt);
        struct stat existing {};
        if (::lstat(aside.c_str(), &existing) == 0)
            continue;
        // A second name of the very file (a link or a pipe stays what it is, and no
        // link is followed) keeps every byte, however large, at no cost.
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), 0) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        if (copyBytes(path, aside))
            return aside;
        if (::rename(path.c_str(), aside.c_str()) == 0)
            return aside;
        return KaString();
    }
    return KaString();
}
