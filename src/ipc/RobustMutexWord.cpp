#include "ipc/RobustMutexWord.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace ka::ipc::detail {

namespace {

// The kernel's own ceiling for pid_max, used when the setting cannot be read.
constexpr std::uint32_t kPidMaxCeiling = 4194304;

std::uint32_t readPidMax() {
    std::FILE* file = std::fopen("/proc/sys/kernel/pid_max", "re");
    if (file == nullptr)
        return kPidMaxCeiling;
    unsigned long value = 0;
    const bool read = std::fscanf(file, "%lu", &value) == 1;
    std::fclose(file);
    return read && value > 0 && value <= kPidMaxCeiling ? static_cast<std::uint32_t>(value) : kPidMaxCeiling;
}

std::atomic<std::uint32_t> g_pidMax{0};

// A thread id past the limit read before: the limit may have been raised since, so it is
// read again before the word is taken for one no thread can have.
bool beyondThreadIdLimit(std::uint32_t tid) {
    std::uint32_t limit = g_pidMax.load(std::memory_order_relaxed);
    if (limit != 0 && tid < limit)
        return false;
    limit = readPidMax();
    g_pidMax.store(limit, std::memory_order_relaxed);
    return tid >= limit;
}

// kill with signal 0 finds a task by any of its thread ids, not only a process's.
bool noTaskHas(std::uint32_t tid) {
    return ::kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH;
}

} // namespace

RobustMutexWord::Finding RobustMutexWord::readRobust(std::uint32_t word, std::uint32_t selfTid, bool holdsIt,
                                                     bool holdsAnother) {
    if (word == 0)
        return Finding::Free;
    if ((word & kOwnerDied) != 0)
        return Finding::OwnerDied;
    const std::uint32_t tid = word & kTidMask;
    if (tid == 0)
        return Finding::NoThread;
    if (tid == selfTid)
        return holdsIt || holdsAnother ? Finding::HeldHere : Finding::NotHeldHere;
    if (beyondThreadIdLimit(tid))
        return Finding::BeyondPidMax;
    if (noTaskHas(tid))
        return Finding::ThreadGone;
    return Finding::LiveHolder;
}

RobustMutexWord::Finding RobustMutexWord::readPlain(std::uint32_t word) {
    if (word == 0)
        return Finding::Free;
    if (word == kPlainLocked || word == kPlainContended)
        return Finding::LiveHolder;
    return Finding::NotAPlainValue;
}

bool RobustMutexWord::namesNoHolder(Finding finding) {
    switch (finding) {
    case Finding::OwnerDied:
    case Finding::NoThread:
    case Finding::BeyondPidMax:
    case Finding::ThreadGone:
    case Finding::NotHeldHere:
    case Finding::NotAPlainValue:
        return true;
    case Finding::Free:
    case Finding::HeldHere:
    case Finding::LiveHolder:
        return false;
    }
    return false;
}

std::uint32_t RobustMutexWord::threadIdLimit() {
    std::uint32_t limit = g_pidMax.load(std::memory_order_relaxed);
    if (limit == 0) {
        limit = readPidMax();
        g_pidMax.store(limit, std::memory_order_relaxed);
    }
    return limit;
}

} // namespace ka::ipc::detail
