#pragma once

#include "core/types/KaString.h"
#include "ipc/Codec.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmEntryHolder.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmObjectAbsent.h"
#include "ipc/ShmObjectHeader.h"
#include "remote/RpcAnswerInbox.h"
#include "remote/RpcAnswerStamp.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcCapacity.h"
#include "remote/RpcClientCore.h"
#include "remote/RpcRequestDigest.h"
#include "remote/RpcRequestTicket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/types.h>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace ka::ipc {

// The typed client of one procedure of one remote object. call() pushes a request into
// the procedure's request queue (made under the target's address by the server) and
// waits, within the limit, for the answer on this process's response queue of that
// procedure. The client never makes the request queue: under the server's name it would
// be this account's, which a server of another account (root) would have to take over.
// While no server has made it, calls fail at once ("rpc: no server ..."); one that appears
// later but is refused (another account's) fails them with the reason. Made, called and
// destroyed on any thread; destroying it while calls wait fails them ("rpc: timeout"), and
// so does abandonCalls() while calls hold it.
// Construction throws what opening the shared queues throws; a request queue of another
// account throws detail::ShmForeignObject (a root client takes any). A response queue kept
// to this account (RpcAnswerQueue::OwnerOnly) whose name another account holds is awaited
// instead (RpcAnswerInbox, answerQueueHeldBy): calls are sent, and their answers come once
// the name holds a queue of this account's, such as the one a root server makes for it.
template <typename R, typename... Args>
class RpcMethodClient {
    static_assert(std::is_same_v<R, bool>, "remote procedures answer with a bool");

public:
    template <std::size_t Cap>
    using RequestQueue = RingQueue<Cap, std::uint64_t, std::uint32_t, KaString, Args...>;
    template <std::size_t Cap>
    using ResponseQueue = RingQueue<Cap, std::uint64_t, bool, KaString, bool>;

    RpcMethodClient(const KaString& domain, const KaString& objectPath, const KaString& method,
                    const KaString& callerTag, RpcAnswerQueue answers = RpcAnswerQueue::CreationMode)
        : core_(std::make_shared<Core>(domain, objectPath, method, callerTag)), answers_(answers) {
        try {
            withRpcQueueSlots([this](auto slots) { initQueuesCap_<decltype(slots)::value>(); });
        } catch (...) {
            if (core_->inbox_)
                core_->inbox_->close();
            core_->leaveRoute_();
            throw;
        }
    }

    ~RpcMethodClient() {
        if (core_->inbox_)
            core_->inbox_->close();
        core_->leaveRoute_();
    }

    RpcMethodClient(const RpcMethodClient&) = delete;
    RpcMethodClient& operator=(const RpcMethodClient&) = delete;

    // The procedure's answer, or false with lastError() set: "rpc: request queue full (or
    // payload too large)" when the request cannot be queued, "rpc: timeout" when no answer
    // came within timeoutMs (0 or less: no limit), or the server's error text.
    R call(const Args&... args, int timeoutMs) { return call(args..., timeoutMs, RequestNote()); }

