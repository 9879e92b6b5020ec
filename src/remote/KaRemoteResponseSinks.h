#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "ipc/ShmOwnObjectWatch.h"
#include "remote/KaRemoteResponseSink.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <utility>

// The response queues a remote object answered into, each kept open for its caller's next
// answer, and let go once nobody can wait in it: when its caller ended (no process has the
// pid, or the pid names one that began at another time) or its name no longer holds the
// object mapped (the caller unlinked it at its exit, or it was made anew). A queue kept
// keeps its object, every page of it reserved, in memory after its owner unlinked it, and
// its registry row: a long-lived server would otherwise hold the queues of every console
// it ever answered (19 of 411,392 bytes each) for its life, and rows for them. The queues
// are looked at in turn, a few when one is added and more at each heartbeat of the domain
// (ShmOwnObjectWatch), so that neither costs more than a bounded number of looks (a /proc
// read and a status call each). Safe from any thread.
class KaRemoteResponseSinks : public ka::ipc::detail::ShmOwnObjectWatch::Watched {
public:
    static constexpr std::size_t kLooksPerHeartbeat = 64;
    static constexpr std::size_t kLooksPerAdd = 4;

    // The process a queue answers: its pid, and the start time that names it with the pid.
    struct Caller {
        std::uint32_t pid = 0;
        std::uint64_t startTicks = 0;
    };

    // Looked at from now on at each heartbeat of the domain (held weakly there).
    static std::shared_ptr<KaRemoteResponseSinks> watch(const KaString& domain);

    // The sink kept under the queue's name while it maps the object of the inode the name
    // leads to now (linked); else the one make() opens, kept from now on for the caller.
    // What make() throws leaves nothing kept under the name.
    template <typename Sink, typename Make>
    std::shared_ptr<Sink> sinkFor(const KaString& queueName, ino_t linked, const Caller& caller, Make make) {
        std::shared_ptr<Sink> sink;
        {
            std::lock_guard lock(mutex_);
            const auto found = kept_.find(queueName);
            if (found != kept_.end() && found->second.sink->inode == linked)
                return std::static_pointer_cast<Sink>(found->second.sink);
            try {
                sink = make();
            } catch (...) {
                if (found != kept_.end()) {
                    letGo_(found->second);
                    kept_.erase(found);
                }
                throw;
            }
            kept_[queueName] = {sink, caller};
        }
        lookInTurn_(kLooksPerAdd);
        return sink;
    }

    // The queues' names kept now.
    KaList<KaString> names() const;
    void clear();

    // Lets go of the queues nobody waits in any more, kLooksPerHeartbeat of them looked at.
    bool lookOnce() override;

private:
    struct Kept {
        std::shared_ptr<KaRemoteResponseSinkBase> sink;
        Caller caller;
    };

    // Looks at up to `looks` queues, after the one looked at last (round the names).
    void lookInTurn_(std::size_t looks);
    // What the queue's opening left besides its mapping goes too; under the lock.
    static void letGo_(const Kept& kept);
    static bool waitedIn_(const Kept& kept);

    mutable std::mutex mutex_;
    std::map<KaString, Kept> kept_;
    KaString lookedAt_;
};
