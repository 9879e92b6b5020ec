#include "ipc/RpcAnswerTakeBack.h"

#include "core/runtime/KaGuardedMappings.h"
#include "ipc/LogRate.h"
#include "ipc/ProcessSaidOnce.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmGuardedMapping.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNoSpace.h"
#include "ipc/ShmNoSpaceReport.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmPages.h"
#include "ipc/ShmTakeOver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::detail {

namespace {

// What was done at a held name: a queue of the caller's own made there, or the entry only
// removed (a name the caller does not listen on, whose queue it makes itself when it does).
enum class TakenBack { Made, Removed };

// One take-back at a time in this process: a request's answer and the heartbeat's look
// may meet the same name, and the second would only exchange the first's queue away.
std::mutex& answerTakeBackMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The real id on a "Uid:" or "Gid:" line of /proc/<pid>/status (real, effective, saved, fs).
bool realIds(std::uint32_t pid, uid_t& uid, gid_t& gid) {
    char path[40];
    std::snprintf(path, sizeof(path), "/proc/%u/status", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* uidLine = std::strstr(text, "\nUid:");
    const char* gidLine = std::strstr(text, "\nGid:");
    unsigned long realUid = 0;
    unsigned long realGid = 0;
    if (uidLine == nullptr || gidLine == nullptr || std::sscanf(uidLine + 5, "%lu", &realUid) != 1 ||
        std::sscanf(gidLine + 5, "%lu", &realGid) != 1)
        return false;
    uid = static_cast<uid_t>(realUid);
    gid = static_cast<gid_t>(realGid);
    return true;
}

// Said once per caller, holder and what was done while the caller runs, at LogRate's pace:
// any account can start processes that each have their names held, so the first line of a
// minute is said and the rest counted, for each account of the callers (an attacker's
// processes are all of its own, and never keep another user's console from being said).
void sayTakenBack(const RpcAnswerTakeBack::Caller& caller, const ShmEntryHolder& holder, const KaString& where,
                  TakenBack done) {
    static auto* said = new ProcessSaidOnce;
    const std::string held(holder.text());
    const bool made = done == TakenBack::Made;
    if (!said->first(caller.pid, caller.startTicks, (made ? "made\n" : "removed\n") + held))
        return;
    const std::string names = "Answer queue names of process " + std::to_string(caller.pid) + " (" +
                              std::string(ShmForeignObject::accountText(caller.uid).c_str()) + ") under " +
                              std::string(where.c_str());
    const std::string finding =
        std::string(made ? "made" : "removed") + ", callers of uid " + std::to_string(caller.uid);
    const LogRate::Kind kind{"ka.ipc.shm", "answer names taken back", finding.c_str()};
    if (made)
        LogRate::process().say(kind, names + " were held by " + held + ": taken back, made anew as the caller's own");
    else
        LogRate::process().say(kind, names + " that it does not listen on were held by " + held +
                                         ": removed, nothing made in their place");
}

// A regular object of the account under this one name: only the account or root put it
// there.
bool accountsAlone(const struct stat& entry, uid_t account) {
    return ShmEntry::isObject(entry) && !ShmEntry::hasOtherNames(entry) && entry.st_uid == account;
}

// The fresh object whole, of the caller's account and owner-only; false when a step failed.
// Throws ShmNoSpace when /dev/shm has no room for its pages, which are had before the
// first write: a page a full tmpfs cannot give would be a bus error there.
bool prepareFor(const ShmTakeOver::Fresh& fresh, const RpcAnswerTakeBack::Layout& layout,
                const RpcAnswerTakeBack::Caller& caller, const KaString& systemName) {
    ShmPages::reserve(fresh.fd, layout.size, systemName);
    void* address = mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, fresh.fd, 0);
    if (address == MAP_FAILED)
        return false;
    // Guarded as every mapping of the layer, though nobody else can open it yet.
    if (!ShmGuardedMapping::guard(address, layout.size, fresh.fd)) {
        munmap(address, layout.size);
        return false;
    }
    bool prepared = true;
    try {
        layout.prepare(address, true);
        __atomic_store_n(static_cast<std::uint64_t*>(address), ShmSegment::identityWord(layout.identity),
                         __ATOMIC_RELEASE);
    } catch (...) {
        prepared = false;
    }
    prepared = prepared && !KaGuardedMappings::damaged(KaGuardedMappings::find(address));
    ShmSegment::unmap(address, layout.size);
    return prepared && fchown(fresh.fd, caller.uid, caller.gid) == 0 &&
           fchmod(fresh.fd, ShmAccess::kOwnerOnlyMode) == 0;
}

// A queue root made for a caller, until it is let go.
struct MadeQueue {
    std::string systemName;
    std::uint32_t pid = 0;
    std::uint64_t startTicks = 0;
    uid_t account = 0;
    ShmObjectFile file;
};

// Under answerTakeBackMutex. Oldest first; bounded by kMadeInAll.
std::vector<MadeQueue>& madeQueues() {
    static auto* made = new std::vector<MadeQueue>;
    return *made;
}

std::size_t madeFor(uid_t account) {
    const auto& made = madeQueues();
    return static_cast<std::size_t>(std::count_if(
        made.begin(), made.end(), [account](const MadeQueue& queue) { return queue.account == account; }));
}

// Cuts the queue to nothing and removes its name while the name still holds it; never
// follows a link or waits. Whoever still maps it meets the mapping guard.
void letGo(const MadeQueue& queue) {
    const int fd = ShmEntry::open(queue.systemName, O_RDWR);
    if (fd < 0)
        return;
    struct stat info {};
    const bool same =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ShmObjectFile{info.st_dev, info.st_ino} == queue.file;
    if (same) {
        (void)fchmod(fd, ShmAccess::kOwnerOnlyMode);
        (void)ftruncate(fd, 0);
        // Root alone may remove another account's entry from the sticky folder: the name
        // holds this object still, whoever would put another there.
        shm_unlink(queue.systemName.c_str());
    }
    ::close(fd);
}

// Said once per account (and bound) for as long as the book remembers it, at LogRate's pace.
void sayAtBound(uid_t account, std::size_t made) {
    const std::string finding = "at bound, uid " + std::to_string(account);
    const LogRate::Kind kind{"ka.ipc.shm", "answer queues made for callers", finding.c_str()};
    LogRate::process().sayOnce(kind, finding + "\n" + std::to_string(made),
                               "Answer queues for processes of " +
                                   std::string(ShmForeignObject::accountText(account).c_str()) +
                                   " are not made: " + std::to_string(made) +
                                   " made for its live processes already, the most this server makes");
}

// Said once per name until it is made: the heartbeat tries again each second.
void sayCannotMake(const RpcAnswerTakeBack::Caller& caller, const std::optional<struct stat>& held,
                   const KaString& where, const ShmNoSpace& full) {
    std::string line = "Answer queue of process " + std::to_string(caller.pid) + " (" +
                       std::string(ShmForeignObject::accountText(caller.uid)) + ") under " + std::string(where) +
                       " cannot be made as the caller's own yet";
    if (held)
        line += ", its name held by " + std::string(ShmEntryHolder::of(*held).text());
    line += std::string(": ") + full.what() +
            "; tried again at each request of the caller and each heartbeat that finds it subscribed";
    ShmNoSpaceReport::cannotMake(full.systemName(), line, LogRate::Whose::Others);
}

} // namespace

