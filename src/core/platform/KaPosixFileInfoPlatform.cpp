/*
 * Answers questions about a path with a new stat or realpath call each time, apart from
 * normalizePath, which only edits text; nothing is cached, so an answer can be outdated once
 * returned.
 */
#include "core/platform/KaPosixFileInfoPlatform.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

KaPosixFileInfoPlatform* kaFileInfoPlatform() {
    static KaPosixFileInfoPlatform platform;
    return &platform;
}

void KaPosixFileInfoPlatform::normalizePath(KaString& path) const {
    path.replace(KaString("\\"), KaString("/"));
}

bool KaPosixFileInfoPlatform::exists(const KaString& path) const {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool KaPosixFileInfoPlatform::isFile(const KaString& path) const {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool KaPosixFileInfoPlatform::isDir(const KaString& path) const {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::int64_t KaPosixFileInfoPlatform::size(const KaString& path) const {
    struct stat status {};
    // An empty file also gives 0, so use exists to tell it from a failed query.
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return static_cast<std::int64_t>(status.st_size);
}

KaString KaPosixFileInfoPlatform::absoluteFilePath(const KaString& path) const {
    // realpath writes at most PATH_MAX bytes, terminator included.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return KaString(resolved);
}
