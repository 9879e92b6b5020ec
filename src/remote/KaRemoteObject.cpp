/*
 * Holds the configuration of a remote object as global, local and user layers beside their merged
 * result, publishes the effective configuration, and takes in what others publish. Construction
 * loads and merges the layers, subscribes, exposes the two factory procedures and then broadcasts.
 * Layer changes are made under configMutex_; hook notifications are gathered there and run after
 * it is released, followed by configChanged. A shared alive flag outlives the object, so late
 * deliveries can tell that it is gone. The last functions answer remote calls and pace the log
 * lines about them.
 */
#include "remote/KaRemoteObject.h"

#include "core/types/KaDebugLevel.h"
#include "ipc/LogRate.h"
#include "ipc/RegistryUtil.h"
#include "remote/KaRemoteAnswerNames.h"
#include "remote/KaRemoteLayerFile.h"
#include "remote/KaRemoteResponseSinks.h"

#include <unistd.h>

namespace {

constexpr const char* kCategory = "ka.core.remote.karemoteobject";
// Any odd multiplier keeps the ids of distinct live objects distinct.
constexpr std::uint64_t kSenderIdMultiplier = 0x9e3779b97f4a7c15ULL;

} // namespace

KaRemoteObject::KaRemoteObject(const KaString& sysName, const KaString& nameSpace, const KaString& objectName,
                               KaObject* parent)
    : KaObject(parent), sysName_(sysName), nameSpace_(nameSpace), configRoot_("systemConfig"),
      ipcRegistry_(sysName, objectPathFor(nameSpace, objectName)),
      configSignal_(ipcRegistry_, KaString("__config__|") + objectName),
      aliveFlag_(std::make_shared<std::atomic<bool>>(true)),
      responseSinks_(KaRemoteResponseSinks::watch(ipcRegistry_.domain())),
      answerNames_(KaRemoteAnswerNames::watch(ipcRegistry_)) {
    setObjectName(objectName);
    // The address times an odd number stays unique modulo 2^64, and the pid in the upper half is
    // the same for all objects of a process, so two live objects in it never share an id. The
    // subscription callback uses the id to drop this object's own broadcasts.
    configSenderId_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)) * kSenderIdMultiplier ^
                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid())) << 32);
    KaRemoteLayerFile::makeFolders(configRootAbsolute_(), {"global", "local", "user"});
    HookNotifications notifications;
    KaJsonObject merged;
    {
        KaRemoteMutexLocker lock(configMutex_);
        loadLayers_locked_();
        recomputeMerged_locked();
        callChangeHooks_locked_(notifications);
        merged = mergedCopy_locked_();
    }
    // Run without configMutex_, on a copy of the merged configuration taken under it, so no hook
    // runs while the lock is held.
    runNotifications_(notifications);
    configLoaded(merged);
    {
        // Subscribing waits until the layers are merged, because a received document is measured
        // against them. The flag also lets broadcast_locked_ publish.
        KaRemoteMutexLocker lock(configMutex_);
        if (!configSyncActive_) {
            configSyncActive_ = true;
            startShmConfigSubscription_locked();
        }
    }
    // The destructor does not run for an object whose constructor throws, so the handler ends the
    // subscriptions itself before it rethrows.
    try {
        ipcExposeRpcT("system/saveAsFactory", this, &KaRemoteObject::saveAsFactory, true);
        ipcExposeRpcT("system/resetFactory", this, &KaRemoteObject::resetFactory, true);
    } catch (...) {
        // Deliveries already taken must find the object dead before it is torn down.
        aliveFlag_->store(false);
        {
            KaRemoteMutexLocker lock(configMutex_);
            configSyncActive_ = false;
            configSubscription_.stop();
        }
        stopSubscriptions_();
        throw;
    }
    KaRemoteMutexLocker lock(configMutex_);
    broadcast_locked_();
}

KaRemoteObject::~KaRemoteObject() {
    {
        KaRemoteMutexLocker lock(configMutex_);
        // A user save still pending is written first, while the object is otherwise intact.
        flushUserSave_locked_();
    }
    // Cleared before anything is stopped: a task already posted to the object's thread but not yet
    // begun then finds the flag false and leaves the object alone.
    aliveFlag_->store(false);
    {
        KaRemoteMutexLocker lock(configMutex_);
        configSyncActive_ = false;
        configSubscription_.stop();
    }
    // Called outside the lock, since it takes configMutex_ itself.
    stopSubscriptions_();
    responseSinks_->clear();
}

