/*
 * Finds out which shared object a response queue's name leads to and which account a process runs
 * under, and logs why an answer was not written. The look-ups read the file system afresh at each
 * call and keep nothing: a sink's constructor stores what linkedInode and mappedStatus return, and
 * takesAnswersOf later sets the stored owner against processOwner. Only noteUnanswered has state,
 * shared by every sink of the process: what was already said of each caller.
 */
#include "remote/KaRemoteResponseSink.h"

#include "ipc/LogRate.h"
#include "ipc/ProcessSaidOnce.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kSinkLogCategory = "ka.core.remote.karemoteobject";

} // namespace

std::optional<ino_t> KaRemoteResponseSinkBase::linkedInode(const ka::ipc::Registry& registry,
                                                           const KaString& queueName) {
    const KaString shmName = ka::ipc::detail::make_shm_name(registry.domain(), registry.object(), queueName);
    struct stat info {};
    // Any failure of the status call counts as no object, not just a missing name; the sink's
    // constructor then stores inode 0.
    if (stat((KaString("/dev/shm") + ka::ipc::detail::ShmNamePrefix::systemName(shmName)).c_str(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}

std::optional<struct stat> KaRemoteResponseSinkBase::mappedStatus(const KaString& shmName,
                                                                  const ka::ipc::detail::ShmObjectFile& file) {
    const int fd = ka::ipc::detail::ShmEntry::open(ka::ipc::detail::ShmNamePrefix::systemName(shmName), O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // Read from the descriptor, not by name again, so the identity compared and the status
    // returned belong to one object even if the name changes hands meanwhile.
    const bool statted = fstat(fd, &info) == 0;
    close(fd);
    // An inode number is unique only within its device, so both must match. On nothing the sink's
    // owner stays empty and takesAnswersOf refuses.
    if (!statted || !file.known() || ka::ipc::detail::ShmObjectFile{info.st_dev, info.st_ino} != file)
        return std::nullopt;
    return info;
}

std::optional<uid_t> KaRemoteResponseSinkBase::processOwner(std::uint32_t pid) {
    if (pid == 0)
        return std::nullopt;
    struct stat info {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return std::nullopt;
    return info.st_uid;
}

void KaRemoteResponseSinkBase::noteUnanswered(const KaString& shmName, Unanswered why, std::uint32_t callerPid,
                                              const char* refusal) {
    using ka::ipc::detail::LogRate;
    // The defaults are the NoQueue case. The finding is a fixed short word for the log's kind; the
    // reason may carry a refusal's varying text, so it stays out of the kind.
    const char* finding = "no queue";
    std::string reason = "the caller has no response queue";
    switch (why) {
    case Unanswered::NoQueue:
        break;
    case Unanswered::Refused:
        finding = "refused";
        reason = refusal != nullptr ? refusal : "it cannot be opened";
        break;
    case Unanswered::Linked:
        finding = "linked";
        reason = "it is a link to another object";
        break;
    case Unanswered::OtherAccount:
        finding = "other account";
        reason = "it belongs to neither root nor the account of its caller (another account made it)";
        break;
    }
    // Any account may name any live process as a request's caller: what is said of each
    // goes with it.
    static auto* said = new ka::ipc::detail::ProcessSaidOnce;
    // The reason is part of the key: a queue first refused and later found linked is logged for
    // both.
    if (!said->first(callerPid, ka::ipc::detail::ProcessStartTime::of(callerPid),
                     std::string(shmName.c_str()) + "\n" + reason))
        return;
    // A kind per account of the callers: the attacker's requests may name its own processes
    // without end, but not keep another account's caller from being said.
    const std::optional<uid_t> account = processOwner(callerPid);
    // A linked queue of a caller under uid 1000 gives "linked, callers of uid 1000"; once that
    // caller's /proc entry is gone, "linked, callers of no one".
    const std::string kind =
        std::string(finding) + ", callers of " + (account ? "uid " + std::to_string(*account) : std::string("no one"));
    LogRate::process().say({kSinkLogCategory, "answer not written", kind.c_str()},
                           "Answer not written into " +
                               std::string(ka::ipc::detail::ShmNamePrefix::systemName(shmName).c_str()) + ": " +
                               reason);
}
