#include "ipc/RegistryChangeNotifier.h"

#include "ipc/Registry.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmRole.h"
#include "ipc/Signal.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ka::ipc::detail {

namespace {

// The change signal of one domain as this process publishes it.
struct Notifier {
    explicit Notifier(const KaString& domain)
        : registry(domain, registryEventsObjectName_()),
          signal(registry, registryEventsSignalName_(), ShmRole::Directory) {}

    Registry registry; // before the signal, which keeps a reference to it
    Signal<std::uint64_t> signal;
};

struct Notifiers {
    std::mutex mtx;
    std::map<KaString, std::shared_ptr<Notifier>> byDomain;
};

// Never destroyed: heartbeats and exit handlers may still publish at exit.
Notifiers& notifiers() {
    static auto* all = new Notifiers;
    return *all;
}

std::shared_ptr<Notifier> notifierFor(const KaString& domain) {
    Notifiers& all = notifiers();
    std::lock_guard lock(all.mtx);
    auto found = all.byDomain.find(domain);
    if (found != all.byDomain.end())
        return found->second;
    // Built under the lock, so a domain never gets two. Its registration writes the
    // change signal's own row, which announces nothing, so nothing recurses here.
    auto notifier = std::make_shared<Notifier>(domain);
    all.byDomain.emplace(domain, notifier);
    return notifier;
}

} // namespace

const KaString& registryEventsObjectName_() {
    static const KaString* name = new KaString("__ka_ipc__");
    return *name;
}

const KaString& registryEventsSignalName_() {
    static const KaString* name = new KaString("__registryChanged__");
    return *name;
}

void notifyRegistryChangedBestEffort_(const KaString& domain) noexcept {
    try {
        if (domain.empty())
            return;
        const std::shared_ptr<Notifier> notifier = notifierFor(domain);
        notifier->signal.publish(nowMs());
    } catch (...) {
    }
}

} // namespace ka::ipc::detail