// Turns backslashes into "/", strips the slashes at both ends of the namespace and appends the
// name: "\a\b/" with "cam" gives "a/b/cam". A namespace that is empty or only slashes gives the
// bare name. Unlike normalizeProxyObjectPath, it keeps inner double slashes and blanks.
KaString KaRemoteObject::objectPathFor(const KaString& nameSpace, const KaString& objectName) {
    std::string cleaned = nameSpace;
    for (char& c : cleaned) {
        if (c == '\\')
            c = '/';
    }
    const auto first = cleaned.find_first_not_of('/');
    if (first == std::string::npos)
        return objectName;
    const auto last = cleaned.find_last_not_of('/');
    return KaString(cleaned.substr(first, last - first + 1)) + "/" + objectName;
}

// Merges the user layer into a copy of the local one and saves that as the local file: local
// {"a":1} with user {"b":2} becomes {"a":1,"b":2}. The user layer itself stays as it is. With no
// user members there is nothing to do, and that counts as success.
bool KaRemoteObject::saveAsFactory() {
    HookNotifications notifications;
    KaJsonObject merged;
    bool changed = false;
    {
        KaRemoteMutexLocker lock(configMutex_);
        if (!userDoc_.root().isObject() || userDoc_.root().objectValue().empty())
            return true;
        KaJsonObject local = localDoc_.root().isObject() ? localDoc_.root().objectValue() : KaJsonObject();
        mergeObjectDeep_(local, userDoc_.root().objectValue());
        KaJsonDocument written(std::move(local));
        // The file is written before localDoc_ is replaced, so a failed write leaves the layer in
        // memory as it was.
        if (!writeDocToFile_locked(written, localConfigPath(), true))
            return false;
        localDoc_ = std::move(written);
        const KaJsonDocument before = mergedDoc_;
        recomputeMerged_locked();
        // Only configChanged depends on this comparison; the broadcast and the hooks go ahead even
        // when the merged result is the same.
        changed = !(mergedDoc_ == before);
        broadcast_locked_();
        merged = mergedCopy_locked_();
        callChangeHooks_locked_(notifications);
    }
    runNotifications_(notifications);
    if (changed)
        configChanged(merged);
    return true;
}

// Drops the user layer with its file and touched paths, falling back to the layers below. It
// returns early only when all three are already empty or absent.
bool KaRemoteObject::resetFactory() {
    HookNotifications notifications;
    KaJsonObject merged;
    bool changed = false;
    {
        KaRemoteMutexLocker lock(configMutex_);
        const KaRemoteLayerFile userFile(userConfigPath());
        const bool userHasMembers = userDoc_.root().isObject() && !userDoc_.root().objectValue().empty();
        if (!userHasMembers && !userFile.exists() && touchedPaths_.empty())
            return true;
        // A pending save is settled before the file is removed, so that it cannot bring the file
        // back later.
        flushUserSave_locked_();
        // On failure the user layer and the touched paths in memory are kept; a file that is
        // already missing counts as removed.
        if (!userFile.remove())
            return false;
        userDoc_ = KaJsonDocument(KaJsonObject());
        touchedPaths_.clear();
        const KaJsonDocument before = mergedDoc_;
        recomputeMerged_locked();
        changed = !(mergedDoc_ == before);
        broadcast_locked_();
        merged = mergedCopy_locked_();
        callChangeHooks_locked_(notifications);
    }
    runNotifications_(notifications);
    if (changed)
        configChanged(merged);
    return true;
}

// Call without configMutex_ held. Empty entries are skipped.
void KaRemoteObject::runNotifications_(HookNotifications& notifications) {
    for (auto& notification : notifications) {
        if (notification)
            notification();
    }
}

// Needs configMutex_ held. Publishes nothing while syncing is off, as before the subscription
// starts or during teardown.
void KaRemoteObject::broadcast_locked_() {
    if (configSyncActive_)
        configSignal_.publish(configSenderId_, effectiveConfigJson_locked_(KaJsonDocument::JsonFormat::Compact));
}