std::optional<RpcAnswerTakeBack::Caller> RpcAnswerTakeBack::liveCaller(std::uint32_t pid, std::uint64_t startTicks) {
    if (pid == 0 || startTicks == 0 || ProcessStartTime::of(pid) != startTicks)
        return std::nullopt;
    Caller caller{pid, startTicks, 0, 0};
    if (!realIds(pid, caller.uid, caller.gid))
        return std::nullopt;
    // Read again: the ids must be those of the process that began then, not of a later one.
    if (ProcessStartTime::of(pid) != startTicks)
        return std::nullopt;
    return caller;
}

std::optional<ShmEntryHolder> RpcAnswerTakeBack::heldAgainst(const KaString& shmName, uid_t account) {
    const auto entry = ShmEntry::status(ShmNamePrefix::systemName(shmName));
    if (!entry || accountsAlone(*entry, account))
        return std::nullopt;
    return ShmEntryHolder::of(*entry);
}

bool RpcAnswerTakeBack::remake(const KaString& shmName, const Layout& layout, const Caller& caller,
                               const KaString& where) {
    // A row any account may write can name this process: it answers into no queue of its own.
    if (!ShmAccess::servesEveryAccount() || caller.pid == static_cast<std::uint32_t>(getpid()))
        return false;
    std::lock_guard lock(answerTakeBackMutex());
    const KaString systemName = ShmNamePrefix::systemName(shmName);
    const auto before = ShmEntry::status(systemName);
    if (before && accountsAlone(*before, caller.uid))
        return true;
    const std::size_t forAccount = madeFor(caller.uid);
    if (forAccount >= kMadePerAccount || madeQueues().size() >= kMadeInAll) {
        sayAtBound(caller.uid, forAccount);
        return false;
    }
    ShmTakeOver::Fresh fresh;
    try {
        fresh = ShmTakeOver::makePrivate(systemName, ShmAccess::kOwnerOnlyMode);
    } catch (...) {
        return false;
    }
    const auto settled = [&](bool placed) {
        if (!placed)
            ShmTakeOver::discard(fresh);
        ::close(fresh.fd);
        return placed;
    };
    // Nothing is put in place for a process that ended meanwhile (its pid may name another
    // account's process by now).
    bool prepared = false;
    try {
        prepared = prepareFor(fresh, layout, caller, systemName);
    } catch (const ShmNoSpace& full) {
        sayCannotMake(caller, before, where, full);
    } catch (const std::exception&) {
    }
    if (!prepared || !liveCaller(caller.pid, caller.startTicks))
        return settled(false);
    const uid_t account = caller.uid;
    ShmTakeOver::Outcome outcome = ShmTakeOver::Outcome::Kept;
    try {
        // What the name held comes back under the private name and goes as a name only.
        outcome = ShmTakeOver::install(
            fresh, systemName, [account](const struct stat& held) { return accountsAlone(held, account); },
            ShmTakeOver::Report::ByCaller);
    } catch (...) {
        // install removed the fresh object.
        ::close(fresh.fd);
        return false;
    }
    struct stat made {};
    if (outcome == ShmTakeOver::Outcome::Installed && fstat(fresh.fd, &made) == 0)
        madeQueues().push_back(
            {std::string(systemName), caller.pid, caller.startTicks, account, ShmObjectFile{made.st_dev, made.st_ino}});
    ::close(fresh.fd);
    // Kept: the caller made its own meanwhile, and nothing of root's is there to say.
    if (before && !accountsAlone(*before, account) && outcome != ShmTakeOver::Outcome::Kept)
        sayTakenBack(caller, ShmEntryHolder::of(*before), where, TakenBack::Made);
    return true;
}

