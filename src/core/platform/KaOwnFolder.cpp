/*
 * Opens folders and entries as descriptors and returns them only after owner, type and permission
 * bits were checked on the open descriptor itself, so a check and later use concern the same
 * object. Absolute paths go through openResolving_, which resolves links, and then walk_, which
 * descends from "/" and judges each level; below starts from a folder already held and applies the
 * same judge level by level. A refusal comes back as an object carrying the path and a Problem.
 * The object owns its descriptor and closes it when destroyed or assigned over.
 */
#include "core/platform/KaOwnFolder.h"

#include "core/platform/KaAccountLookup.h"
#include "core/platform/KaUserHome.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Problem = KaOwnFolder::Problem;

// The group holds this user alone: the user's primary group, named after the user, with
// no other member (a user private group).
bool isUsersPrivateGroup(gid_t gid) {
    // The effective uid counts, as in the owner checks. A failed lookup of the account or group
    // returns false, so group write access is then treated as open to others.
    const auto user = KaAccountLookup::user(::geteuid());
    if (!user || user->primaryGroup != gid)
        return false;
    const auto group = KaAccountLookup::group(gid);
    if (!group || group->name != user->name)
        return false;
    // The user may be listed in their own group; one other name is enough to refuse.
    for (const std::string& member : group->members) {
        if (member != user->name)
            return false;
    }
    return true;
}

bool othersCanWrite(const struct stat& info) {
    if ((info.st_mode & S_IWOTH) != 0)
        return true;
    // The account databases are asked only when the group write bit is set. Mode 0775 passes with
    // the user's private group and fails with a shared one; 0777 fails for either.
    return (info.st_mode & S_IWGRP) != 0 && !isUsersPrivateGroup(info.st_gid);
}

// Reasons without a case of their own, such as EACCES, become Failed.
Problem problemFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return Problem::Missing;
    case ENOTDIR:
        return Problem::NotAFolder;
    case ENAMETOOLONG:
        return Problem::NameTooLong;
    case ELOOP:
        return Problem::Link;
    default:
        return Problem::Failed;
    }
}

// Empty pieces are dropped: "/home//ann/" gives "home" and "ann", and "/" gives none, which walk_
// takes as the root itself. "." and ".." are kept, so callers must deal with them.
std::vector<std::string> piecesOf(const std::string& path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            pieces.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return pieces;
}

// The root already ends in its slash; without this case its children would read "//name".
std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

} // namespace

KaOwnFolder::~KaOwnFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
KaOwnFolder::KaOwnFolder(KaOwnFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), problem_(other.problem_) {}

KaOwnFolder& KaOwnFolder::operator=(KaOwnFolder&& other) noexcept {
    if (this != &other) {
        // The folder held until now is closed first, or its descriptor would leak; the
        // self-assignment test above keeps that from closing the one being kept.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        problem_ = other.problem_;
    }
    return *this;
}

KaOwnFolder KaOwnFolder::failed_(const std::string& path, Problem problem) {
    KaOwnFolder folder;
    folder.path_ = path;
    folder.problem_ = problem;
    return folder;
}

namespace {

// Whether a folder met on the way (rule Above) or the folder itself passes; the problem
// it shows when not.
Problem judge(const struct stat& info, bool above, bool closed) {
    if (!S_ISDIR(info.st_mode))
        return above ? Problem::UnsafeAbove : Problem::NotAFolder;
    // A level on the way may belong to the user or to root. Write access for others is accepted
    // there only with the sticky bit, which stops them from renaming or removing entries they do
    // not own: root's 1777 folder passes, a 0777 one does not.
    if (above) {
        const bool trustedOwner = info.st_uid == ::geteuid() || info.st_uid == 0;
        const bool shared = othersCanWrite(info) && (info.st_mode & S_ISVTX) == 0;
        return trustedOwner && !shared ? Problem::None : Problem::UnsafeAbove;
    }
    // The folder itself must be the user's; root's ownership is not enough here. Mode 0755 passes
    // unless closed is set, which wants no group or other bits at all, as in 0700.
    if (info.st_uid != ::geteuid())
        return Problem::NotOwn;
    if (othersCanWrite(info) || (closed && (info.st_mode & 077) != 0))
        return Problem::OpenToOthers;
    return Problem::None;
}

} // namespace

