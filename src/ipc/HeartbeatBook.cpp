#include "ipc/HeartbeatBook.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"

namespace ka::ipc::detail {

void HeartbeatBook::ensure(const KaString& domain, const Beat& beat) {
    std::lock_guard lock(mtx_);
    if (heartbeats_.count(domain) != 0 || KaCoreApplication::instance(false) == nullptr)
        return;
    // The beat keeps its own copy of the domain; a run that throws must not end
    // the periodic work, so nothing escapes it.
    AliveFlag alive = KaEventLoop::installSlowRuntime(kPeriodMs, [beat, domain] {
        try {
            beat(domain);
        } catch (...) {
        }
    });
    heartbeats_.emplace(domain, std::move(alive));
}

void HeartbeatBook::stopAll() {
    std::lock_guard lock(mtx_);
    for (auto& [domain, alive] : heartbeats_) {
        if (alive)
            alive->store(false);
    }
}

} // namespace ka::ipc::detail
