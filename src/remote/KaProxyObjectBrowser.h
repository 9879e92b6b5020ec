#pragma once

#include "core/object/KaObject.h"
#include "core/object/KaPointer.h"
#include "core/runtime/KaTimer.h"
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
#include "remote/KaProxyObjectBrowserPace.h"
#include "remote/KaProxyObjectInstance.h"
#include "remote/KaProxyObjectPaths.h"
#include "remote/ProxyObjectBase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
// refreshNow() and on changes of the domain's registry, at the pace of
// KaProxyObjectBrowserPace: at once for the first change after a quiet interval, and once
// at the interval's end for those that came sooner.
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
        pace_.passStarts(KaProxyObjectBrowserPace::Clock::now());
        ++discoveryPasses_;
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

    // Discovery passes run so far, asked for or brought by changes (tests, benchmarks).
    std::uint64_t discoveryPasses() const { return discoveryPasses_; }
    // Replaces the interval between passes that changes bring (benchmarks compare with none).
    void setDiscoveryInterval_(std::chrono::milliseconds interval) { pace_ = KaProxyObjectBrowserPace(interval); }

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
                browser->registryChanged_();
            },
            false, 0);
    }

    void registryChanged_() {
        if (pace_.changeArrived(KaProxyObjectBrowserPace::Clock::now())) {
            refreshPassingErrors_();
            return;
        }
        // The pass at the interval's end looks at this change: it bought no work now, and
        // a wake-up pass that brought only such changes counts as fruitless, so changes
        // published in a loop cost this process the pace of fruitless passes.
        ka::ipc::detail::LoopPoller::noteDeliveryDeferred();
        armOwedPass_();
    }

    // A pass that failed (a proxy that could not be built) is retried by the next change;
    // it must not end the poller's pass for everyone else.
    void refreshPassingErrors_() {
        try {
            refreshNow();
        } catch (const std::exception&) {
        }
    }

    // One timer at a time, on the thread that delivers the changes.
    void armOwedPass_() {
        if (owedPassArmed_)
            return;
        owedPassArmed_ = true;
        const auto due = pace_.dueIn(KaProxyObjectBrowserPace::Clock::now());
        const auto ms = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(due).count());
        KaPointer<KaProxyObjectBrowser> self(this);
        KaTimer::singleShot(static_cast<int>(ms), [self] {
            if (KaProxyObjectBrowser* browser = self.data())
                browser->runOwedPass_();
        });
    }

    void runOwedPass_() {
        owedPassArmed_ = false;
        if (!pace_.owed() || !watchRegistry_)
            return;
        refreshPassingErrors_();
        // Still owed: a pass was running (this timer came from inside it), so it comes later.
        if (pace_.owed())
            armOwedPass_();
    }

    KaString domain_;
    KaString objectFilter_;
    KaString callerTag_;
    bool matchArgumentTypes_ = true;
    bool requireLiveProcess_ = true;
    bool watchRegistry_ = true;
    typename ka::ipc::Signal<std::uint64_t>::Subscription registrySubscription_;
    std::atomic<bool> refreshing_{false};
    KaProxyObjectBrowserPace pace_;
    bool owedPassArmed_ = false;
    std::uint64_t discoveryPasses_ = 0;
    KaMap<KaString, Instance*> instances_;
};
