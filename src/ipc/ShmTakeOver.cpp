#include "ipc/ShmTakeOver.h"

#include "ipc/ShmAccess.h"
#include "ipc/ShmDamageReport.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmLeftovers.h"
#include "ipc/ShmLetGo.h"
#include "ipc/ShmNamePrefix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// Another process can only make a private name fail by guessing it first, and a loop can
// only keep the name flipping between held and free. On a machine with few cores such a
// loop can win the race many times in a row (seen: 64 in 5 of 200 take-overs on two busy
// cores), so the name is tried far longer than that; each try is two system calls.
constexpr int kPrivateNameAttempts = 8;
constexpr int kRenameAttempts = 4096;
// A folder whose owner keeps filling it while it is emptied is given a few passes.
constexpr int kRemovePasses = 4;
constexpr std::size_t kHexDigits = 16;

const char* kShmFolder = "/dev/shm";

std::uint64_t unguessable() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof(value), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(value)))
        return value;
    // Only before the machine's entropy is ready: the exclusive create still refuses a name
    // someone made first, and the next try takes another.
    static std::uint64_t counter = 0;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ (++counter * 0x9e3779b97f4a7c15ULL);
}

std::string privateSuffix() {
    char suffix[24];
    std::snprintf(suffix, sizeof(suffix), "~%016llx", static_cast<unsigned long long>(unguessable()));
    return suffix;
}

[[noreturn]] void fail(const KaString& systemName, const char* step, int error) {
    throw std::runtime_error(ShmEntry::objectText(systemName) + " cannot be taken over: " + step + ": " +
                             std::strerror(error));
}

struct FolderCloser {
    int fd;
    ~FolderCloser() {
        if (fd >= 0)
            close(fd);
    }
};

// One removal: where a folder too deep to walk goes (/dev/shm, under another private name
// of the base name), and when to stop.
struct Walk {
    int shm;
    std::string base;
    ShmTakeOver::Clock::time_point deadline;
    ShmTakeOver::Removal* removal;
};

bool removed(const Walk& walk) {
    if (walk.removal != nullptr)
        ++walk.removal->removed;
    return true;
}

bool removeAt(const Walk& walk, int folder, const char* name, int depth);

// Removes what the folder holds; false when something it found stays.
bool emptyFolder(const Walk& walk, int parent, const char* name, int depth) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return false;
    }
    bool emptied = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (!removeAt(walk, fd, entry->d_name, depth + 1)) {
            emptied = false;
            break;
        }
    }
    closedir(listing);
    return emptied;
}