    // Told a request's ticket just before the request is queued (on the calling thread).
    using RequestNote = std::function<void(const RpcRequestTicket&)>;
    // As call; note (when set) is told the request's ticket before it is queued, so that
    // the caller can leave word of it where a later process of its own finds it.
    R call(const Args&... args, int timeoutMs, const RequestNote& note) {
        std::shared_ptr<Core> core = core_;
        if (core->stampRequired_.load(std::memory_order_relaxed) && !fitsWithStamp(args...)) {
            core->setLastError_(RpcClientCore::kStampTooLargeText);
            return false;
        }
        core->inbox_->reopenIfGone();
        // The request goes into, and is withdrawn from, the queue mapped now. It carries
        // this process's start time and the call's deadline, so that a server drops it
        // once nobody waits for it. Named variables, not a structured binding: the lambdas
        // below capture them, which clang before 16 refuses for a binding.
        typename Core::PushFn push;
        typename Core::WithdrawFn withdraw;
        std::tie(push, withdraw) = core->requestFns_();
        if (!push) {
            // A server made its queue since this client was made, or none serves yet; a
            // queue that is there but cannot be taken (another account's) says why.
            if (const auto refused = reopenRequestFn_())
                return refused->reason.empty() ? core->failNoServer() : core->failUnsent(refused->reason);
            std::tie(push, withdraw) = core->requestFns_();
            if (!push)
                return core->failNoServer();
        }
        const RpcCallerStamp stamp = RpcCallerStamp::forCall(timeoutMs);
        return core->invoke(
            [&core, &push, &stamp, &note, &args...](std::uint64_t callId) {
                if (note)
                    note(RpcRequestTicket{callId, core->callerPid(), stamp});
                return push(stamp, callId, core->callerPid(), core->callerTag(), args...);
            },
            timeoutMs, [&core, &withdraw](std::uint64_t callId) { return withdraw(callId, core->callerPid()); },
            requestDigest(core->callerTag(), stamp, args...));
    }

    KaString lastError() const { return core_->lastError(); }
    // How many requests have been queued for the procedure and how many servers took (its
    // queue's write and read sequences, RingQueue::sequences): the taken count moves while a
    // server works through them, whoever sent them. Both 0 while no queue is open.
    struct RequestCounts {
        std::uint64_t queued = 0;
        std::uint64_t taken = 0;
    };
    RequestCounts requestCounts() const { return core_->requestCounts_(); }
    // Whether the last call that concluded was answered, and when among the process's calls.
    RpcClientCore::Outcome lastOutcome() const { return core_->lastOutcome(); }
    // Fails the calls waiting now and every later one at once, unsent ("rpc: timeout"):
    // for an owner that is ending and will not wait for answers.
    void abandonCalls() { core_->abandonCalls(); }
    // Tells handler of each answer that comes after its call gave up waiting (the call id
    // is the one a RequestNote was told), on the thread that delivers it.
    void onLateAnswer(RpcResponseRoute::LateAnswer handler) { core_->onLateAnswer(std::move(handler)); }

    // Takes back the ticket's request from the procedure's queue when its caller has
    // ended and no server has taken the request yet; true when it was still waiting
    // there. A queue that does not exist is not made, and a living caller's request is
    // left alone (it may still be waited for).
    static bool withdrawAbandoned(const KaString& domain, const KaString& objectPath, const KaString& method,
                                  const RpcRequestTicket& ticket) {
        if (!detail::ProcessStartTime::ended(ticket.callerPid, ticket.stamp.startTicks))
            return false;
        return withdrawWaiting(domain, objectPath, method, ticket);
    }

    // Takes back the ticket's request from the procedure's queue when no server has taken
    // it yet, whoever its caller is; true when it was still waiting there. For a caller
    // that wants to know, before its call's limit, whether anyone took its request.
    static bool withdrawWaiting(const KaString& domain, const KaString& objectPath, const KaString& method,
                                const RpcRequestTicket& ticket) {
        const Registry registry(domain, objectPath);
        const KaString name = rpcRequestQueueName(method);
        if (!detail::ShmAccess::existsAccepted(detail::make_shm_name(domain, objectPath, name).c_str()))
            return false;
        unsigned char prefix[sizeof(ticket.callId) + sizeof(ticket.callerPid)];
        std::memcpy(prefix, &ticket.callId, sizeof(ticket.callId));
        std::memcpy(prefix + sizeof(ticket.callId), &ticket.callerPid, sizeof(ticket.callerPid));
        const auto stamp = ticket.stamp.encode();
        try {
            return withRpcQueueSlots([&](auto slots) {
                const RequestQueue<decltype(slots)::value> queue(registry, name, ExistingOnly{});
                return queue.withdraw(prefix, sizeof(prefix), stamp.data(), stamp.size());
            });
        } catch (...) {
            return false; // another layout or capacity: not a queue this request went into
        }
    }

