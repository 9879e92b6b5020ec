/*
 * Holds one function per hook point in a process-wide table that starts out filled with the
 * built-in services. install swaps an entry and run copies one, both under the table's mutex, and
 * run calls its copy after letting the mutex go. A call already under way therefore finishes with
 * the old function when another is installed.
 */
#include "ipc/RegistryHooks.h"

#include "ipc/AppsTableProcessHooks.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryTableProcessHooks.h"
#include "ipc/SubscribersTableProcessHooks.h"

#include <array>
#include <mutex>

namespace ka::ipc::detail {

namespace {

// Must match the number of Point enumerators, whose values 0 to 3 index the hook array.
constexpr std::size_t kPointCount = 4;

RegistryHooks::DomainHook builtIn(RegistryHooks::Point point) {
    switch (point) {
    case RegistryHooks::Point::RegistryHeartbeat:
        return &RegistryTable::ProcessHooks::ensureHeartbeat;
    case RegistryHooks::Point::SubscribersHeartbeat:
        return &SubscribersRegistryTable::ProcessHooks::ensureHeartbeat;
    case RegistryHooks::Point::ApplicationsProcess:
        return &AppsRegistryTable::ProcessHooks::onRegisterDomain;
    case RegistryHooks::Point::RegistryChanged:
        return &notifyRegistryChangedBestEffort_;
    }
    return {};
}

struct HookTable {
    HookTable() {
        for (std::size_t i = 0; i < kPointCount; ++i)
            hooks[i] = builtIn(static_cast<RegistryHooks::Point>(i));
    }

    std::mutex mutex;
    std::array<RegistryHooks::DomainHook, kPointCount> hooks;
};

// Never destroyed: hooks may still run from exit handlers and other threads at exit.
HookTable& hookTable() {
    static auto* table = new HookTable;
    return *table;
}

} // namespace

void RegistryHooks::install(Point point, DomainHook hook) {
    HookTable& table = hookTable();
    std::lock_guard lock(table.mutex);
    table.hooks[static_cast<std::size_t>(point)] = hook ? std::move(hook) : builtIn(point);
}

void RegistryHooks::run(Point point, const KaString& domain) noexcept {
    try {
        // A copy, because the call must not hold the mutex: the change notifier registers its own
        // signal, which can lead back into run.
        DomainHook hook;
        {
            HookTable& table = hookTable();
            std::lock_guard lock(table.mutex);
            hook = table.hooks[static_cast<std::size_t>(point)];
        }
        if (hook)
            hook(domain);
    } catch (...) {
    }
}

} // namespace ka::ipc::detail
