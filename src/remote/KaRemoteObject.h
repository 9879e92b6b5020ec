#pragma once

#include "core/object/KaObject.h"
#include "core/runtime/KaMutex.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/Signal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class KaTimer;

// An object published in an IPC domain under a system name (the domain), a name space
// and an object name. Its address is (system name, object path), the path being the
// cleaned name space + "/" + object name; other processes find it there and call the
// procedures it exposes. Every remote object exposes "system/saveAsFactory" and
// "system/resetFactory".
//
// Requests are served on the object's thread: posted there when another thread drains
// them, served at once otherwise. Work that may outlive the object holds its alive flag
// and does nothing once it reads false.
class KaRemoteObject : public KaObject {
    KA_CLASS(KaRemoteObject, KaObject)

public:
    // A held subscription of one exposed procedure.
    class IIpcSubscription {
    public:
        virtual ~IIpcSubscription() = default;
        virtual void stop() = 0;
    };

    template <typename Handle>
    class IpcSubscriptionHolder;

    // Throws what opening the object's shared memory throws.
    KaRemoteObject(const KaString& sysName, const KaString& nameSpace, const KaString& objectName,
                   KaObject* parent = nullptr);
    ~KaRemoteObject() override;

    // name space "a\b/" + object "gui" -> "a/b/gui": backslashes become "/", the name
    // space's end slashes go; an empty name space leaves the object name alone.
    static KaString objectPathFor(const KaString& nameSpace, const KaString& objectName);

    // Exposes a member function of obj under the procedure name: its request queue is
    // opened under this object's address and registered, and requests are served from
    // now on. The arguments of the member are the request's arguments. Returns the
    // exposure's id. Throws what opening the queue throws; nothing is kept then.
    template <typename Obj, typename R, typename... Params>
    std::uint64_t ipcExposeRpcT(const KaString& name, Obj* obj, R (Obj::*method)(Params...), bool initialPass = true);

    // The two system procedures; they answer true.
    bool saveAsFactory();
    bool resetFactory();

    const KaString& sysName() const { return sysName_; }
    const KaString& nameSpace() const { return nameSpace_; }
    const KaString& objectPath() const { return ipcRegistry_.object(); }
    const ka::ipc::Registry& ipcRegistry() const { return ipcRegistry_; }
    std::uint64_t configSenderId() const { return configSenderId_; }
    // Ids of the held exposures, ascending.
    KaList<std::uint64_t> ipcSubscriptionIds() const;
    // Names of the response queues opened so far.
    KaList<KaString> rpcResponseQueueNames() const;

private:
    template <typename R, typename... Args>
    using Handler = std::function<R(const Args&...)>;

    template <std::size_t Cap, typename R, typename... Args>
    std::uint64_t ipcExposeRpcNoCtxCap_(const KaString& name, Handler<R, Args...> handler, bool initialPass);
    template <typename R, typename... Args>
    auto makeRequestCallback_(const KaString& name, Handler<R, Args...> handler);
    template <typename R, typename... Args>
    void rpcInvokeNoCtx_(const Handler<R, Args...>& handler, const KaString& name, std::uint64_t callId,
                         std::uint32_t callerPid, const Args&... args);
    template <std::size_t Cap, typename R>
    void rpcRespondValueCap_(const KaString& name, std::uint64_t callId, std::uint32_t callerPid, bool ok,
                             const KaString& error, R value);
    void rpcRespond_(const KaString& name, std::uint64_t callId, std::uint32_t callerPid, bool ok,
                     const KaString& error, bool value);
    std::uint64_t storeSubscription_(std::shared_ptr<IIpcSubscription> subscription);
    void stopSubscriptions_();
    static void logServeFailure_(const char* what);

    KaString sysName_;
    KaString nameSpace_;
    KaString configRoot_;
    ka::ipc::Registry ipcRegistry_;
    mutable KaMutex configMutex_{KaMutex::Plain};
    KaJsonDocument globalDoc_;
    KaJsonDocument localDoc_;
    KaJsonDocument userDoc_;
    KaJsonDocument mergedDoc_;
    KaMap<KaString, bool> touchedPaths_;
    bool configSyncActive_ = false;
    std::uint64_t configSenderId_ = 0;
    ka::ipc::Signal<unsigned long, KaString> configSignal_;
    ka::ipc::Signal<unsigned long, KaString>::Subscription configSubscription_;
    std::shared_ptr<std::atomic<bool>> aliveFlag_;
    std::uint64_t nextIpcSubscriptionId_ = 1;
    KaMap<unsigned long, std::shared_ptr<IIpcSubscription>> ipcSubscriptions_;
    mutable KaMutex rpcResponseMutex_{KaMutex::Plain};
    KaMap<KaString, std::shared_ptr<void>> rpcResponseQueues_;
    KaTimer* userSaveTimer_ = nullptr;
    bool userSavePending_ = false;
    int userSaveDelayMs_ = 100;
};

#include "remote/KaRemoteObjectIpc.h"