    // The bytes a request with these arguments takes in its queue element before the
    // caller's stamp: call id, caller pid, caller tag, then the arguments.
    std::size_t requestSize(const Args&... args) const { return encodedRequestSize(core_->callerTag(), args...); }
    // True when such a request fits its queue element together with the caller's stamp.
    bool fitsWithStamp(const Args&... args) const { return stampFits_(core_->callerTag(), args...); }
    // The digest of the request a call of this tag with these arguments and this stamp
    // sends (RpcRequestDigest): the stamp goes along where it fits (pushWithTail), and so
    // into the digest. The call takes only an answer that carries it or none.
    static std::uint64_t requestDigest(const KaString& callerTag, const RpcCallerStamp& stamp, const Args&... args) {
        const auto stampBytes = stamp.encode();
        const std::size_t stamped = stampFits_(callerTag, args...) ? stampBytes.size() : 0;
        return RpcRequestDigest::of(stampBytes.data(), stamped, args...);
    }
    // From now on a request that would fit only without the caller's stamp is refused
    // unsent (kStampTooLargeText), instead of going without it: for a procedure that no
    // server may run for a caller that has gone (a sign-in with its password). Once set,
    // it stays.
    void requireCallerStamp() { core_->stampRequired_.store(true, std::memory_order_relaxed); }

    // The most bytes one request takes in its queue: its fields and arguments encoded.
    static constexpr std::size_t kRequestCapacity = kShmPayloadCapacity;

    // The bytes a call with these arguments takes in the request queue (call id, caller
    // pid, caller tag, then the arguments, as call() encodes them; the caller's stamp goes
    // along only where room is left), or nothing when that is over kRequestCapacity: such
    // a call fails at once. Lets a caller tell beforehand what one call can carry.
    static std::optional<std::size_t> requestBytes(const KaString& callerTag, const Args&... args) {
        const std::size_t bytes = encodedRequestSize(callerTag, args...);
        if (bytes > kRequestCapacity)
            return std::nullopt;
        return bytes;
    }

    // Whom the request queue the next call writes into belongs to, for a call that carries
    // a secret: only a queue of this user's or root's may take one. Its mode is the
    // server's choice (a root server's queue is open to the accounts it serves).
    enum class RequestQueueOwner {
        Trusted,      // this account's or root's
        OtherAccount, // another account's: it never takes a secret
        // Not to be had now: damaged (only its owner mends it), gone while its owner makes
        // it anew, or changing under its name. Asking again later may find it whole.
        NotWhole,
    };
    // The object checked is the one mapped; when the name holds another object now, the
    // queue is reopened to it first (a few times at most, against a name that keeps
    // changing).
    RequestQueueOwner requestQueueOwner() {
        using Access = detail::ShmAccess::MappedAccess;
        std::lock_guard lock(requestReopenMutex_);
        if (!core_->requestFns_().first) {
            if (const auto failed = reopenRequestFn_())
                return failed->otherAccount ? RequestQueueOwner::OtherAccount : RequestQueueOwner::NotWhole;
        }
        for (int attempt = 0; attempt < kRequestReopenAttempts; ++attempt) {
            switch (
                detail::ShmAccess::mappedOwnerTrusted(core_->requestShmName_.c_str(), core_->mappedRequestFile_())) {
            case Access::Trusted:
                return RequestQueueOwner::Trusted;
            case Access::Refused:
                return RequestQueueOwner::OtherAccount;
            case Access::Absent:
                return RequestQueueOwner::NotWhole;
            case Access::Replaced:
                break;
            }
            if (const auto failed = reopenRequestFn_())
                return failed->otherAccount ? RequestQueueOwner::OtherAccount : RequestQueueOwner::NotWhole;
        }
        return RequestQueueOwner::NotWhole;
    }
    // True when the queue is this user's or root's now (requestQueueOwner).
    bool requestQueueOwnerTrusted() { return requestQueueOwner() == RequestQueueOwner::Trusted; }

