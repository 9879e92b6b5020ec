#include "ipc/ShmOwnObjectWatch.h"

#include "ipc/LoopPoller.h"

#include <iterator>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace ka::ipc::detail {

namespace {

struct WatchBook {
    std::mutex mutex;
    std::multimap<KaString, std::weak_ptr<ShmOwnObjectWatch::Watched>> objects;
};

WatchBook& watchBook() {
    // Never destroyed: heartbeats may run until the very end of the process.
    static auto* watched = new WatchBook;
    return *watched;
}

} // namespace

void ShmOwnObjectWatch::watch(const KaString& domain, const std::shared_ptr<Watched>& object) {
    WatchBook& watched = watchBook();
    std::lock_guard lock(watched.mutex);
    // Objects gone are forgotten here too: a domain whose heartbeat never runs (no loop)
    // would otherwise keep one entry for every object ever made in it.
    auto [at, end] = watched.objects.equal_range(domain);
    while (at != end)
        at = at->second.expired() ? watched.objects.erase(at) : std::next(at);
    watched.objects.emplace(domain, object);
}

void ShmOwnObjectWatch::lookAt(const KaString& domain) {
    std::vector<std::shared_ptr<Watched>> alive;
    {
        WatchBook& watched = watchBook();
        std::lock_guard lock(watched.mutex);
        auto [at, end] = watched.objects.equal_range(domain);
        while (at != end) {
            if (auto object = at->second.lock()) {
                alive.push_back(std::move(object));
                ++at;
            } else {
                at = watched.objects.erase(at);
            }
        }
    }
    // Outside the book's lock: a repair makes an object, which takes its time.
    bool repaired = false;
    for (const auto& object : alive)
        repaired = object->lookOnce() || repaired;
    if (repaired)
        LoopPoller::IpcWakeup::notifyPid(static_cast<std::uint32_t>(getpid()));
}

} // namespace ka::ipc::detail
