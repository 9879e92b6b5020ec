#include "remote/KaRemoteResponseSinks.h"

#include "ipc/ProcessStartTime.h"
#include "ipc/RegistrationLedger.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmObjectFile.h"

#include <vector>

std::shared_ptr<KaRemoteResponseSinks> KaRemoteResponseSinks::watch(const KaString& domain) {
    auto sinks = std::make_shared<KaRemoteResponseSinks>();
    ka::ipc::detail::ShmOwnObjectWatch::watch(domain, sinks);
    return sinks;
}

KaList<KaString> KaRemoteResponseSinks::names() const {
    KaList<KaString> names;
    std::lock_guard lock(mutex_);
    for (const auto& entry : kept_)
        names.push_back(entry.first);
    return names;
}

void KaRemoteResponseSinks::clear() {
    std::map<KaString, Kept> gone;
    std::lock_guard lock(mutex_);
    gone.swap(kept_);
    for (const auto& entry : gone)
        letGo_(entry.second);
}

bool KaRemoteResponseSinks::lookOnce() {
    lookInTurn_(kLooksPerHeartbeat);
    return false;
}

void KaRemoteResponseSinks::lookInTurn_(std::size_t looks) {
    std::vector<std::pair<KaString, Kept>> looked;
    {
        std::lock_guard lock(mutex_);
        auto at = kept_.upper_bound(lookedAt_);
        while (looked.size() < looks && looked.size() < kept_.size()) {
            if (at == kept_.end())
                at = kept_.begin();
            looked.emplace_back(*at);
            lookedAt_ = at->first;
            ++at;
        }
    }
    // Outside the lock: answers go on meanwhile.
    std::vector<std::pair<KaString, Kept>> gone;
    for (auto& entry : looked)
        if (!waitedIn_(entry.second))
            gone.push_back(std::move(entry));
    if (gone.empty())
        return;
    std::lock_guard lock(mutex_);
    for (const auto& [name, kept] : gone) {
        const auto found = kept_.find(name);
        // A sink opened again meanwhile (a later caller of the pid) stays.
        if (found != kept_.end() && found->second.sink == kept.sink) {
            letGo_(found->second);
            kept_.erase(found);
        }
    }
    // The sinks' mappings go with `gone` and `looked`, after the lock.
}

void KaRemoteResponseSinks::letGo_(const Kept& kept) {
    // The row opening the queue wrote goes at the next heartbeat: kept in the ledger, it
    // would be written again at every heartbeat for the server's life, one per queue a
    // caller ever had, and fill the domain's registry table.
    ka::ipc::detail::RegistrationLedger::instance().forget(kept.sink->rowKey);
}

bool KaRemoteResponseSinks::waitedIn_(const Kept& kept) {
    if (ka::ipc::detail::ProcessStartTime::ended(kept.caller.pid, kept.caller.startTicks))
        return false;
    const auto now = ka::ipc::detail::ShmEntry::status(ka::ipc::detail::ShmNamePrefix::systemName(kept.sink->shmName));
    return now && ka::ipc::detail::ShmObjectFile{now->st_dev, now->st_ino} == kept.sink->file;
}