std::size_t RpcAnswerTakeBack::letGoOfEnded(std::size_t limit) {
    std::lock_guard lock(answerTakeBackMutex());
    auto& made = madeQueues();
    std::size_t looked = 0;
    std::size_t letGoOf = 0;
    for (auto queue = made.begin(); queue != made.end() && looked < limit; ++looked) {
        if (!ProcessStartTime::ended(queue->pid, queue->startTicks)) {
            ++queue;
            continue;
        }
        letGo(*queue);
        queue = made.erase(queue);
        ++letGoOf;
    }
    return letGoOf;
}

std::size_t RpcAnswerTakeBack::madeCount() {
    std::lock_guard lock(answerTakeBackMutex());
    return madeQueues().size();
}

namespace {

bool removeFromFolder(const KaString& systemName) {
    const int folder = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool removed = ShmTakeOver::removeEntry(folder, systemName.c_str() + 1);
    ::close(folder);
    return removed;
}

} // namespace

bool RpcAnswerTakeBack::removeHeldAgainst(const KaString& shmName, const Caller& caller, const KaString& where) {
    if (!ShmAccess::servesEveryAccount())
        return false;
    std::lock_guard lock(answerTakeBackMutex());
    const KaString systemName = ShmNamePrefix::systemName(shmName);
    const auto entry = ShmEntry::status(systemName);
    if (!entry || accountsAlone(*entry, caller.uid))
        return false;
    const bool removed = removeFromFolder(systemName);
    if (removed)
        sayTakenBack(caller, ShmEntryHolder::of(*entry), where, TakenBack::Removed);
    return removed;
}

bool RpcAnswerTakeBack::removeForDeadCaller(const KaString& shmName, std::uint32_t pid, std::uint64_t startTicks) {
    if (!ShmAccess::servesEveryAccount() || !ProcessStartTime::ended(pid, startTicks))
        return false;
    const KaString systemName = ShmNamePrefix::systemName(shmName);
    const auto entry = ShmEntry::status(systemName);
    if (!entry || (entry->st_uid == 0 && !ShmEntry::hasOtherNames(*entry)))
        return false;
    return removeFromFolder(systemName);
}

} // namespace ka::ipc::detail
