#pragma once

#include <string>
#include <sys/types.h>

// An open folder of this user's own: a place where files of the user's may be written
// without another account planting a link, a pipe or a file of its own in their place,
// or swapping the folder. The checks are made on open descriptors, walking the resolved
// path down from "/" without following a link:
// - every folder above it belongs to the user or to root, and no other account can
//   write into it unless it is sticky (as /tmp, where nobody moves or removes the
//   entries of another);
// - the folder itself belongs to the user and no other account can write into it;
//   with Access::Private, no other account may even read or enter it.
// Another account can write into a folder that grants write to others, or to its group
// unless that group is the user's own private group (made group-writable under the
// usual umask 002 of user private groups). Root passes no permission check, so these
// checks look at owners and modes, never at what a write would do.
class KaOwnFolder {
public:
    // A home is commonly 0755, so one that others may read is accepted; a runtime folder
    // is made 0700 for its user, and a folder of the user's secrets is kept that way.
    enum class Access { OthersMayRead, Private };
    enum class Problem {
        None,
        NotAbsolute,
        Missing,
        NotAFolder,
        Link,
        NotOwn,
        OpenToOthers,
        UnsafeAbove,
        NameTooLong,
        WrongType,
        Failed,
    };

    KaOwnFolder() = default;
    ~KaOwnFolder();
    KaOwnFolder(KaOwnFolder&& other) noexcept;
    KaOwnFolder& operator=(KaOwnFolder&& other) noexcept;
    KaOwnFolder(const KaOwnFolder&) = delete;
    KaOwnFolder& operator=(const KaOwnFolder&) = delete;

    // Whether the path's last level may be a link to the folder (a home kept elsewhere),
    // or must be the folder itself (a name in a shared folder, where anyone can plant one).
    enum class LastLevel { MayBeLink, NoLink };
    // The folder at the path (links on the way are resolved, and the resolved path is
    // what is checked and kept), or an invalid one with the problem found.
    static KaOwnFolder open(const std::string& path, Access access, LastLevel last = LastLevel::MayBeLink);
    // The folder at the path as a place to make folders of the user's own in, which may be
    // shared (a working folder under /tmp): it and every folder above it belong to the user
    // or root and none can be written by another account unless it is sticky. Links on
    // the way are resolved. Open as a path only: for below() and other *at calls.
    static KaOwnFolder openToHold(const std::string& path);
    // Whether below() makes the levels that are missing, or stops at the first with
    // Problem::Missing (to learn whether a folder could be made, without making it).
    enum class Levels { Make, Existing };
    // The levels of `relative` (separated by "/", empty pieces skipped) below this folder,
    // made with `mode` when missing; the levels on the way are checked like the folders
    // above, the last one like open's. With no level, this folder checked anew. A level that
    // is a link is followed only when the whole way to its target passes, and with
    // LastLevel::NoLink not at all (a name another account may have planted).
    KaOwnFolder below(const std::string& relative, Access access, Levels levels = Levels::Make, mode_t mode = 0700,
                      LastLevel links = LastLevel::MayBeLink) const;

    // The user's home (kaUserHome), others may read it.
    static KaOwnFolder home();
    // "XDG_RUNTIME_DIR", private to the user and no link; invalid when it is unset or empty.
    static KaOwnFolder runtime();
    // Where the user's own files go: the home, else the runtime folder; invalid (with the
    // home's problem) when neither is the user's own. Never the temporary folder or the
    // working folder, which other accounts or other programs share.
    static KaOwnFolder userBase();

    bool valid() const { return fd_ >= 0; }
    // Open read-only as a directory, close-on-exec; -1 when invalid.
    int fd() const { return fd_; }
    // Absolute and resolved, without a trailing "/" (except "/" itself); the path tried
    // when invalid.
    const std::string& path() const { return path_; }
    Problem problem() const { return problem_; }
    // What the problem says of a folder, to follow its path: "belongs to another account".
    static const char* describe(Problem problem);

    // Opens `name` in the folder `folderFd` without following a link, with `flags` (and
    // O_NOFOLLOW | O_CLOEXEC added; O_CREAT makes it with `mode`), and keeps it only when
    // it is of `type` (S_IFREG, S_IFIFO, ...), this user's own and, with Access::Private,
    // closed to every other account, else with no write for them. -1 otherwise, with why in
    // `problem` when given (Missing when nothing is there). Only open, fstat and close:
    // safe in a signal handler.
    static int openEntry(int folderFd, const char* name, int flags, mode_t type, Access access, mode_t mode = 0600,
                         Problem* problem = nullptr);

private:
    enum class Rule { Above, Own, OwnPrivate };
    static KaOwnFolder walk_(const std::string& resolved, Rule last);
    static KaOwnFolder openResolving_(const std::string& path, Rule last, LastLevel lastLevel);
    static KaOwnFolder failed_(const std::string& path, Problem problem);

    int fd_ = -1;
    std::string path_;
    Problem problem_ = Problem::Failed;
};
