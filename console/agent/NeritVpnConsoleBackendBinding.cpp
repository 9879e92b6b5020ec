#include "console/agent/NeritVpnConsoleBackendBinding.h"

#include "console/agent/NeritVpnConsoleCoalescedDelivery.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/Registry.h"
#include "ipc/ShmRole.h"
#include "ipc/Signal.h"
#include "ipc/SubscriptionHandle.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace {

constexpr int kSignalCount = 9;
// Log lines a pending delivery task holds at most; a state signal holds only its newest value.
constexpr std::size_t kLogLinesKept = 256;

// The process's one set of subscriptions, in binding order, and the closers of their
// coalesced deliveries. Never destroyed: a link thread may still release them while the
// process ends. Subscribing and ending take the slots' lock (they wait in the IPC layer);
// closing a delivery takes only the closers' lock, so the GUI thread never waits for them.
struct Binding {
    std::mutex slotsMutex;
    std::array<ka::ipc::detail::SubscriptionHandle, kSignalCount> slots;
    std::mutex closersMutex;
    std::array<std::function<void()>, kSignalCount> closers;
};

Binding& binding() {
    static auto* shared = new Binding;
    return *shared;
}

void closeDelivery(int index) {
    std::function<void()> close;
    {
        std::lock_guard lock(binding().closersMutex);
        close = std::exchange(binding().closers[index], nullptr);
    }
    if (close)
        close();
}

// Subscribes one signal and puts the subscription in its slot, replacing the old one
// only once the new one is live. The member is copied from the caller's record, so that
// record may go at once. Deliveries are coalesced into one pending task of the loop.
template <typename... Args, typename Member>
void bindSignal(const ka::ipc::Registry& registry, int index, const char* name, bool initialDelivery,
                const NeritVpnConsoleBackendCallbacks& callbacks, Member member, KaCoreApplication* loop) {
    // The agent's signal: the console takes it only from its own account or root.
    ka::ipc::Signal<Args...> signal(registry, name, ka::ipc::detail::ShmRole::Peer);
    // "logLine" (slot 0) is a stream whose lines all count; the others are states.
    const std::size_t keep = index == 0 ? kLogLinesKept : 1;
    std::shared_ptr<NeritVpnConsoleCoalescedDelivery<Args...>> delivery;
    if (callbacks.*member) // an empty member makes its deliveries no-ops
        delivery = std::make_shared<NeritVpnConsoleCoalescedDelivery<Args...>>(callbacks.*member, keep, loop);
    auto subscription = signal.connect(
        [delivery](const Args&... values) {
            if (delivery)
                delivery->deliver(values...);
        },
        initialDelivery, 0, ka::ipc::HeldValueRule::SkipEndedPublisher);
    binding().slots[index] = std::move(subscription);
    closeDelivery(index);
    if (delivery) {
        std::lock_guard lock(binding().closersMutex);
        binding().closers[index] = [delivery] { delivery->close(); };
    }
}

} // namespace

void neritVpnConsoleBindBackendSignals(const KaString& domain, const KaString& objectPath,
                                       const NeritVpnConsoleBackendCallbacks& callbacks, KaCoreApplication* loop) {
    using C = NeritVpnConsoleBackendCallbacks;
    if (loop == nullptr)
        loop = KaCoreApplication::instance(true);
    std::lock_guard lock(binding().slotsMutex);
    const ka::ipc::Registry registry(domain, objectPath);
    bindSignal<KaString>(registry, 0, "logLine", false, callbacks, &C::logLine, loop);
    bindSignal<int, int, int>(registry, 1, "stats", true, callbacks, &C::stats, loop);
    bindSignal<bool, KaString>(registry, 2, "tunState", true, callbacks, &C::tunState, loop);
    bindSignal<int, KaString>(registry, 3, "wsState", true, callbacks, &C::wsState, loop);
    bindSignal<KaString, bool>(registry, 4, "clientConfigState", true, callbacks, &C::clientConfigState, loop);
    bindSignal<KaString, KaString, KaString>(registry, 5, "assignedNetworkState", true, callbacks,
                                             &C::assignedNetworkState, loop);
    bindSignal<KaString>(registry, 6, "authState", true, callbacks, &C::authState, loop);
    bindSignal<KaString>(registry, 7, "vpnCatalogState", true, callbacks, &C::vpnCatalogState, loop);
    bindSignal<KaString>(registry, 8, "vpnEndpointsState", true, callbacks, &C::vpnEndpointsState, loop);
}

void neritVpnConsoleCloseBackendDeliveries() {
    for (int index = 0; index < kSignalCount; ++index)
        closeDelivery(index);
}

void neritVpnConsoleUnbindBackendSignals() {
    neritVpnConsoleCloseBackendDeliveries();
    {
        std::lock_guard lock(binding().slotsMutex);
        for (auto& slot : binding().slots)
            slot.stop();
    }
    // A subscription bound while these ended leaves no delivery open either.
    neritVpnConsoleCloseBackendDeliveries();
}

std::uint64_t neritVpnConsoleBackendSubscriptionTask(int index) {
    if (index < 0 || index >= kSignalCount)
        return 0;
    std::lock_guard lock(binding().slotsMutex);
    return binding().slots[index].taskId();
}
