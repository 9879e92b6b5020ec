#include "remote/KaRemoteObject.h"

#include "core/types/KaDebugMessage.h"
#include "ipc/RegistryUtil.h"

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
      aliveFlag_(std::make_shared<std::atomic<bool>>(true)) {
    setObjectName(objectName);
    configSenderId_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)) * kSenderIdMultiplier ^
                      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid())) << 32);
    try {
        ipcExposeRpcT("system/saveAsFactory", this, &KaRemoteObject::saveAsFactory, true);
        ipcExposeRpcT("system/resetFactory", this, &KaRemoteObject::resetFactory, true);
    } catch (...) {
        // Requests already taken must find the object dead before it is torn down.
        aliveFlag_->store(false);
        stopSubscriptions_();
        throw;
    }
}

KaRemoteObject::~KaRemoteObject() {
    aliveFlag_->store(false);
    stopSubscriptions_();
    configSubscription_.stop();
    KaRemoteMutexLocker lock(rpcResponseMutex_);
    rpcResponseQueues_.clear();
}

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

bool KaRemoteObject::saveAsFactory() {
    return true;
}

bool KaRemoteObject::resetFactory() {
    return true;
}

KaList<std::uint64_t> KaRemoteObject::ipcSubscriptionIds() const {
    KaList<std::uint64_t> ids;
    KaRemoteMutexLocker lock(configMutex_);
    for (const auto& entry : ipcSubscriptions_)
        ids.push_back(entry.first);
    return ids;
}

KaList<KaString> KaRemoteObject::rpcResponseQueueNames() const {
    KaList<KaString> names;
    KaRemoteMutexLocker lock(rpcResponseMutex_);
    for (const auto& entry : rpcResponseQueues_)
        names.push_back(entry.first);
    return names;
}

std::uint64_t KaRemoteObject::storeSubscription_(std::shared_ptr<IIpcSubscription> subscription) {
    KaRemoteMutexLocker lock(configMutex_);
    const std::uint64_t id = nextIpcSubscriptionId_++;
    ipcSubscriptions_[id] = std::move(subscription);
    return id;
}

void KaRemoteObject::stopSubscriptions_() {
    KaMap<unsigned long, std::shared_ptr<IIpcSubscription>> stopped;
    {
        KaRemoteMutexLocker lock(configMutex_);
        for (auto& entry : ipcSubscriptions_)
            entry.second->stop();
        stopped.swap(ipcSubscriptions_);
    }
}

void KaRemoteObject::rpcRespond_(const KaString& name, std::uint64_t callId, std::uint32_t callerPid, bool ok,
                                 const KaString& error, bool value) {
    // A caller that is gone gets nothing, and no queue is made for it.
    if (ka::ipc::detail::pidStateBestEffort_(callerPid) == 1)
        return;
    ka::ipc::withRpcQueueSlots([&](auto slots) {
        rpcRespondValueCap_<decltype(slots)::value, bool>(name, callId, callerPid, ok, error, value);
    });
}

void KaRemoteObject::logServeFailure_(const char* what) {
    if (what != nullptr)
        KA_LOG_ERROR(kCategory) << "Unhandled exception in fiber callback: " << what;
    else
        KA_LOG_ERROR(kCategory) << "Unhandled unknown exception in fiber callback";
}
