#pragma once

// Runs the registry tables without the services built on them (the change notification
// with its own registry row, the heartbeats and the exit hook), for tests of the tables
// alone. The built-in services come back when it goes.

#include "ipc/RegistryHooks.h"

namespace ka::ipc::test {

class QuietRegistryServices {
public:
    QuietRegistryServices() {
        for (auto point : kPoints)
            detail::RegistryHooks::install(point, [](const KaString&) {});
    }
    ~QuietRegistryServices() {
        for (auto point : kPoints)
            detail::RegistryHooks::install(point, {});
    }
    QuietRegistryServices(const QuietRegistryServices&) = delete;
    QuietRegistryServices& operator=(const QuietRegistryServices&) = delete;

private:
    static constexpr detail::RegistryHooks::Point kPoints[] = {
        detail::RegistryHooks::Point::RegistryHeartbeat,
        detail::RegistryHooks::Point::SubscribersHeartbeat,
        detail::RegistryHooks::Point::ApplicationsProcess,
        detail::RegistryHooks::Point::RegistryChanged,
    };
};

} // namespace ka::ipc::test