    // True when only this account (and root) can write the response queue this client's
    // answers arrive in: the mapped object, checked on a descriptor of it
    // (detail::ShmAccess::mappedPrivate). Only then does an answer tell who answered.
    bool answerQueuePrivate() const { return core_->inbox_->writableOnlyByThisAccount(); }
    // What holds this client's response queue's name while it has no queue there (the
    // entry's owner, and whether it is a link to another object; RpcAnswerQueue::OwnerOnly
    // only); nothing once it has one. Calls are sent meanwhile: a root server makes the
    // queue for this process (KaRemoteResponseSink).
    std::optional<detail::ShmEntryHolder> answerQueueHeldBy() const { return core_->inbox_->heldBy(); }

    const KaString& domain() const { return core_->registry().domain(); }
    const KaString& objectPath() const { return core_->registry().object(); }
    const KaString& method() const { return core_->method(); }
    const KaString& callerTag() const { return core_->callerTag(); }
    std::uint32_t callerPid() const { return core_->callerPid(); }
    // The response route this client shares with the process's other clients of the queue.
    const std::shared_ptr<RpcResponseRoute>& route() const { return core_->route(); }

private:
    // What a request takes in its queue element before the caller's stamp: call id, caller
    // pid, caller tag, then the arguments, as call() encodes them.
    static std::size_t encodedRequestSize(const KaString& callerTag, const Args&... args) {
        return detail::encodedSize(std::uint64_t{0}, std::uint32_t{0}, callerTag, args...);
    }
    static bool stampFits_(const KaString& callerTag, const Args&... args) {
        return encodedRequestSize(callerTag, args...) + RpcCallerStamp::kSize <= kShmPayloadCapacity;
    }

    // The queues and the push live with the core: they refer to its address, and a call
    // in progress keeps them.
    struct Core : RpcClientCore {
        using PushFn = std::function<RingQueuePush(const RpcCallerStamp&, std::uint64_t, std::uint32_t, const KaString&,
                                                   const Args&...)>;
        using WithdrawFn = std::function<bool(std::uint64_t, std::uint32_t)>;
        using CountsFn = std::function<RequestCounts()>;
        using RpcClientCore::RpcClientCore;

        // The request queue may be reopened while calls run on other threads.
        std::pair<PushFn, WithdrawFn> requestFns_() const {
            std::lock_guard lock(requestMutex_);
            return {pushRequestFn_, withdrawRequestFn_};
        }
        // The object the queue maps now: its source moves to the object its owner made
        // anew after damage, and the check of its owner must look at that one.
        detail::ShmObjectFile mappedRequestFile_() const {
            std::function<detail::ShmObjectFile()> fileOf;
            {
                std::lock_guard lock(requestMutex_);
                fileOf = requestFileOf_;
            }
            return fileOf ? fileOf() : detail::ShmObjectFile{};
        }
        RequestCounts requestCounts_() const {
            CountsFn counts;
            {
                std::lock_guard lock(requestMutex_);
                counts = requestCountsFn_;
            }
            return counts ? counts() : RequestCounts{};
        }
        void setRequest_(std::shared_ptr<void> queue, std::function<detail::ShmObjectFile()> fileOf, PushFn push,
                         WithdrawFn withdraw, CountsFn counts) {
            std::lock_guard lock(requestMutex_);
            requestQueue_ = std::move(queue);
            requestFileOf_ = std::move(fileOf);
            pushRequestFn_ = std::move(push);
            withdrawRequestFn_ = std::move(withdraw);
            requestCountsFn_ = std::move(counts);
        }

        KaString requestShmName_;
        std::shared_ptr<RpcAnswerInboxBase> inbox_;
        std::atomic<bool> stampRequired_{false};

