#pragma once

#include "core/types/KaString.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ka::ipc::detail {

// The heartbeats of one kind that this process runs, one per domain: periodic
// work of 1000 ms on the loop of the thread that first needed it. A domain in
// the book has its heartbeat; it runs until its alive flag is cleared.
class HeartbeatBook {
public:
    using AliveFlag = std::shared_ptr<std::atomic<bool>>;
    using Beat = std::function<void(const KaString& domain)>;

    static constexpr int kPeriodMs = 1000;

    // Installs the beat for the domain unless it has one. The lock is held while
    // installing, so a domain never gets two. A thread without a loop installs
    // nothing (no loop would ever run it); a later call from a thread with a loop
    // does.
    void ensure(const KaString& domain, const Beat& beat);

    // Ends every heartbeat of the book.
    void stopAll();

    std::mutex& mtx() { return mtx_; }
    std::map<KaString, AliveFlag>& heartbeats() { return heartbeats_; }

private:
    std::mutex mtx_;
    std::map<KaString, AliveFlag> heartbeats_;
};

} // namespace ka::ipc::detail
