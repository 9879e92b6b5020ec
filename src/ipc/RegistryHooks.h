#pragma once

#include "core/types/KaString.h"

#include <functional>

namespace ka::ipc::detail {

// Where the registry tables hand over to the process-wide services built above them:
// the registry-change notification of a domain and the per-domain heartbeats with the
// exit clean-up. Each point runs its built-in service unless another function is
// installed in its place (tests of the tables alone install no-ops). Hooks run outside
// every table lock, and whatever they throw is dropped, because no table operation may
// fail loudly.
class RegistryHooks {
public:
    enum class Point {
        // First step of RegistryTable::registerSignal: keeps the domain's registry rows
        // fresh (registry heartbeat of the domain).
        RegistryHeartbeat,
        // First step of SubscribersRegistryTable::registerSubscription: keeps the
        // process's subscription rows of the domain fresh.
        SubscribersHeartbeat,
        // First step of AppsRegistryTable::registerDomain: the process's exit clean-up and
        // the applications heartbeat of the domain.
        ApplicationsProcess,
        // After a registry row other than the change signal's own was written: tells the
        // domain's followers that the registry changed.
        RegistryChanged,
    };
    using DomainHook = std::function<void(const KaString& domain)>;

    // Replaces the function of a point; an empty function restores the built-in service.
    static void install(Point point, DomainHook hook);
    static void run(Point point, const KaString& domain) noexcept;
};

} // namespace ka::ipc::detail
