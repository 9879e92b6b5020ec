#pragma once

#include "core/types/KaString.h"
#include "ipc/HeartbeatBook.h"
#include "ipc/SubscribersRegistryTable.h"

#include <map>
#include <mutex>

namespace ka::ipc::detail {

// The subscribers heartbeat: once a second, per domain this process subscribed
// in, its subscription rows get a fresh time, so that publishers keep waking
// it.
struct SubscribersRegistryTable::ProcessHooks {
    // Installs the domain's heartbeat once (first step of registerSubscription).
    static void ensureHeartbeat(const KaString& domain);

    // One run: never waits for the table lock (a busy table skips the run),
    // restores a cleared row-format marker, purges stale rows and refreshes this
    // process's rows.
    static void heartbeat(const KaString& domain);

    static std::mutex& mtx_();
    static std::map<KaString, HeartbeatBook::AliveFlag>& heartbeats_();

private:
    static HeartbeatBook& book_();
};

} // namespace ka::ipc::detail
