/*
 * Lists, searches, creates, deletes and copies directory trees with POSIX calls, and edits or
 * resolves path text. The walks read entries through DirectoryStream, which closes the stream on
 * each way out, and sort them by d_type, asking the file system when that leaves the type open.
 * copyDirectory first compares canonical paths to refuse a copy into the source itself, then
 * copyDirectoryTree_ recurses, making folders with mkdir and handing files to kaFilePlatform.
 * Deleting works from the leaves up, because rmdir takes only an empty folder.
 */
#include "core/platform/KaPosixDirPlatform.h"

#include "core/platform/KaFilePlatform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a directory stream on every way out.
class DirectoryStream {
public:
    // Takes over the stream, which may be null after a failed opendir. Check isOpen before calling
    // next, since readdir needs an open stream.
    explicit DirectoryStream(DIR* dir) : dir_(dir) {}
    ~DirectoryStream() {
        if (dir_)
            ::closedir(dir_);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;

    bool isOpen() const { return dir_ != nullptr; }
    // The next entry other than "." and "..", or null at the end.
    dirent* next() {
        // The entry lives in the stream's own storage and may be overwritten by the following
        // read, so use it within one loop turn. A recursive walk does not disturb it, as it opens
        // a stream of its own.
        while (dirent* entry = ::readdir(dir_)) {
            const char* name = entry->d_name;
            // Tests the whole name, so ".config" and "..a" are still returned. Without this skip a
            // recursive walk would re-enter the same folder or climb to its parent.
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            return entry;
        }
        return nullptr;
    }

private:
    DIR* dir_;
};

bool statIsDirectory(const KaString& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

KaString childPath(const KaString& directory, const char* name) {
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// Compares text, so both paths must be canonical. The character after the prefix must be a slash:
// "/a/b/c" is inside "/a/b", but "/a/bc" is not. An ancestor of "/" already ends in one. The
// ancestor must not be empty, since its last character is read.
bool isSameOrInside(const KaString& path, const KaString& ancestor) {
    if (path == ancestor)
        return true;
    if (path.size() <= ancestor.size() || path.compare(0, ancestor.size(), ancestor) != 0)
        return false;
    return ancestor.back() == '/' || path[ancestor.size()] == '/';
}

// How the copy treats one directory entry.
enum class CopyKind { Directory, File, Skip };

// Symbolic links to files are copied as the bytes read through them; links
// to directories and anything that is neither a file nor a directory (pipes,
// sockets, devices) are skipped: reading a pipe would wait for a writer.
CopyKind classifyForCopy(const dirent* entry, const KaString& sourceChild) {
    if (entry->d_type == DT_DIR)
        return CopyKind::Directory;
    if (entry->d_type == DT_REG)
        return CopyKind::File;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return CopyKind::Skip;
    // lstat comes first so that a link is seen as a link. With stat alone, a link to a folder
    // would look like a folder and be walked, and one pointing back up the tree would make the
    // copy recurse into itself.
    struct stat linkStatus {};
    if (::lstat(sourceChild.c_str(), &linkStatus) != 0)
        return CopyKind::Skip;
    if (S_ISDIR(linkStatus.st_mode))
        return CopyKind::Directory;
    if (S_ISREG(linkStatus.st_mode))
        return CopyKind::File;
    if (!S_ISLNK(linkStatus.st_mode))
        return CopyKind::Skip;
    struct stat targetStatus {};
    if (::stat(sourceChild.c_str(), &targetStatus) == 0 && S_ISREG(targetStatus.st_mode))
        return CopyKind::File;
    return CopyKind::Skip;
}

} // namespace

KaDirPlatform* kaDirPlatform() {
    static KaPosixDirPlatform platform;
    return &platform;
}

bool KaPosixDirPlatform::exists(const KaString& path) const {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool KaPosixDirPlatform::isDirectory(const KaString& path) const {
    return statIsDirectory(path);
}

KaString KaPosixDirPlatform::normalizePath(const KaString& path) const {
    KaString normalized = path;
    normalized.replace(KaString("\\"), KaString("/"));
    return normalized;
}

KaString KaPosixDirPlatform::pathSeparator() const {
    return KaString("/");
}

KaString KaPosixDirPlatform::normalizeWithSeparator(const KaString& path) const {
    const KaDirPlatform* platform = kaDirPlatform();
    KaString normalized = platform->normalizePath(path);
    const KaString separator = platform->pathSeparator();
    if (!normalized.endsWith(separator))
        normalized += separator;
    return normalized;
}

KaList<KaString> KaPosixDirPlatform::entryList(const KaString& path, KaFlagSet<EntryType> types) const {
    return listInternal(path, types, KaList<KaString>());
}

KaList<KaString> KaPosixDirPlatform::entryList(const KaString& path, const KaList<KaString>& nameFilters,
                                               KaFlagSet<EntryType> types) const {
    return listInternal(path, types, nameFilters);
}

// Names come back without their folder and in the order readdir gives them, which is not sorted. A
// folder that cannot be opened gives the same empty list as an empty one.
KaList<KaString> KaPosixDirPlatform::listInternal(const KaString& path, KaFlagSet<EntryType> types,
                                                  const KaList<KaString>& nameFilters) const {
    KaList<KaString> names;
    DirectoryStream dir(::opendir(path.c_str()));
    if (!dir.isOpen())
        return names;
    PatternCache filters(nameFilters);
    while (const dirent* entry = dir.next()) {
        bool isDirectory = entry->d_type == DT_DIR;
        // Some file systems do not report a type in the entry, so only then is a status query
        // spent on it.
        if (entry->d_type == DT_UNKNOWN)
            isDirectory = statIsDirectory(childPath(path, entry->d_name));
        if (!types.testFlag(isDirectory ? EntryType::Directories : EntryType::Files))
            continue;
        const KaString name(entry->d_name);
        // With no filters each name passes; otherwise one match is enough, and the loop stops
        // there, leaving later patterns uncompiled until a name needs them.
        if (filters.size() > 0) {
            bool accepted = false;
            for (std::size_t i = 0; i < filters.size() && !accepted; ++i)
                accepted = filters.matches(i, name);
            if (!accepted)
                continue;
        }
        names.push_back(name);
    }
    return names;
}

std::regex KaPosixDirPlatform::compilePattern_(const KaString& pattern) {
    // "*" becomes ".*", so "img*" is compiled as "^img.*$" and accepts "IMG_1" because case is
    // ignored.
    KaString expression = pattern;
    expression.replace(KaString("*"), KaString(".*"));
    return std::regex("^" + expression + "$", std::regex::ECMAScript | std::regex::icase);
}

// Compiles the pattern anew on each call; loops over many names go through PatternCache, which
// compiles it once.
bool KaPosixDirPlatform::matchesPattern(const KaString& name, const KaString& pattern) const {
    return std::regex_match(name.toStdString(), compilePattern_(pattern));
}

// Keeps a reference to the list, not a copy, so the list must outlive the cache. Each pattern gets
// a null slot that is filled when first matched.
KaPosixDirPlatform::PatternCache::PatternCache(const KaList<KaString>& patterns)
    : patterns_(patterns), compiled_(patterns.size()) {}

bool KaPosixDirPlatform::PatternCache::matches(std::size_t index, const KaString& name) {
    if (!compiled_[index])
        compiled_[index] = std::make_unique<std::regex>(compilePattern_(patterns_[index]));
    return std::regex_match(name.toStdString(), *compiled_[index]);
}

// Results are full paths that start with the directory as given, separators normalised but links
// not resolved.
KaList<KaString> KaPosixDirPlatform::findFiles(const KaString& directory, const KaString& pattern) const {
    KaList<KaString> results;
    recurseFind(normalizeWithSeparator(directory), pattern, results);
    return results;
}

void KaPosixDirPlatform::recurseFind(const KaString& directory, const KaString& pattern,
                                     KaList<KaString>& results) const {
    // This named list must live for the whole walk, because the cache refers to it.
    const KaList<KaString> patterns{pattern};
    PatternCache cache(patterns);
    recurseFind_(directory, cache, results);
}

// The directory must end with the separator, because entry names are appended directly: "/a/" and
// "b" give "/a/b". A folder that cannot be opened adds nothing, and the rest of the search goes
// on.
void KaPosixDirPlatform::recurseFind_(const KaString& directory, PatternCache& pattern,
                                      KaList<KaString>& results) const {
    DirectoryStream dir(::opendir(directory.c_str()));
    if (!dir.isOpen())
        return;
    while (const dirent* entry = dir.next()) {
        const KaString fullPath = directory + entry->d_name;
        // An entry reported as a link is not a directory here: it is matched by name like a file
        // and not walked into.
        const bool isDirectory = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && statIsDirectory(fullPath));
        if (isDirectory) {
            recurseFind_(fullPath + pathSeparator(), pattern, results);
            continue;
        }
        // An empty pattern accepts each file. Compiled, it would be "^$" and match no name at all,
        // so it is tested before matches is called.
        if (pattern.isEmpty(0) || pattern.matches(0, KaString(entry->d_name)))
            results.push_back(fullPath);
    }
}

// realpath also resolves links and needs the path to exist. A missing path is returned as it came,
// so the result can still be relative.
KaString KaPosixDirPlatform::absolutePath(const KaString& path) const {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return KaString(resolved);
}

// The trailing separator lets canonicalTarget_ append a relative path directly. An empty result
// means the working folder could not be read.
KaString KaPosixDirPlatform::currentPath() const {
    char buffer[4096];
    if (::getcwd(buffer, sizeof(buffer)) == nullptr)
        return KaString();
    KaString path(buffer);
    if (!path.endsWith(pathSeparator()))
        path += pathSeparator();
    return path;
}

// Makes each level from the top down, since the system call creates one level at a time: "a/b"
// makes "a", then "a/b". The mode 0755 is further reduced by the process umask.
bool KaPosixDirPlatform::mkdir(const KaString& path) const {
    const KaString normalized = kaDirPlatform()->normalizePath(path);
    KaString prefix = !normalized.empty() && normalized.front() == '/' ? KaString("/") : KaString();
    for (const KaString& piece : normalized.split('/')) {
        if (piece.empty())
            continue;
        if (!prefix.empty() && prefix.back() != '/')
            prefix += '/';
        prefix += piece;
        ::mkdir(prefix.c_str(), 0755); // existing levels fail harmlessly
    }
    // The answer is the final state, not the result of the single calls, so a folder that was
    // already there counts as success and a level that could not be made shows as a missing leaf.
    // An empty path gives false.
    return statIsDirectory(normalized);
}

bool KaPosixDirPlatform::removeRecursively(const KaString& path) const {
    return removeRecursiveInternal(path);
}

bool KaPosixDirPlatform::removeRecursiveInternal(const KaString& path) const {
    // Opened without following a link, so a link swapped in after any check is
    // still removed as a name, never walked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* raw = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (raw == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds; after a failure it is still
        // ours to close.
        if (fd >= 0)
            ::close(fd);
        // Files and links end up here because O_DIRECTORY and O_NOFOLLOW make the open fail. A
        // folder that could not be opened is removed only if it is empty.
        return std::remove(path.c_str()) == 0;
    }
    {
        DirectoryStream dir(raw);
        while (const dirent* entry = dir.next()) {
            const KaString child = path + "/" + entry->d_name;
            // An entry of unknown type can take the recursive path too, as a file is removed there
            // by the fallback above.
            if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
                removeRecursiveInternal(child);
            else
                std::remove(child.c_str());
        }
    }
    // Results for the children are not collected: if one of them could not be removed, the folder
    // is not empty and this call fails, which carries the failure up to the caller.
    return ::rmdir(path.c_str()) == 0;
}

bool KaPosixDirPlatform::copyDirectory(const KaString& source, const KaString& destination) const {
    char resolvedSource[PATH_MAX];
    // Copying "/a" to "/a/b/c" is refused, while "/a" to "/ab" goes ahead. Both sides are
    // canonical, so a link leading back into the source is seen as well. A source that cannot be
    // resolved skips the check.
    if (::realpath(kaDirPlatform()->normalizePath(source).c_str(), resolvedSource) != nullptr &&
        isSameOrInside(canonicalTarget_(destination), KaString(resolvedSource)))
        return false; // the walk would keep meeting the copy it is making
    return copyDirectoryTree_(source, destination);
}

// An existing destination is merged into: files with the same name are overwritten and other
// entries stay.
bool KaPosixDirPlatform::copyDirectoryTree_(const KaString& source, const KaString& destination) const {
    if (!kaDirPlatform()->mkdir(destination))
        return false;
    DirectoryStream dir(::opendir(source.c_str()));
    if (!dir.isOpen())
        return false;
    bool allCopied = true;
    while (const dirent* entry = dir.next()) {
        const KaString sourceChild = normalizeWithSeparator(source) + entry->d_name;
        const KaString destinationChild = normalizeWithSeparator(destination) + entry->d_name;
        switch (classifyForCopy(entry, sourceChild)) {
        case CopyKind::Directory:
            // The call stands before "&& allCopied" so that it still runs after an earlier
            // failure; the other way round, one failed entry would stop the remaining ones from
            // being copied.
            allCopied = copyDirectoryTree_(sourceChild, destinationChild) && allCopied;
            break;
        case CopyKind::File:
            allCopied = kaFilePlatform()->copy(sourceChild, destinationChild, true) && allCopied;
            break;
        // A skipped entry does not count as a failure, so true can be returned for a tree whose
        // pipes or folder links were left out.
        case CopyKind::Skip:
            break;
        }
    }
    return allCopied;
}

// With only "/a" existing, "/a/new/../x" is cut back to "/a", leaving "x", ".." and "new" pending.
// Taken in reverse they give "/a/new", "/a" and then "/a/x".
KaString KaPosixDirPlatform::canonicalTarget_(const KaString& path) const {
    KaString absolute = normalizePath(path);
    if (absolute.empty() || absolute.front() != '/')
        absolute = currentPath() + absolute;

    KaList<KaString> pending; // components below the deepest existing ancestor, innermost first
    KaString existing = absolute;
    char resolved[PATH_MAX];
    while (::realpath(existing.c_str(), resolved) == nullptr) {
        // Trailing slashes go first, otherwise the piece after the last slash would be empty and
        // the cut would not reach a real name.
        while (existing.size() > 1 && existing.back() == '/')
            existing.pop_back();
        const std::size_t slash = existing.rfind('/');
        // Nothing is left to cut, for example when the working folder could not be read and the
        // path stayed relative. Returning here ends the loop.
        if (slash == KaString::npos || existing.size() <= 1)
            return absolute;
        pending.push_back(existing.substr(slash + 1));
        existing = slash == 0 ? KaString("/") : existing.substr(0, slash);
    }

    KaString result(resolved);
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (it->empty() || *it == ".")
            continue;
        if (*it == "..") {
            // Drops the last level as text; "/a" becomes "/", and "/" stays as it is.
            const std::size_t slash = result.rfind('/');
            result = slash == 0 || slash == KaString::npos ? KaString("/") : result.substr(0, slash);
            continue;
        }
        if (result.back() != '/')
            result += '/';
        result += *it;
    }
    return result;
}
