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
#include <sys/stat.h>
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

std::size_t ShmLeftovers::sweep(std::chrono::milliseconds budget, std::chrono::seconds makingAge) noexcept {
    std::size_t removed = 0;
    try {
        const auto deadline = ShmTakeOver::Clock::now() + budget;
        DIR* listing = opendir("/dev/shm");
        if (listing == nullptr)
            return 0;
        const int folder = dirfd(listing);
        // Entries a cut-up folder puts into /dev/shm meanwhile may come up in this listing
        // too, or wait for the next sweep.
        while (const dirent* entry = readdir(listing)) {
            if (ShmTakeOver::Clock::now() >= deadline)
                break;
            if (!isLeftoverName(entry->d_name))
                continue;
            struct stat info {};
            if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !ShmAccess::mayRemove(info.st_uid) ||
                (S_ISREG(info.st_mode) && recentlyChanged(info, makingAge)))
                continue;
            if (ShmTakeOver::removeEntry(folder, entry->d_name, deadline))
                ++removed;
        }
        closedir(listing);
    } catch (...) {
    }
    return removed;
}

void ShmLeftovers::sweepOnce() noexcept {
    static std::atomic<bool> swept{false};
    if (!swept.exchange(true))
        sweep(kStartBudget);
}

} // namespace ka::ipc::detail
