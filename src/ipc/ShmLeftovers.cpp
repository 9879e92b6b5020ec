#include "ipc/ShmLeftovers.h"

#include "ipc/ShmAccess.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmTakeOver.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

constexpr const char* kLayerNameStart = "ka_";

// Whether a regular file was changed within the age: a maker may still be making it.
bool recentlyChanged(const struct stat& info, std::chrono::seconds age) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return true;
    return now.tv_sec - info.st_mtim.tv_sec < static_cast<time_t>(age.count());
}

// The nice value of the background sweep's thread.
constexpr int kLowestPriority = 19;

std::atomic<pid_t> g_sweepingIn{0};

} // namespace

bool ShmLeftovers::isLeftoverName(const char* entry) {
    const KaString& prefix = ShmNamePrefix::current();
    if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0)
        return false;
    const char* layerName = entry + prefix.size();
    if (std::strncmp(layerName, kLayerNameStart, std::strlen(kLayerNameStart)) != 0)
        return false;
    return !ShmTakeOver::baseOfPrivate(entry).empty();
}

ShmLeftovers::Sweep ShmLeftovers::sweep(std::chrono::milliseconds budget, std::chrono::seconds makingAge) noexcept {
    Sweep done;
    try {
        const auto deadline = ShmTakeOver::Clock::now() + budget;
        DIR* listing = opendir("/dev/shm");
        if (listing == nullptr)
            return done;
        const int folder = dirfd(listing);
        done.finished = true;
        // Entries a cut-up folder puts into /dev/shm meanwhile may come up in this listing
        // too, or wait for the next sweep.
        while (const dirent* entry = readdir(listing)) {
            if (ShmTakeOver::Clock::now() >= deadline) {
                done.finished = false;
                break;
            }
            if (!isLeftoverName(entry->d_name))
                continue;
            struct stat info {};
            if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !ShmAccess::mayRemove(info.st_uid) ||
                (S_ISREG(info.st_mode) && recentlyChanged(info, makingAge)))
                continue;
            ShmTakeOver::Removal removal;
            const bool gone = ShmTakeOver::removeEntry(folder, entry->d_name, deadline, &removal);
            done.entries += removal.removed + removal.movedUp;
            if (gone)
                ++done.removed;
            else if (ShmTakeOver::Clock::now() >= deadline)
                done.finished = false;
        }
        closedir(listing);
    } catch (...) {
        done.finished = false;
    }
    return done;
}

void ShmLeftovers::sweepOnce() noexcept {
    static std::atomic<bool> swept{false};
    if (!swept.exchange(true) && !sweep(kStartBudget).finished)
        sweepInBackground();
}

void ShmLeftovers::sweepInBackground() noexcept {
    // The pid that runs the sweep: a forked child has no thread of its parent's.
    pid_t idle = 0;
    if (!g_sweepingIn.compare_exchange_strong(idle, getpid()))
        return;
    try {
        std::thread([] {
            // Below every other thread of the machine that wants a CPU: a start, a key and
            // a call all come first. Only this thread's own priority is set.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kLowestPriority);
            const auto until = ShmTakeOver::Clock::now() + kBackgroundLimit;
            // Another pass takes what the last one moved up out of folders too deep for it.
            for (;;) {
                const auto left = until - ShmTakeOver::Clock::now();
                if (left <= ShmTakeOver::Clock::duration::zero())
                    break;
                const Sweep pass = sweep(std::chrono::ceil<std::chrono::milliseconds>(left));
                if (pass.finished && pass.entries == 0)
                    break;
            }
            g_sweepingIn.store(0);
        }).detach();
    } catch (...) {
        g_sweepingIn.store(0);
    }
}

bool ShmLeftovers::sweepingInBackground() noexcept {
    return g_sweepingIn.load() == getpid();
}

} // namespace ka::ipc::detail