// Each level is opened below the one before, never through a link; levels above the last
// are opened only to be looked at and walked through.
KaOwnFolder KaOwnFolder::walk_(const std::string& resolved, Rule last) {
    // For "/home/ann" the pieces are "home" and "ann": level 0 judges "/", level 1 "home", and
    // level 2, equal to the number of pieces, is the folder itself. With no pieces the root is
    // both first and last.
    const std::vector<std::string> pieces = piecesOf(resolved);
    const std::string path = pieces.empty() ? std::string("/") : resolved;
    // Only the folder itself is opened for reading: the ones on the way may deny that.
    const int lastAccess = last == Rule::Above ? O_PATH : O_RDONLY;
    int fd = ::open("/", (pieces.empty() ? lastAccess : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t level = 0;; ++level) {
        // Covers the open of "/" and the openat of the previous round, whose errno is set again at
        // the end of the loop.
        if (fd < 0)
            return failed_(path, problemFromErrno(errno));
        const bool isLast = level == pieces.size();
        struct stat info {};
        const Rule rule = isLast ? last : Rule::Above;
        const Problem problem =
            ::fstat(fd, &info) != 0 ? Problem::Failed : judge(info, rule == Rule::Above, rule == Rule::OwnPrivate);
        if (problem != Problem::None) {
            ::close(fd);
            // The path reported is the whole one asked for, even when a level further up was
            // refused.
            return failed_(path, problem);
        }
        if (isLast) {
            KaOwnFolder folder;
            folder.fd_ = fd;
            folder.path_ = path;
            folder.problem_ = Problem::None;
            return folder;
        }
        const int openFlags = (level + 1 == pieces.size() ? lastAccess : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        const int next = ::openat(fd, pieces[level].c_str(), openFlags);
        // Saved at once, since fstatat and close below may overwrite errno before the next round
        // reads it.
        int error = errno;
        struct stat entry {};
        // A link opened with O_DIRECTORY | O_NOFOLLOW reads as ENOTDIR; say what it is.
        if (next < 0 && error == ENOTDIR && ::fstatat(fd, pieces[level].c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(entry.st_mode))
            error = ELOOP;
        ::close(fd);
        fd = next;
        errno = error;
    }
}

KaOwnFolder KaOwnFolder::openResolving_(const std::string& path, Rule last, LastLevel lastLevel) {
    if (path.empty() || path.front() != '/')
        return failed_(path, Problem::NotAbsolute);
    std::string trimmed = path;
    // Without this, "/run/x/" would yield an empty last name below. The size test keeps "/"
    // itself.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    // Without following the last level, only the folder holding it is resolved; the walk
    // then refuses a link in its place.
    const bool keepLast = lastLevel == LastLevel::NoLink && trimmed != "/";
    // With NoLink, "/run/user/1000" resolves "/run/user" and puts "1000" back unresolved; "/data"
    // resolves "/". A missing folder is reported as Missing by realpath, or by the walk if only
    // the last level is absent.
    const std::string toResolve = keepLast ? (slash == 0 ? std::string("/") : trimmed.substr(0, slash)) : trimmed;
    char* resolved = ::realpath(toResolve.c_str(), nullptr);
    if (resolved == nullptr)
        return failed_(path, problemFromErrno(errno));
    std::string canonical = resolved;
    std::free(resolved);
    if (keepLast) {
        const std::string name = trimmed.substr(slash + 1);
        // These name another folder rather than an entry of the resolved one, so appending them
        // would leave a path that is not canonical.
        if (name == "." || name == "..")
            return failed_(path, Problem::Failed);
        canonical = joined(canonical, name);
    }
    return walk_(canonical, last);
}

KaOwnFolder KaOwnFolder::open(const std::string& path, Access access, LastLevel last) {
    return openResolving_(path, access == Access::Private ? Rule::OwnPrivate : Rule::Own, last);
}

// Judges the last level like those above it, so root's folder or a sticky shared one passes too.
// The descriptor is O_PATH: it serves as a starting point for the *at calls but cannot be read for
// a listing.
KaOwnFolder KaOwnFolder::openToHold(const std::string& path) {
    return openResolving_(path, Rule::Above, LastLevel::MayBeLink);
}

KaOwnFolder KaOwnFolder::below(const std::string& relative, Access access, Levels make, mode_t mode,
                               LastLevel links) const {
    if (!valid())
        return failed_(path_, problem_);
    const std::vector<std::string> levels = piecesOf(relative);
    // Nothing to descend, so the folder is opened anew and judged by the access asked for here,
    // which may be stricter than the one it was opened with.
    if (levels.empty())
        return open(path_, access);
    const Rule lastRule = access == Access::Private ? Rule::OwnPrivate : Rule::Own;
    KaOwnFolder current;
    for (std::size_t index = 0; index < levels.size(); ++index) {
        const std::string& name = levels[index];
        // The parent's descriptor stays open through the whole round; current gives it up only
        // when next is moved in at the end.
        const int parentFd = index == 0 ? fd_ : current.fd_;
        const std::string childPath = joined(index == 0 ? path_ : current.path_, name);
        // In "KaCrashDumps/app" the first level is judged as one on the way and only "app" must
        // meet the access asked for.
        const Rule rule = index + 1 == levels.size() ? lastRule : Rule::Above;
        if (name == "." || name == "..")
            return failed_(childPath, Problem::Failed);
        // An existing entry is no failure: it keeps its mode and is judged below like a new one.
        // Levels made before a later failure stay in place.
        if (make == Levels::Make && ::mkdirat(parentFd, name.c_str(), mode) != 0 && errno != EEXIST)
            return failed_(childPath, problemFromErrno(errno));
        struct stat entry {};
        if (::fstatat(parentFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return failed_(childPath, problemFromErrno(errno));
        // NoLink refuses a link at each level of the relative path, not just the last.
        if (S_ISLNK(entry.st_mode) && links == LastLevel::NoLink)
            return failed_(childPath, Problem::Link);
        // A link (the user's dotfiles kept elsewhere) is followed only as far as the
        // whole way to its target passes.
        KaOwnFolder next =
            S_ISLNK(entry.st_mode) ? openResolving_(childPath, rule, LastLevel::MayBeLink) : KaOwnFolder();
        if (!S_ISLNK(entry.st_mode)) {
            // O_NOFOLLOW is repeated because the entry may have changed since fstatat looked at
            // it. A plain file fails on O_DIRECTORY and is reported as NotAFolder.
            const int flags = (rule == Rule::Above ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            const int fd = ::openat(parentFd, name.c_str(), flags);
            if (fd < 0)
                return failed_(childPath, problemFromErrno(errno));
            struct stat info {};
            const Problem problem =
                ::fstat(fd, &info) != 0 ? Problem::Failed : judge(info, rule == Rule::Above, rule == Rule::OwnPrivate);
            if (problem != Problem::None) {
                ::close(fd);
                return failed_(childPath, problem);
            }
            next.fd_ = fd;
            next.path_ = childPath;
            next.problem_ = Problem::None;
        }
        // Reached with a failure only through a link, for example one whose target does not exist.
        // After a link that passes, path_ is the resolved target, and further levels are named
        // below that.
        if (!next.valid())
            return next;
        current = std::move(next);
    }
    return current;
}

KaOwnFolder KaOwnFolder::home() {
    const std::string home = kaUserHome();
    return home.empty() ? failed_(home, Problem::Missing) : open(home, Access::OthersMayRead);
}

KaOwnFolder KaOwnFolder::runtime() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0')
        return failed_(std::string(), Problem::Missing);
    // Stricter than home: no access for group or others, and the last level may not be a link.
    return open(runtime, Access::Private, LastLevel::NoLink);
}

KaOwnFolder KaOwnFolder::userBase() {
    KaOwnFolder home = KaOwnFolder::home();
    if (home.valid())
        return home;
    KaOwnFolder runtime = KaOwnFolder::runtime();
    // When neither passes, the home's problem is the one returned. The moves are needed because a
    // conditional expression would otherwise ask for a copy.
    return runtime.valid() ? std::move(runtime) : std::move(home);
}

// Each text continues a sentence that begins with the path. Failed leaves the switch and shares
// the final text with values outside the list.
const char* KaOwnFolder::describe(Problem problem) {
    switch (problem) {
    case Problem::None:
        return "is the user's own";
    case Problem::NotAbsolute:
        return "is not an absolute path";
    case Problem::Missing:
        return "does not exist";
    case Problem::NotAFolder:
        return "is not a folder";
    case Problem::Link:
        return "is a link";
    case Problem::NotOwn:
        return "belongs to another account";
    case Problem::OpenToOthers:
        return "is open to other accounts";
    case Problem::UnsafeAbove:
        return "lies in a folder that other accounts can change";
    case Problem::NameTooLong:
        return "has a name too long for the file system";
    case Problem::WrongType:
        return "is not the kind of file expected there";
    case Problem::Failed:
        break;
    }
    return "cannot be opened";
}

int KaOwnFolder::openEntry(int folderFd, const char* name, int flags, mode_t type, Access access, mode_t mode,
                           Problem* problem) {
    Problem found = Problem::None;
    const int fd = ::openat(folderFd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    struct stat info {};
    // The group write bit is refused here even for the user's private group, unlike for folders:
    // 0644 passes with OthersMayRead, 0664 does not, and Private wants 0600 or less for group and
    // others.
    const mode_t closedBits = access == Access::Private ? 077 : 022;
    if (fd < 0)
        found = problemFromErrno(errno);
    else if (::fstat(fd, &info) != 0)
        found = Problem::Failed;
    else if ((info.st_mode & S_IFMT) != type)
        found = Problem::WrongType;
    else if (info.st_uid != ::geteuid())
        found = Problem::NotOwn;
    else if ((info.st_mode & closedBits) != 0)
        found = Problem::OpenToOthers;
    // Written on success too, as None, so a caller may reuse one variable across calls.
    if (problem != nullptr)
        *problem = found;
    // The caller owns the returned descriptor and must close it; a refused entry that did open is
    // closed here.
    if (found == Problem::None)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}
