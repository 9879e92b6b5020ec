#include "console/agent/NeritVpnConsoleAgentLink.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaDebugMessage.h"
#include "ipc/LoopPoller.h"
#include "ipc/RegistryHooks.h"

#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

namespace {

constexpr const char* kCategory = "neritvpn.console.link";

} // namespace

NeritVpnConsoleAgentLink::NeritVpnConsoleAgentLink(KaCoreApplication* guiLoop) : core_(std::make_shared<Core>()) {
    core_->guiLoop = guiLoop;
    std::thread([core = core_] { run(core); }).detach();
}

NeritVpnConsoleAgentLink::~NeritVpnConsoleAgentLink() {
    stop(kStopWait);
}

bool NeritVpnConsoleAgentLink::postTo(Core& core, Job job) {
    {
        std::lock_guard lock(core.mutex);
        if (core.finished)
            return false;
        core.jobs.push_back(std::move(job));
    }
    core.wake.notify_one();
    return true;
}

bool NeritVpnConsoleAgentLink::post(Job job) {
    return postTo(*core_, std::move(job));
}

NeritVpnConsoleAgentLink::Poster NeritVpnConsoleAgentLink::poster() const {
    std::weak_ptr<Core> weak = core_;
    return [weak](Job job) {
        const std::shared_ptr<Core> core = weak.lock();
        return core && postTo(*core, std::move(job));
    };
}

void NeritVpnConsoleAgentLink::toGui(std::function<void()> task) {
    toGuiOf(*core_, std::move(task));
}

NeritVpnConsoleAgentLink::GuiPoster NeritVpnConsoleAgentLink::guiPoster() const {
    return [core = core_](std::function<void()> task) { toGuiOf(*core, std::move(task)); };
}

void NeritVpnConsoleAgentLink::toGuiOf(Core& core, std::function<void()> task) {
    {
        // The lock keeps the loop from going while the task is handed over.
        std::lock_guard lock(core.mutex);
        if (core.guiLoop != nullptr)
            core.guiLoop->postEventOnLaneKeepingRefused_(task, KaFiberLane::Normal, true, false);
    }
    // A task the loop refused (it is ending) goes here, outside the lock: what it holds
    // may post releases to this link.
    task = nullptr;
}

std::shared_ptr<void> NeritVpnConsoleAgentLink::anchorIpcHere(const KaString& domain) {
    using ka::ipc::detail::RegistryHooks;
    for (const RegistryHooks::Point point :
         {RegistryHooks::Point::RegistryHeartbeat, RegistryHooks::Point::SubscribersHeartbeat,
          RegistryHooks::Point::ApplicationsProcess})
        RegistryHooks::run(point, domain);
    // A task that delivers nothing keeps the wake-up socket bound to this loop while the
    // link's subscriptions come and go.
    const std::uint64_t task = ka::ipc::detail::LoopPoller::instance().add([] {});
    return std::shared_ptr<void>(nullptr, [task](void*) { ka::ipc::detail::LoopPoller::instance().remove(task); });
}

void NeritVpnConsoleAgentLink::stop(std::chrono::milliseconds wait) {
    if (stopped_)
        return;
    stopped_ = true;
    std::unique_lock lock(core_->mutex);
    core_->stopping = true;
    core_->wake.notify_one();
    if (!core_->idle.wait_for(lock, wait, [this] { return core_->finished; })) {
        KA_LOG_WARNING(kCategory) << "The VPN agent link still waits in the IPC layer; the console goes on without it";
    }
    // Whatever the thread does from here reaches no loop.
    core_->guiLoop = nullptr;
}

void NeritVpnConsoleAgentLink::run(const std::shared_ptr<Core>& core) {
    std::unique_lock lock(core->mutex);
    for (;;) {
        core->wake.wait(lock, [&] { return !core->jobs.empty() || core->stopping; });
        if (core->jobs.empty()) {
            core->finished = true;
            core->idle.notify_all();
            return;
        }
        Job job = std::move(core->jobs.front());
        core->jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            KA_LOG_ERROR(kCategory) << "A job of the VPN agent link failed: " << error.what();
        } catch (...) {
            KA_LOG_ERROR(kCategory) << "A job of the VPN agent link failed";
        }
        // Destroyed before the lock is taken again: what it held may post further jobs.
        job = nullptr;
        lock.lock();
    }
}
