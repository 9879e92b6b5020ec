#pragma once

#include "core/types/KaString.h"
#include "ipc/HeartbeatBook.h"
#include "ipc/RegistryTable.h"

#include <map>
#include <mutex>

namespace ka::ipc::detail {

// The registry heartbeat: once a second, per domain this process registered in,
// its registry rows get a fresh time and the domain hears of a change. Every
// process that ever registered in a domain owns the change signal's row there,
// so it announces a change about once a second for the rest of its life.
struct RegistryTable::ProcessHooks {
    // Installs the domain's heartbeat once (first step of registerSignal).
    static void ensureHeartbeat(const KaString& domain);

    // One run: never waits for the table lock (a busy table skips the run),
    // restores a cleared row-format marker, purges stale rows, refreshes this
    // process's rows, writes back those of its rows that another's purge took
    // and, when there were any, announces a change.
    static void heartbeat(const KaString& domain);

    static std::mutex& mtx_();
    static std::map<KaString, HeartbeatBook::AliveFlag>& heartbeats_();

private:
    static HeartbeatBook& book_();
};

} // namespace ka::ipc::detail