void KaRemoteObject::startShmConfigSubscription_locked() {
    // Any earlier subscription ends first, so a repeated call replaces it rather than adding a
    // second.
    configSubscription_.stop();
    ka::ipc::detail::ScopedSubscriberObject subscriber(ipcRegistry_.object());
    // The callback never reads the object before its alive flag, and reads that on the
    // object's thread (captured now) when it can post there.
    auto callback = [self = this, alive = aliveFlag_, thread = this->thread(),
                     ownId = configSenderId_](unsigned long senderId, const KaString& text) {
        // Our own broadcasts come back through the same signal and are dropped here by their id.
        if (!alive || !alive->load() || senderId == ownId)
            return;
        if (thread != nullptr && thread != ka::atomic::Thread::currentThread()) {
            // The task owns copies of the text and the flag, and asks the flag again when it runs,
            // since the object may have been destroyed after posting.
            ka::atomic::Thread::Task task = [self, alive, senderId, text] {
                if (alive->load())
                    self->applyRemoteConfig(senderId, text);
            };
            if (ka::atomic::Thread::postTaskIfLive(thread, task))
                return;
        }
        // Reached on the object's own thread, when no thread was captured, or when the post was
        // not accepted; the text is then applied right here.
        if (alive->load())
            self->applyRemoteConfig(senderId, text);
    };
    configSubscription_ = configSignal_.connect(std::move(callback), true, 0);
}

// Takes a whole effective configuration from another sender and works out which user layer would
// produce it over this object's own global and local layers. It does not call broadcast_locked_,
// unlike the factory procedures: a republished copy would carry this object's id and reach the
// others as a new message.
void KaRemoteObject::applyRemoteConfig(unsigned long senderId, const KaString& text) {
    HookNotifications notifications;
    KaJsonObject merged;
    {
        KaRemoteMutexLocker lock(configMutex_);
        KaJsonDocument desired;
        KaString error;
        // Text that does not parse, or whose root is not an object, is ignored and changes
        // nothing.
        if (!desired.loadFromJson(text, error) || !desired.root().isObject())
            return;
        // Counted before the next call, which is handed touchedPaths_ and may add to it.
        const std::size_t touchedBefore = touchedPaths_.size();
        stripTouchedMetaFromDoc_(desired, &touchedPaths_);
        KaJsonObject baseObject;
        for (const KaJsonDocument* layer : {&globalDoc_, &localDoc_}) {
            if (layer->root().isObject())
                mergeObjectDeep_(baseObject, layer->root().objectValue());
        }
        KaJsonDocument base(std::move(baseObject));
        // Registered defaults fill only the paths that no layer sets: global {"a":1} and a default
        // of 2 for "b" give the base {"a":1,"b":2}.
        for (const auto& [key, entry] : registeredConfig_) {
            KaJsonValue found;
            if (!tryFindValueNoLog_(base.root(), entry.path, found))
                base.find(entry.path, true) = entry.defaultValue;
        }
        KaJsonValue out;
        // Stays an empty object when the comparison yields no override, which clears the user
        // layer.
        KaJsonDocument user(KaJsonObject{});
        if (buildUserOverrideValue_(desired.root(), base.root(), out, &touchedPaths_, KaString()) && out.isObject())
            user = KaJsonDocument(out);
        collectLeafConfigPaths_(user.root(), KaString(), touchedPaths_);
        // An unchanged user layer calls no hooks and no configChanged, but newly touched paths
        // still have to be saved.
        if (user == userDoc_) {
            if (touchedPaths_.size() != touchedBefore)
                scheduleUserDocSave_locked_();
            return;
        }
        userDoc_ = std::move(user);
        recomputeMerged_locked();
        scheduleUserDocSave_locked_();
        callChangeHooks_locked_(notifications);
        merged = mergedCopy_locked_();
    }
    runNotifications_(notifications);
    configChanged(merged);
    remoteConfigReceived(senderId, merged);
}

KaJsonObject KaRemoteObject::mergedConfig() const {
    KaRemoteMutexLocker lock(configMutex_);
    return mergedCopy_locked_();
}

KaJsonObject KaRemoteObject::globalConfig() const {
    KaRemoteMutexLocker lock(configMutex_);
    return globalDoc_.root().toObject();
}

KaJsonObject KaRemoteObject::localConfig() const {
    KaRemoteMutexLocker lock(configMutex_);
    return localDoc_.root().toObject();
}

