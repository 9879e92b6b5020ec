#pragma once

// The procedure machinery of KaRemoteObject: exposure, serving and answering. Included
// by KaRemoteObject.h; not for direct use.

#include "core/runtime/KaThread.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ScopedSubscriberObject.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmObjectAbsent.h"
#include "remote/KaRemoteAnswerNames.h"
#include "remote/KaRemoteMutexLocker.h"
#include "remote/KaRemoteResponseSink.h"
#include "remote/KaRemoteResponseSinks.h"
#include "remote/RpcAnswerStamp.h"
#include "remote/RpcAnswerTail.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcCapacity.h"
#include "remote/RpcRequestFacts.h"

#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

template <typename Handle>
class KaRemoteObject::IpcSubscriptionHolder : public KaRemoteObject::IIpcSubscription {
public:
    explicit IpcSubscriptionHolder(Handle&& handle) : handle_(std::move(handle)) {}
    // Stopping twice, or destroying a stopped holder, touches nothing.
    void stop() override { handle_.stop(); }
    const Handle& handle() const { return handle_; }

private:
    Handle handle_;
};

template <typename Obj, typename R, typename... Params>
std::uint64_t KaRemoteObject::ipcExposeRpcT(const KaString& name, Obj* obj, R (Obj::*method)(Params...),
                                            bool initialPass) {
    Handler<R, std::decay_t<Params>...> handler = [obj, method](const std::decay_t<Params>&... args) {
        return (obj->*method)(args...);
    };
    ka::ipc::detail::ScopedSubscriberObject subscriber(ipcRegistry_.object());
    return ka::ipc::withRpcQueueSlots([&](auto slots) {
        return ipcExposeRpcNoCtxCap_<decltype(slots)::value, R, std::decay_t<Params>...>(name, std::move(handler),
                                                                                         initialPass);
    });
}

template <std::size_t Cap, typename R, typename... Args>
std::uint64_t KaRemoteObject::ipcExposeRpcNoCtxCap_(const KaString& name, Handler<R, Args...> handler,
                                                    bool initialPass) {
    using Queue = ka::ipc::RingQueue<Cap, std::uint64_t, std::uint32_t, KaString, Args...>;
    // The queue itself is not kept: the subscription holds the shared mapping.
    Queue queue(ipcRegistry_, ka::ipc::rpcRequestQueueName(name));
    auto subscription = queue.connect(makeRequestCallback_<R, Args...>(name, std::move(handler)), initialPass, 0);
    if (answerNames_)
        answerNames_->serve(name);
    return storeSubscription_(
        std::make_shared<IpcSubscriptionHolder<typename Queue::Subscription>>(std::move(subscription)));
}

// The callback of a request queue. It never reads the object before its alive flag, and
// reads that on the thread that serves: requests drained on another thread are posted to
// the object's thread (captured now), the others are served at once. A request nobody
// waits for any more (its caller gone, its deadline passed) is dropped, when taken and
// again before a posted one runs. Nothing thrown by a handler leaves it: the poller's
// pass must go on to the other subscriptions.
template <typename R, typename... Args>
auto KaRemoteObject::makeRequestCallback_(const KaString& name, Handler<R, Args...> handler) {
    return [self = this, alive = aliveFlag_, thread = this->thread(), handler = std::move(handler),
            name](std::uint64_t callId, std::uint32_t callerPid, const KaString&, const Args&... args,
                  ka::ipc::detail::PayloadTail tail) {
        try {
            if (!alive || !alive->load())
                return;
            const RpcRequestFacts facts = RpcRequestFacts::read(tail, args...);
            if (requestDropped_(name, callerPid, facts.stamp))
                return;
            if (thread != nullptr && thread != ka::atomic::Thread::currentThread()) {
                ka::atomic::Thread::Task task = [self, alive, handler, name, callId, callerPid, facts,
                                                 values = std::make_tuple(args...)] {
                    if (!alive->load() || requestDropped_(name, callerPid, facts.stamp))
                        return;
                    std::apply(
                        [&](const Args&... a) { self->rpcInvokeNoCtx_(handler, name, callId, callerPid, facts, a...); },
                        values);
                };
                if (ka::atomic::Thread::postTaskIfLive(thread, task))
                    return;
            }
            if (!alive->load())
                return;
            self->rpcInvokeNoCtx_(handler, name, callId, callerPid, facts, args...);
        } catch (const std::exception& error) {
            logServeFailure_(error.what());
        } catch (...) {
            logServeFailure_(nullptr);
        }
    };
}

