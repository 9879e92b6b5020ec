#include "console/agent/NeritVpnConsoleBackendBinding.h"

#include "console/agent/NeritVpnConsoleCoalescedDelivery.h"

#include "ipc/Registry.h"
#include "ipc/ShmRole.h"
#include "ipc/Signal.h"
#include "ipc/SubscriptionHandle.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace {

constexpr int kSignalCount = 9;
// Log lines a pending delivery task holds at most; a state signal holds only its newest value.
constexpr std::size_t kLogLinesKept = 256;

// The process's one set of subscriptions, in binding order; released at exit.
std::array<ka::ipc::detail::SubscriptionHandle, kSignalCount>& subscriptionSlots() {
    static std::array<ka::ipc::detail::SubscriptionHandle, kSignalCount> slots;
    return slots;
}

// Closes each slot's coalesced delivery, so that its pending task delivers nothing once the
// subscription is replaced or ended.
std::array<std::function<void()>, kSignalCount>& deliveryClosers() {
    static std::array<std::function<void()>, kSignalCount> closers;
    return closers;
}

void closeDelivery(int index) {
    if (auto close = std::exchange(deliveryClosers()[index], nullptr))
        close();
}

// Subscribes one signal and puts the subscription in its slot, replacing the old one
// only once the new one is live. The member is copied from the caller's record, so that
// record may go at once. Deliveries are coalesced into one pending task of the loop.
template <typename... Args, typename Member>
void bindSignal(const ka::ipc::Registry& registry, int index, const char* name, bool initialDelivery,
                const NeritVpnConsoleBackendCallbacks& callbacks, Member member) {
    // The agent's signal: the console takes it only from its own account or root.
    ka::ipc::Signal<Args...> signal(registry, name, ka::ipc::detail::ShmRole::Peer);
    // "logLine" (slot 0) is a stream whose lines all count; the others are states.
    const std::size_t keep = index == 0 ? kLogLinesKept : 1;
    std::shared_ptr<NeritVpnConsoleCoalescedDelivery<Args...>> delivery;
    if (callbacks.*member) // an empty member makes its deliveries no-ops
        delivery = std::make_shared<NeritVpnConsoleCoalescedDelivery<Args...>>(callbacks.*member, keep);
    auto subscription = signal.connect(
        [delivery](const Args&... values) {
            if (delivery)
                delivery->deliver(values...);
        },
        initialDelivery, 0, ka::ipc::HeldValueRule::SkipEndedPublisher);
    subscriptionSlots()[index] = std::move(subscription);
    closeDelivery(index);
    if (delivery)
        deliveryClosers()[index] = [delivery] { delivery->close(); };
}

} // namespace

void neritVpnConsoleBindBackendSignals(const KaString& domain, const KaString& objectPath,
                                       const NeritVpnConsoleBackendCallbacks& callbacks) {
    using C = NeritVpnConsoleBackendCallbacks;
    const ka::ipc::Registry registry(domain, objectPath);
    bindSignal<KaString>(registry, 0, "logLine", false, callbacks, &C::logLine);
    bindSignal<int, int, int>(registry, 1, "stats", true, callbacks, &C::stats);
    bindSignal<bool, KaString>(registry, 2, "tunState", true, callbacks, &C::tunState);
    bindSignal<int, KaString>(registry, 3, "wsState", true, callbacks, &C::wsState);
    bindSignal<KaString, bool>(registry, 4, "clientConfigState", true, callbacks, &C::clientConfigState);
    bindSignal<KaString, KaString, KaString>(registry, 5, "assignedNetworkState", true, callbacks,
                                             &C::assignedNetworkState);
    bindSignal<KaString>(registry, 6, "authState", true, callbacks, &C::authState);
    bindSignal<KaString>(registry, 7, "vpnCatalogState", true, callbacks, &C::vpnCatalogState);
    bindSignal<KaString>(registry, 8, "vpnEndpointsState", true, callbacks, &C::vpnEndpointsState);
}

void neritVpnConsoleUnbindBackendSignals() {
    for (auto& slot : subscriptionSlots())
        slot.stop();
    for (int index = 0; index < kSignalCount; ++index)
        closeDelivery(index);
}

std::uint64_t neritVpnConsoleBackendSubscriptionTask(int index) {
    if (index < 0 || index >= kSignalCount)
        return 0;
    return subscriptionSlots()[index].taskId();
}
