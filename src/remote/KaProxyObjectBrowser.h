#pragma once

#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"
#include "core/types/KaList.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RpcDiscovery.h"
#include "ipc/RpcRequestSpec.h"
#include "ipc/ShmRole.h"
#include "ipc/Signal.h"
#include "remote/KaProxyObjectInstance.h"
#include "remote/KaProxyObjectPaths.h"
#include "remote/ProxyObjectBase.h"

#include <atomic>
#include <cstdint>
#include <exception>

// The procedures a proxy type P calls, for discovery. By default P provides them through
// a static kaIpcRemoteAppendAllSpecs_(KaList<RpcRequestSpec>&), in its contract order; a
// proxy that lists them otherwise specialises this.
template <typename P>
struct KaProxySpecs {
    static void append(KaList<ka::ipc::RpcRequestSpec>& specs) { P::kaIpcRemoteAppendAllSpecs_(specs); }
};

// Watches one IPC domain for remote objects that expose every procedure of P and keeps
// one KaProxyObjectInstance<P> per such object (by default only while its process
// lives), announcing them through remoteAppeared and remoteDisappeared. It refreshes on
// every change of the domain's registry and on refreshNow().
template <typename P>
class KaProxyObjectBrowser : public KaObject {
    KA_CLASS(KaProxyObjectBrowser, KaObject)

public:
    using Instance = KaProxyObjectInstance<P>;

    // Throws what opening the registry-change signal, or building a P in the first
    // pass, throws.
    KaProxyObjectBrowser(const KaString& domain, const KaString& objectFilter, const KaString& callerTag,
                         KaObject* parent = nullptr)
        : KaProxyObjectBrowser(parent, domain, objectFilter, callerTag, true, true, true) {}

    KaProxyObjectBrowser(KaObject* parent, const KaString& domain, const KaString& objectFilter,
                         const KaString& callerTag, bool matchArgumentTypes, bool requireLiveProcess,
                         bool watchRegistry)
        : KaObject(parent), domain_(domain), objectFilter_(objectFilter), callerTag_(callerTag),
          matchArgumentTypes_(matchArgumentTypes), requireLiveProcess_(requireLiveProcess),
          watchRegistry_(watchRegistry) {
        subscribeRegistryChanges_();
        refreshNow();
    }

    ~KaProxyObjectBrowser() override {
        if (watchRegistry_) {
            watchRegistry_ = false;
            registrySubscription_.stop();
        }
        clear();
    }

    void remoteAppeared(KaPointer<Instance> instance) { KA_EMIT(KaProxyObjectBrowser, remoteAppeared, instance); }
    void remoteDisappeared(KaPointer<Instance> instance) { KA_EMIT(KaProxyObjectBrowser, remoteDisappeared, instance); }

    // One discovery pass. A pass asked for while one runs returns at once.
    void refreshNow() {
        if (refreshing_.exchange(true))
            return;
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag.store(false, std::memory_order_release); }
        } release{refreshing_};
        if (domain_.empty()) {
            clear();
            return;
        }
        KaList<ka::ipc::RpcRequestSpec> specs;
        KaProxySpecs<P>::append(specs);
        KaMap<KaString, bool> keep;
        for (const KaString& text : ka::ipc::discoverRpcTargets(domain_, specs, matchArgumentTypes_))
            visit_(text, keep);
        KaList<KaString> keys;
        for (const auto& entry : instances_)
            keys.push_back(entry.first);
        for (const KaString& key : keys) {
            const auto flag = keep.find(key);
            if (flag != keep.end() && flag->second)
                continue;
            Instance* instance = instances_[key];
            instances_.erase(key);
            remoteDisappeared(KaPointer<Instance>(instance));
            delete instance;
        }
    }

    // Deletes every instance, without signals.
    void clear() {
        KaMap<KaString, Instance*> instances;
        instances.swap(instances_);
        for (auto& entry : instances)
            delete entry.second;
    }

    // The listed instances by object path.
    KaMap<KaString, KaPointer<Instance>> instances() const {
        KaMap<KaString, KaPointer<Instance>> result;
        for (const auto& entry : instances_)
            result[entry.first] = KaPointer<Instance>(entry.second);
        return result;
    }

    const KaString& domain() const { return domain_; }

    static KaString normalizePath_(KaString path) { return ka::ipc::normalizeProxyObjectPath(std::move(path)); }
    static bool matchesObjectFilter_(const KaString& path, const KaString& filter) {
        return ka::ipc::matchesProxyObjectFilter(path, filter);
    }

private:
    bool lives_(const P& proxy) const {
        const std::uint32_t pid = proxy.remotePid_();
        return pid != 0 && ka::ipc::detail::pidStateBestEffort_(pid) != 1;
    }

    // One discovered "<domain>/<object path>": listed, kept or passed over.
    void visit_(const KaString& text, KaMap<KaString, bool>& keep) {
        const KaString normal = normalizePath_(text);
        const auto slash = normal.find('/');
        if (normal.empty() || slash == std::string::npos || slash == 0)
            return;
        const KaString domainPart(normal.substr(0, slash));
        const KaString objectPart(normal.substr(slash + 1));
        if (objectPart.empty() || domainPart != domain_)
            return;
        const KaString path = normalizePath_(objectPart);
        if (path.empty() || !matchesObjectFilter_(path, objectFilter_))
            return;
        const auto found = instances_.find(path);
        if (found != instances_.end()) {
            keep[path] = !requireLiveProcess_ || lives_(found->second->proxy());
            return;
        }
        // Checked before building: a proxy registers its queues, and a browser that built
        // one for every unserved path would wake itself with each registration forever.
        if (requireLiveProcess_ && ka::ipc::remoteObjectPid(domain_, path) == 0)
            return;
        auto* instance = new Instance(this, domain_, path, callerTag_);
        if (requireLiveProcess_ && !lives_(instance->proxy())) {
            delete instance;
            return;
        }
        instances_[path] = instance;
        remoteAppeared(KaPointer<Instance>(instance));
        keep[path] = true;
    }

    void subscribeRegistryChanges_() {
        registrySubscription_.stop();
        if (!watchRegistry_ || domain_.empty())
            return;
        KaPointer<KaProxyObjectBrowser> self(this);
        const ka::ipc::Registry address(domain_, ka::ipc::detail::registryEventsObjectName_());
        ka::ipc::Signal<std::uint64_t> changes(address, ka::ipc::detail::registryEventsSignalName_(),
                                               ka::ipc::detail::ShmRole::Directory);
        registrySubscription_ = changes.connect(
            [self](std::uint64_t) {
                KaProxyObjectBrowser* browser = self.data();
                if (browser == nullptr)
                    return;
                // A pass that failed (a proxy that could not be built) is retried by the
                // next change; it must not end the poller's pass for everyone else.
                try {
                    browser->refreshNow();
                } catch (const std::exception&) {
                }
            },
            false, 0);
    }

    KaString domain_;
    KaString objectFilter_;
    KaString callerTag_;
    bool matchArgumentTypes_ = true;
    bool requireLiveProcess_ = true;
    bool watchRegistry_ = true;
    typename ka::ipc::Signal<std::uint64_t>::Subscription registrySubscription_;
    std::atomic<bool> refreshing_{false};
    KaMap<KaString, Instance*> instances_;
};
