#include "console/agent/NeritVpnConsoleBackendBinding.h"

#include "ipc/Registry.h"
#include "ipc/Signal.h"
#include "ipc/SubscriptionHandle.h"

#include <array>
#include <utility>

namespace {

constexpr int kSignalCount = 9;

// The process's one set of subscriptions, in binding order; released at exit.
std::array<ka::ipc::detail::SubscriptionHandle, kSignalCount>& subscriptionSlots() {
    static std::array<ka::ipc::detail::SubscriptionHandle, kSignalCount> slots;
    return slots;
}

// Subscribes one signal and puts the subscription in its slot, replacing the old one
// only once the new one is live. The member is read from the subscription's own copy of
// the callbacks, so the caller's record may go at once.
template <typename... Args, typename Member>
void bindSignal(const ka::ipc::Registry& registry, int index, const char* name, bool initialDelivery,
                const NeritVpnConsoleBackendCallbacks& callbacks, Member member) {
    ka::ipc::Signal<Args...> signal(registry, name);
    auto subscription = signal.connect(
        [callbacks, member](const Args&... values) {
            const auto& callback = callbacks.*member;
            if (callback)
                callback(values...);
        },
        initialDelivery, 0, ka::ipc::HeldValueRule::SkipEndedPublisher);
    subscriptionSlots()[index] = std::move(subscription);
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
}

std::uint64_t neritVpnConsoleBackendSubscriptionTask(int index) {
    if (index < 0 || index >= kSignalCount)
        return 0;
    return subscriptionSlots()[index].taskId();
}
