#pragma once

#include "core/object/KaObject.h"
#include "core/runtime/KaMutex.h"
#include "core/types/KaJsonDocument.h"
#include "core/types/KaJsonObject.h"
#include "core/types/KaMap.h"
#include "core/types/KaString.h"
#include "ipc/Registry.h"
#include "ipc/Signal.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcRequestFacts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class KaRemoteAnswerNames;
class KaRemoteResponseSinks;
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
//
// The object's configuration lives in three JSON layers (global, local, user) kept in
// files under "systemConfig" in the working directory and merged into one view. Those
// folders and files count only when they are the user's own (KaRemoteLayerFile): one of
// another account's, a link or one open to others leaves its layers empty and saves
// nothing there, which the log says once. The
// user layer holds what differs from the layers below plus every touched path; it is
// kept in step with every other object of the same address and name, in any process,
// through the shared signal "__config__|" + object name.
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

    // A registered configuration entry: its default fills the effective configuration
    // where the layers lack the path; its change hook runs, under the configuration
    // lock, whenever the layers are (re)loaded or changed, and may queue notifications
    // that run after the lock is released.
    using HookNotifications = KaList<std::function<void()>>;
    struct RegisteredConfigEntry {
        KaString path;
        KaString description;
        KaJsonValue defaultValue;
        std::function<void(HookNotifications&)> changeHook;
        std::function<void()> extra;
    };

    // Folds the user overrides into the local layer and its file; false when the local
    // file cannot be written (nothing changes then).
    bool saveAsFactory();
    // Drops the user layer, its touched paths and its file; false when an existing user
    // file cannot be deleted (nothing changes then).
    bool resetFactory();

    // Applies another publisher's effective configuration text to the user layer.
    // Text that does not parse or whose root is not an object changes nothing.
    void applyRemoteConfig(unsigned long senderId, const KaString& text);

    // Signals, emitted without the configuration lock held.
    void configLoaded(const KaJsonObject& merged) { KA_EMIT(KaRemoteObject, configLoaded, merged); }
    void configChanged(const KaJsonObject& merged) { KA_EMIT(KaRemoteObject, configChanged, merged); }
    void remoteConfigReceived(unsigned long senderId, const KaJsonObject& merged) {
        KA_EMIT(KaRemoteObject, remoteConfigReceived, senderId, merged);
    }

    // Copies of the configuration state, taken under the configuration lock.
    KaJsonObject mergedConfig() const;
    KaJsonObject globalConfig() const;
    KaJsonObject localConfig() const;
    KaJsonObject userConfig() const;
    KaList<KaString> touchedPaths() const;
    KaString effectiveConfigJson() const;
    void registerConfigEntry(const KaString& key, const RegisteredConfigEntry& entry);

    // Files. Paths are computed anew on every use, so they follow the working directory.
    KaString configRootAbsolute_() const;
    KaString globalConfigPath() const;
    KaString localConfigPath() const;
    KaString userConfigPath() const;
    // "a/b c" -> "a_b_c": slashes and backslashes to "_", ends trimmed of "_" ("root"
    // when nothing is left), then every byte but [A-Za-z0-9._-] to "_".
    static KaString sanitizeNsForFile_(const KaString& text);
    // The global file's name part: only the byte rule of sanitizeNsForFile_.
    static KaString globalNameForFile_(const KaString& objectName);
    static void stripTouchedMetaFromDoc_(KaJsonDocument& doc, KaMap<KaString, bool>* touched);
    static void mergeTouchedPathsFromMeta_(const KaJsonValue& meta, KaMap<KaString, bool>& touched);
    static void collectLeafConfigPaths_(const KaJsonValue& value, const KaString& prefix,
                                        KaMap<KaString, bool>& touched);
    // Reads one JSON object from the layer file (BOM allowed), reached only through
    // folders of the user's own (KaRemoteLayerFile); false leaves target alone.
    static bool readDocFile_(const KaString& path, KaJsonDocument& target);
    // Writes the object (an empty one for another root) beside the layer file and renames
    // it over the file; false when it could not be written.
    static bool writeDocFile_(const KaJsonDocument& source, const KaString& path, bool indented);

    // The configuration model.
    static bool jsonDeepEqual_(const KaJsonValue& a, const KaJsonValue& b);
    static void mergeObjectDeep_(KaJsonObject& target, const KaJsonObject& source);
    static void ensureObjectRoot(KaJsonDocument& doc);
    static bool tryFindValueNoLog_(const KaJsonValue& root, const KaString& path, KaJsonValue& out);
    static KaString normalizeConfigPath_(const KaString& path);
    static bool buildUserOverrideValue_(const KaJsonValue& desired, const KaJsonValue& base, KaJsonValue& out,
                                        const KaMap<KaString, bool>* touched, const KaString& path);

    const KaString& sysName() const { return sysName_; }
    const KaString& nameSpace() const { return nameSpace_; }
    const KaString& objectPath() const { return ipcRegistry_.object(); }
    const ka::ipc::Registry& ipcRegistry() const { return ipcRegistry_; }
    std::uint64_t configSenderId() const { return configSenderId_; }
    // Ids of the held exposures, ascending.
    KaList<std::uint64_t> ipcSubscriptionIds() const;
    // Names of the response queues kept open: those of callers that may still wait in
    // them (KaRemoteResponseSinks).
    KaList<KaString> rpcResponseQueueNames() const;