// A folder at the walk's depth bound leaves its parent for /dev/shm, where a later pass
// starts on it from the top: every pass removes what is within reach, however deep the
// whole is, and keeps at most kRemoveDepth folders open.
bool moveUp(const Walk& walk, int folder, const char* name) {
    if (walk.shm < 0 || walk.base.empty())
        return false;
    for (int attempt = 0; attempt < kPrivateNameAttempts; ++attempt) {
        const std::string target = walk.base + privateSuffix();
        if (renameat2(folder, name, walk.shm, target.c_str(), RENAME_NOREPLACE) == 0) {
            if (walk.removal != nullptr)
                ++walk.removal->movedUp;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool removeAt(const Walk& walk, int folder, const char* name, int depth) {
    if (ShmTakeOver::Clock::now() >= walk.deadline)
        return false;
    // Removes a file, FIFO, socket, device or link itself; a folder says EISDIR.
    if (unlinkat(folder, name, 0) == 0)
        return removed(walk);
    if (errno == ENOENT)
        return true;
    if (errno != EISDIR)
        return false;
    if (depth >= ShmTakeOver::kRemoveDepth)
        return moveUp(walk, folder, name);
    // Its owner may keep filling it meanwhile: a few passes, then it stays; what cannot be
    // removed at all ends the walk at once.
    for (int pass = 0; pass < kRemovePasses; ++pass) {
        if (!emptyFolder(walk, folder, name, depth))
            return false;
        if (unlinkat(folder, name, AT_REMOVEDIR) == 0)
            return removed(walk);
        if (errno == ENOENT)
            return true;
        if (errno != ENOTEMPTY && errno != EEXIST)
            return false;
    }
    return false;
}

// What the name held, back under the private name, goes within the budget; the rest of a
// big folder, or the parts of a deep one moved up, go on in the background, without
// delaying the open.
void removeOrLeave(int folder, const char* privateEntry) {
    ShmTakeOver::Removal removal;
    if (!ShmTakeOver::removeEntry(folder, privateEntry, ShmTakeOver::Clock::now() + ShmTakeOver::kRemoveBudget,
                                  &removal) ||
        removal.movedUp > 0)
        ShmLeftovers::sweepInBackground();
}

// The fresh object is at the name and what the name held under the private name.
ShmTakeOver::Outcome settle(int folder, const char* privateEntry, const char* entry, const ShmTakeOver::Keep& keep,
                            ShmTakeOver::Report report) {
    struct stat held {};
    // Gone already: its owner may move or remove it (it is theirs, in a sticky folder).
    if (fstatat(folder, privateEntry, &held, AT_SYMLINK_NOFOLLOW) != 0)
        return ShmTakeOver::Outcome::Installed;
    if (keep && keep(held) && renameat2(folder, privateEntry, folder, entry, RENAME_EXCHANGE) == 0) {
        removeOrLeave(folder, privateEntry);
        return ShmTakeOver::Outcome::Kept;
    }
    // A leftover object of this account's is routine; anything else (a link among it) was
    // put there. Removing a link removes only that name: the object keeps its others.
    if (report == ShmTakeOver::Report::EachName &&
        (!S_ISREG(held.st_mode) || held.st_uid != geteuid() || ShmEntry::hasOtherNames(held)))
        ShmDamageReport::takenOver(KaString("/") + entry, held);
    // Nothing of it outlives its name at this account's cost: a link elsewhere keeps an
    // empty object.
    ShmLetGo::empty(folder, privateEntry, KaString("/") + entry);
    removeOrLeave(folder, privateEntry);
    return ShmTakeOver::Outcome::Installed;
}

} // namespace

ShmTakeOver::Fresh ShmTakeOver::makePrivate(const KaString& systemName, mode_t mode) {
    int error = EEXIST;
    for (int attempt = 0; attempt < kPrivateNameAttempts; ++attempt) {
        Fresh fresh{-1, systemName + KaString(privateSuffix())};
        fresh.fd = ShmEntry::open(fresh.privateName, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fresh.fd >= 0) {
            fchmod(fresh.fd, mode);
            return fresh;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    throw std::runtime_error(ShmEntry::objectText(systemName) + " cannot be made: " + std::strerror(error));
}

bool ShmTakeOver::place(const Fresh& fresh, const KaString& systemName) {
    const std::string from = ShmEntry::path(fresh.privateName);
    const std::string to = ShmEntry::path(systemName);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    const int error = errno;
    if (error == EEXIST)
        return false;
    throw std::runtime_error(ShmEntry::objectText(systemName) + " cannot be made: " + std::strerror(error));
}

ShmTakeOver::Outcome ShmTakeOver::install(const Fresh& fresh, const KaString& systemName, const Keep& keep,
                                          Report report) {
    const FolderCloser folder{open(kShmFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) {
        const int error = errno;
        discard(fresh);
        fail(systemName, kShmFolder, error);
    }
    // Entries of the folder: the names without their leading '/'.
    const char* privateEntry = fresh.privateName.c_str() + 1;
    const char* entry = systemName.c_str() + 1;
    int error = EBUSY;
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (renameat2(folder.fd, privateEntry, folder.fd, entry, RENAME_EXCHANGE) == 0)
            return settle(folder.fd, privateEntry, entry, keep, report);
        error = errno;
        if (error != ENOENT)
            break;
        // The name holds nothing (any more).
        if (renameat2(folder.fd, privateEntry, folder.fd, entry, RENAME_NOREPLACE) == 0)
            return Outcome::Installed;
        error = errno;
        if (error != EEXIST)
            break;
    }
    discard(fresh);
    fail(systemName, "renameat2", error);
}

void ShmTakeOver::discard(const Fresh& fresh) {
    if (!fresh.privateName.empty())
        shm_unlink(fresh.privateName.c_str());
}

bool ShmTakeOver::removeEntry(int folder, const char* name, Clock::time_point deadline, Removal* removal) {
    const Walk walk{folder, baseOfPrivate(name), deadline, removal};
    return removeAt(walk, folder, name, 0);
}

std::string ShmTakeOver::baseOfPrivate(const char* entry) {
    const std::size_t length = std::strlen(entry);
    if (length <= kHexDigits + 1 || entry[length - kHexDigits - 1] != '~')
        return {};
    for (std::size_t i = length - kHexDigits; i < length; ++i) {
        const char c = entry[i];
        if ((c < '0' || c > '9') && (c < 'a' || c > 'f'))
            return {};
    }
    return std::string(entry, length - kHexDigits - 1);
}

bool ShmTakeOver::removeDamaged(const KaString& shmName, const ShmObjectFile& damaged) {
    if (!damaged.known())
        return false;
    const KaString systemName = ShmNamePrefix::systemName(shmName);
    struct stat info {};
    if (lstat(ShmEntry::path(systemName).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != damaged.device || info.st_ino != damaged.inode || !ShmAccess::mayRemove(info.st_uid))
        return false;
    ShmLetGo::emptyAt(systemName, damaged);
    return shm_unlink(systemName.c_str()) == 0;
}

} // namespace ka::ipc::detail
