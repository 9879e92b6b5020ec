/*
 * Turns what the lock code found in a lock word or kind into one log line naming the shared
 * object. Each public report picks a fixed finding key and builds the sentence, then hands both to
 * warn, which resolves the lock's address to an object name and passes the line to LogRate.
 * Nothing here reads or changes the lock: word, kind and thread id come in as values the caller
 * already loaded, and the lock pointer serves only as an address.
 */
#include "ipc/RobustMutexReport.h"

#include "ipc/LogRate.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmOwnNames.h"

#include "core/runtime/KaGuardedMappings.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

constexpr const char* kLockCategory = "ka.ipc.shm";

// The longest result, 0xffffffff, takes 11 bytes with its terminator, so 16 suffice. Callers cast
// a signed kind first: -1 prints as 0xffffffff.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// "Lock of shared object <name> <done>: <seen>", once per object and finding, at LogRate's
// pace: always for an object of this process's own, the first of a minute for any other
// (a caller's answer queue, of which another account can have as many as it starts
// processes).
void warn(const void* lock, const char* finding, const std::string& done, const std::string& seen) {
    // The name is also the key for saying it once, so two locks inside one named object share a
    // line per finding.
    const std::string object = RobustMutexReport::objectOf(lock);
    LogRate::process().sayOnce({kLockCategory, "lock", finding}, object,
                               "Lock of shared object " + object + " " + done + ": " + seen,
                               ShmOwnNames::ofSystemName(object));
}

} // namespace

// Called before the swap that takes the word, so a line may be logged for a try that then loses
// the swap and goes round again. The key stays free of numbers: a word with ever new ids remains
// one finding. A plain lock's word of 7 reads "the lock word was 0x7, which no locker of a plain
// lock writes".
void RobustMutexReport::takenOver(const void* lock, RobustMutexWord::Finding finding, std::uint32_t word) {
    using Finding = RobustMutexWord::Finding;
    const char* key = nullptr;
    std::string what;
    const std::uint32_t tid = word & RobustMutexWord::kTidMask;
    switch (finding) {
    case Finding::NoThread:
        key = "no thread";
        what = "named no thread (word " + hex(word) + ")";
        break;
    case Finding::BeyondPidMax:
        key = "beyond pid_max";
        what = "named thread " + std::to_string(tid) + ", above the system's thread ids (pid_max " +
               std::to_string(RobustMutexWord::threadIdLimit()) + ")";
        break;
    case Finding::ThreadGone:
        key = "gone thread";
        what = "named thread " + std::to_string(tid) + ", which does not exist";
        break;
    case Finding::NotHeldHere:
        key = "this thread";
        what = "named this thread (" + std::to_string(tid) + "), which did not hold it";
        break;
    case Finding::NotAPlainValue:
        key = "not a plain value";
        what = "was " + hex(word) + ", which no locker of a plain lock writes";
        break;
    // Findings that are no takeover end here, before the null key could reach warn.
    default:
        return;
    }
    warn(lock, key, "taken over", "the lock word " + what);
}

void RobustMutexReport::kindRepaired(const void* lock, int kind) {
    warn(lock, "kind", "made a robust lock again and taken over",
         "its kind was " + hex(static_cast<std::uint32_t>(kind)) + ", which no locker makes");
}

// Runs while the calling thread holds the lock, so time spent logging lengthens that hold.
void RobustMutexReport::madeRobust(const void* lock, int kind) {
    warn(lock, "plain kind", "made a robust lock",
         "its kind was a plain lock's (" + hex(static_cast<std::uint32_t>(kind)) +
             "), which this layer never makes and whose word names no holder");
}

void RobustMutexReport::broken(const void* lock, std::uint32_t holderTid, Seen seen, std::chrono::milliseconds bound) {
    const std::string over = " for over " + std::to_string(bound.count()) + " ms";
    std::string what;
    // Plain locks are reported with holder 0. Changing is kept out because there 0 can also come
    // from a robust word without id bits.
    if (holderTid == 0 && seen != Seen::Changing)
        what = "the lock word said a plain lock was held, which names no holder," + over;
    else if (seen == Seen::SameHolder)
        what = "the lock word named " + holderText(holderTid) + over;
    else if (seen == Seen::NeverFree)
        what = "the lock word was never free" + over + ", naming " + holderText(holderTid) + " last";
    else
        what = "the lock word changed under every try" + over +
               (holderTid == 0 ? std::string() : ", naming " + holderText(holderTid) + " last");
    // All the wordings share the key "held", so they count as one finding per object.
    warn(lock, "held", "broken, and the operation went on", what);
}

std::string RobustMutexReport::objectOf(const void* lock) {
    const std::string name = KaGuardedMappings::name(KaGuardedMappings::findContaining(lock));
    if (!name.empty())
        return name;
    char text[40];
    std::snprintf(text, sizeof(text), "at %p", lock);
    return text;
}

std::string RobustMutexReport::holderText(std::uint32_t tid) {
    const std::string thread = "thread " + std::to_string(tid);
    // Asked first, since only this directory is limited to the process's own threads. The answer
    // describes the moment of the report: a holder that exited since the word was read shows as
    // gone.
    if (::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0)
        return thread + " of this process";
    // /proc has an entry for every thread id, listed or not; its owner is the thread's.
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(tid)).c_str(), &info) != 0)
        return thread + ", which is gone";
    return thread + " of " + std::string(ShmForeignObject::accountText(info.st_uid));
}

} // namespace ka::ipc::detail