private:
    template <typename R, typename... Args>
    using Handler = std::function<R(const Args&...)>;

    // What an answer goes with: the digest of the request it answers, which the answer
    // carries, and the caller's stamp when the request had one.
    using RpcRequestFacts = ka::ipc::RpcRequestFacts;

    template <std::size_t Cap, typename R, typename... Args>
    std::uint64_t ipcExposeRpcNoCtxCap_(const KaString& name, Handler<R, Args...> handler, bool initialPass);
    template <typename R, typename... Args>
    auto makeRequestCallback_(const KaString& name, Handler<R, Args...> handler);
    template <typename R, typename... Args>
    void rpcInvokeNoCtx_(const Handler<R, Args...>& handler, const KaString& name, std::uint64_t callId,
                         std::uint32_t callerPid, const RpcRequestFacts& facts, const Args&... args);
    template <std::size_t Cap, typename R>
    void rpcRespondValueCap_(const KaString& name, std::uint64_t callId, std::uint32_t callerPid,
                             const RpcRequestFacts& facts, bool ok, const KaString& error, R value);
    void rpcRespond_(const KaString& name, std::uint64_t callId, std::uint32_t callerPid, const RpcRequestFacts& facts,
                     bool ok, const KaString& error, bool value);
    std::uint64_t storeSubscription_(std::shared_ptr<IIpcSubscription> subscription);
    void stopSubscriptions_();

    void loadLayers_locked_();
    bool loadDocFromFile_locked(const KaString& path, KaJsonDocument& target) const;
    bool writeDocToFile_locked(const KaJsonDocument& source, const KaString& path, bool indented) const;
    void writeUserDoc_locked_();
    void flushUserSave_locked_();
    void scheduleUserDocSave_locked_();
    void onSaveTimer_();
    void recomputeMerged_locked();
    KaString effectiveConfigJson_locked_(KaJsonDocument::JsonFormat format) const;
    void injectTouchedMeta_locked_(KaJsonDocument& doc) const;
    void callChangeHooks_locked_(HookNotifications& notifications);
    static void runNotifications_(HookNotifications& notifications);
    KaJsonObject mergedCopy_locked_() const;
    void broadcast_locked_();
    void startShmConfigSubscription_locked();
    void stopShmConfigSubscription_locked_();
    static void logServeFailure_(const char* what);
    // True, and logged, when nobody waits for the request any more.
    static bool requestDropped_(const KaString& name, std::uint32_t callerPid,
                                const std::optional<ka::ipc::RpcCallerStamp>& stamp);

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
    KaMap<KaString, RegisteredConfigEntry> registeredConfig_;
    std::uint64_t nextIpcSubscriptionId_ = 1;
    KaMap<unsigned long, std::shared_ptr<IIpcSubscription>> ipcSubscriptions_;
    // The callers' response queues answered into, let go once nobody waits in them.
    std::shared_ptr<KaRemoteResponseSinks> responseSinks_;
    // A root server's look at its callers' answer-queue names (null for any other).
    std::shared_ptr<KaRemoteAnswerNames> answerNames_;
    KaTimer* userSaveTimer_ = nullptr;
    bool userSavePending_ = false;
    int userSaveDelayMs_ = 100;
};

#include "remote/KaRemoteObjectIpc.h"