template <typename R, typename... Args>
void KaRemoteObject::rpcInvokeNoCtx_(const Handler<R, Args...>& handler, const KaString& name, std::uint64_t callId,
                                     std::uint32_t callerPid, const RpcRequestFacts& facts, const Args&... args) {
    const R value = handler(args...);
    rpcRespond_(name, callId, callerPid, facts, true, KaString(), static_cast<bool>(value));
}

template <std::size_t Cap, typename R>
void KaRemoteObject::rpcRespondValueCap_(const KaString& name, std::uint64_t callId, std::uint32_t callerPid,
                                         const RpcRequestFacts& facts, bool ok, const KaString& error, R value) {
    using Sink = KaRemoteResponseSink<Cap>;
    const KaString queueName = ka::ipc::rpcResponseQueueName(name, callerPid);
    // Another account that holds the name keeps no caller of a root server from its
    // answer; only the stamp of a live caller gets a queue made for it.
    if (facts.stamp)
        Sink::takeBackIfHeld(ipcRegistry_, queueName, callerPid, facts.stamp->startTicks);
    const auto linked = KaRemoteResponseSinkBase::linkedInode(ipcRegistry_, queueName);
    const KaString shmName = ka::ipc::detail::make_shm_name(ipcRegistry_.domain(), ipcRegistry_.object(), queueName);
    // The queue is the caller's to make: none under its name means no answer, never one
    // made here (a root server's would be open to every account).
    if (!linked) {
        KaRemoteResponseSinkBase::noteUnanswered(shmName, KaRemoteResponseSinkBase::Unanswered::NoQueue, callerPid);
        return;
    }
    // The caller, as the kept queue is let go once it ended: a stamped request is served
    // only while the process the stamp names runs.
    const KaRemoteResponseSinks::Caller caller{
        callerPid, facts.stamp ? facts.stamp->startTicks : ka::ipc::detail::ProcessStartTime::of(callerPid)};
    std::shared_ptr<Sink> sink;
    // A queue unlinked or replaced since it was opened belongs to a process gone, or to a
    // later one under a recycled pid: what the name holds now is opened.
    try {
        sink = responseSinks_->sinkFor<Sink>(queueName, *linked, caller,
                                             [&] { return std::make_shared<Sink>(ipcRegistry_, queueName); });
    } catch (const ka::ipc::detail::ShmObjectAbsent&) {
        return;
    } catch (const std::exception& refusal) {
        KaRemoteResponseSinkBase::noteUnanswered(shmName, KaRemoteResponseSinkBase::Unanswered::Refused, callerPid,
                                                 refusal.what());
        return;
    }
    if (!sink->takesAnswersOf(callerPid)) {
        KaRemoteResponseSinkBase::noteUnanswered(shmName,
                                                 sink->linked ? KaRemoteResponseSinkBase::Unanswered::Linked
                                                              : KaRemoteResponseSinkBase::Unanswered::OtherAccount,
                                                 callerPid);
        return;
    }
    // The answer says which process gave it, for a caller that trusts its queue's writers,
    // and which request it answers, for a caller that takes answers only to its own.
    const auto tail = ka::ipc::RpcAnswerTail::encode(ka::ipc::RpcAnswerStamp::ofThisProcess(), facts.digest);
    sink->queue.pushWithTail(tail.data(), tail.size(), callId, ok, error, static_cast<bool>(value));
}