KaJsonObject KaRemoteObject::userConfig() const {
    KaRemoteMutexLocker lock(configMutex_);
    return userDoc_.root().toObject();
}

KaList<KaString> KaRemoteObject::touchedPaths() const {
    KaList<KaString> paths;
    KaRemoteMutexLocker lock(configMutex_);
    for (const auto& entry : touchedPaths_)
        paths.push_back(entry.first);
    return paths;
}

KaString KaRemoteObject::effectiveConfigJson() const {
    KaRemoteMutexLocker lock(configMutex_);
    return effectiveConfigJson_locked_(KaJsonDocument::JsonFormat::Compact);
}

// Registering a key again replaces its entry. The merged document is not recomputed here;
// applyRemoteConfig uses the default from its next call on.
void KaRemoteObject::registerConfigEntry(const KaString& key, const RegisteredConfigEntry& entry) {
    KaRemoteMutexLocker lock(configMutex_);
    registeredConfig_[key] = entry;
}

KaList<std::uint64_t> KaRemoteObject::ipcSubscriptionIds() const {
    KaList<std::uint64_t> ids;
    KaRemoteMutexLocker lock(configMutex_);
    for (const auto& entry : ipcSubscriptions_)
        ids.push_back(entry.first);
    return ids;
}

KaList<KaString> KaRemoteObject::rpcResponseQueueNames() const {
    return responseSinks_->names();
}

// Ids come from a counter that only grows, so a stopped subscription's id is not handed out again.
std::uint64_t KaRemoteObject::storeSubscription_(std::shared_ptr<IIpcSubscription> subscription) {
    KaRemoteMutexLocker lock(configMutex_);
    const std::uint64_t id = nextIpcSubscriptionId_++;
    ipcSubscriptions_[id] = std::move(subscription);
    return id;
}

void KaRemoteObject::stopSubscriptions_() {
    // Declared outside the locked block so that the map's references are dropped after
    // configMutex_ is released. A second call finds an empty map and does nothing.
    KaMap<unsigned long, std::shared_ptr<IIpcSubscription>> stopped;
    {
        KaRemoteMutexLocker lock(configMutex_);
        for (auto& entry : ipcSubscriptions_)
            entry.second->stop();
        stopped.swap(ipcSubscriptions_);
    }
}

void KaRemoteObject::rpcRespond_(const KaString& name, std::uint64_t callId, std::uint32_t callerPid,
                                 const RpcRequestFacts& facts, bool ok, const KaString& error, bool value) {
    // A caller that is gone gets nothing, and no queue is made for it.
    if (ka::ipc::detail::pidStateBestEffort_(callerPid) == 1)
        return;
    // The slot count arrives as a type, which lets it serve as a template argument of the
    // responder.
    ka::ipc::withRpcQueueSlots([&](auto slots) {
        rpcRespondValueCap_<decltype(slots)::value, bool>(name, callId, callerPid, facts, ok, error, value);
    });
}

bool KaRemoteObject::requestDropped_(const KaString& name, std::uint32_t callerPid,
                                     const std::optional<ka::ipc::RpcCallerStamp>& stamp) {
    // The result does not depend on the log: true comes back even when the line below is only
    // counted.
    if (!ka::ipc::RpcCallerStamp::requestAbandoned(callerPid, stamp))
        return false;
    // Any account that may write the queue can push such requests as fast as it likes:
    // the first of a minute is said, the rest counted.
    ka::ipc::detail::LogRate::process().say({kCategory, "request dropped", ""},
                                            "Dropped a request of " + std::string(name.c_str()) + " from process " +
                                                std::to_string(callerPid) + ": its caller is gone or stopped waiting");
    return true;
}

// The requests that make a handler throw may come from any account that may write the
// queue: at the same pace.
void KaRemoteObject::logServeFailure_(const char* what) {
    constexpr ka::ipc::detail::LogRate::Kind kServeFailure{kCategory, "serve failure", "", KaDebugLevel::Error};
    // A null text picks the second message, because appending a null pointer to a std::string is
    // undefined.
    ka::ipc::detail::LogRate::process().say(
        kServeFailure, what != nullptr ? std::string("Unhandled exception in fiber callback: ") + what
                                       : std::string("Unhandled unknown exception in fiber callback"));
}
