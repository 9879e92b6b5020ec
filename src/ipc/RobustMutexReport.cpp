#include "ipc/RobustMutexReport.h"

#include "ipc/ShmForeignObject.h"

#include "core/runtime/KaGuardedMappings.h"
#include "core/types/KaDebugMessage.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ka::ipc::detail {

namespace {

constexpr const char* kCategory = "ka.ipc.shm";

// True the first time the object and finding are met in this process.
bool firstReport(const std::string& object, const char* finding) {
    static std::mutex mutex;
    // Never destroyed: locks are taken from exit handlers too.
    static auto* reported = new std::set<std::pair<std::string, std::string>>;
    std::lock_guard lock(mutex);
    return reported->emplace(object, finding).second;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

void warn(const std::string& object, const std::string& what) {
    KA_LOG_WARNING(kCategory) << "Lock of shared object " << object.c_str() << " " << what.c_str();
}

} // namespace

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
        what = "held the word " + hex(word) + ", which no locker of a plain lock writes";
        break;
    default:
        return;
    }
    const std::string object = objectOf(lock);
    if (firstReport(object, key))
        warn(object, what + ": taken over");
}

void RobustMutexReport::kindRepaired(const void* lock, int kind) {
    const std::string object = objectOf(lock);
    if (firstReport(object, "kind"))
        warn(object, "had the kind " + hex(static_cast<std::uint32_t>(kind)) +
                         ", which no locker makes: made a robust lock again and taken over");
}

void RobustMutexReport::broken(const void* lock, std::uint32_t holderTid, std::chrono::milliseconds bound) {
    const std::string object = objectOf(lock);
    if (!firstReport(object, "held"))
        return;
    const std::string holder =
        holderTid == 0 ? std::string("a plain lock's holder, which its word does not name") : holderText(holderTid);
    warn(object, "was held by " + holder + " for over " + std::to_string(bound.count()) +
                     " ms: broken, and the operation went on");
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
    if (::access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0)
        return thread + " of this process";
    // /proc has an entry for every thread id, listed or not; its owner is the thread's.
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(tid)).c_str(), &info) != 0)
        return thread + ", which is gone";
    return thread + " of " + std::string(ShmForeignObject::accountText(info.st_uid));
}

} // namespace ka::ipc::detail