    private:
        mutable std::mutex requestMutex_;
        std::shared_ptr<void> requestQueue_;
        std::function<detail::ShmObjectFile()> requestFileOf_;
        PushFn pushRequestFn_;
        WithdrawFn withdrawRequestFn_;
        CountsFn requestCountsFn_;
    };

    static constexpr int kRequestReopenAttempts = 3;

    // Opens the server's request queue under its name and makes it the one calls write
    // into; throws detail::ShmObjectAbsent while no server has made it.
    template <std::size_t Cap>
    void openRequest_() {
        Core& core = *core_;
        auto request =
            std::make_shared<RequestQueue<Cap>>(core.registry(), rpcRequestQueueName(core.method()), ExistingOnly{});
        auto push = [request](const RpcCallerStamp& stamp, std::uint64_t callId, std::uint32_t pid, const KaString& tag,
                              const Args&... args) {
            const auto tail = stamp.encode();
            const RingQueuePush pushed = request->pushTelling(tail.data(), tail.size(), callId, pid, tag, args...);
            // The push woke the server, which makes its queue whole: the next try looks at once.
            if (pushed == RingQueuePush::Damaged)
                request->reopenAtNextUse();
            return pushed;
        };
        auto withdraw = [request](std::uint64_t callId, std::uint32_t pid) {
            // A request's encoding starts with its call id and the caller's pid.
            unsigned char prefix[sizeof(callId) + sizeof(pid)];
            std::memcpy(prefix, &callId, sizeof(callId));
            std::memcpy(prefix + sizeof(callId), &pid, sizeof(pid));
            return request->withdraw(prefix, sizeof(prefix));
        };
        auto counts = [request] {
            const auto sequences = request->sequences();
            return RequestCounts{sequences.written, sequences.read};
        };
        auto fileOf = [request] { return request->mappedFile(); };
        core.setRequest_(std::move(request), std::move(fileOf), std::move(push), std::move(withdraw),
                         std::move(counts));
    }

    // Opens both queues for Cap slots, stamps and notes the response queue as this
    // process's own, joins the response route (dropping stale answers when the route
    // starts afresh) and subscribes the answers.
    template <std::size_t Cap>
    void initQueuesCap_() {
        Core& core = *core_;
        core.requestShmName_ = detail::make_shm_name(core.registry().domain(), core.registry().object(),
                                                     rpcRequestQueueName(core.method()));
        try {
            openRequest_<Cap>();
        } catch (const detail::ShmObjectAbsent&) {
            // Opened at the first call that finds it.
        }
        auto inbox = std::make_shared<RpcAnswerInbox<Cap>>(core.registry().domain(), core.registry().object(),
                                                           rpcResponseQueueName(core.method(), core.callerPid()),
                                                           core.callerPid(), answers_);
        core.inbox_ = inbox;
        inbox->open();
        core.joinRoute_(rpcResponseQueueName(core.method(), core.callerPid()), [inbox] { inbox->discardWaiting(); });
        inbox->subscribe(core.route());
        reopenRequestFn_ = [this]() -> std::optional<ReopenFailure> {
            try {
                openRequest_<Cap>();
                return std::nullopt;
            } catch (const detail::ShmObjectAbsent&) {
                return ReopenFailure{};
            } catch (const detail::ShmForeignObject& refusal) {
                return ReopenFailure{KaString(refusal.what()), true};
            } catch (const std::exception& error) {
                return ReopenFailure{KaString(error.what()), false};
            }
        };
    }

    std::shared_ptr<Core> core_;
    RpcAnswerQueue answers_ = RpcAnswerQueue::CreationMode;
    std::mutex requestReopenMutex_; // one check and reopening of the request queue at a time
    // Why the request queue could not be opened: reason empty while no server has made
    // it, else what refused it; otherAccount when it is another account's.
    struct ReopenFailure {
        KaString reason;
        bool otherAccount = false;
    };
    // Opens the request queue again: nothing when it was opened, else why not.
    std::function<std::optional<ReopenFailure>()> reopenRequestFn_;
};

} // namespace ka::ipc
