#pragma once

#include "core/types/KaString.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmEntryHolder.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNoSpace.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/SubscriberWakeup.h"
#include "ipc/SubscriptionHandle.h"
#include "remote/RpcAnswerTail.h"
#include "remote/RpcResponseRoute.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace ka::ipc {

// How a client's response queue is made. Whoever may write it can answer for the server,
// so a caller that acts on who answered (RpcClientCore::Outcome::answerer) keeps it to
// its own account: made owner-only (0600) whatever the creation mode, and one of its own
// account left open to others (an earlier process of the pid) is made anew.
enum class RpcAnswerQueue { CreationMode, OwnerOnly };

// What a client of a procedure asks of its answer queue, whatever the queue's capacity.
class RpcAnswerInboxBase {
public:
    virtual ~RpcAnswerInboxBase() = default;
    // Opens the queue again when its name holds another object than the one mapped (a
    // purge or a peer removed it, or a root server made it for this process).
    virtual void reopenIfGone() = 0;
    // What holds the queue's name while this process has no queue there (the entry's owner,
    // and whether it is a link to another object); nothing once it has one.
    virtual std::optional<detail::ShmEntryHolder> heldBy() const = 0;
    // Only this account (and root) can write the queue answers arrive in
    // (detail::ShmAccess::mappedPrivate on the object mapped).
    virtual bool writableOnlyByThisAccount() const = 0;
    // Stops handing answers on; for the client's end.
    virtual void close() = 0;
};

// This process's response queue of one procedure of one remote object, as its client uses
// it: made (or opened) under the name that ends with this process's pid, stamped with the
// pid in its header, noted for the exit clean-up and subscribed, each answer handed to the
// route with the stamp and request digest it carries.
//
// A client that keeps its answers to its own account (RpcAnswerQueue::OwnerOnly) meets
// anything under its name but a queue of its own as held rather than as a failure: any
// account can foresee the name, and a loop that watches for new processes takes it before
// the client can, with an entry of its own or a link to an object it may write (a root
// agent's queue or table, which this process must neither use nor write). Every failure
// to have the queue counts so but a full /dev/shm, which holds no name: that is thrown
// (detail::ShmNoSpace), as for any object that cannot be made. The client then goes on
// without a queue, still listed as the name's subscriber so that a server's answer wakes
// it, and on each pass of its deliveries in which the name holds another entry than the
// one refused it opens the name again: an object of this account that only it can write
// (the one a root server made for it, owner-only, of the queue's layout, or its own made
// once the name was free) is then its queue.
template <std::size_t Cap>
class RpcAnswerInbox final : public RpcAnswerInboxBase, public std::enable_shared_from_this<RpcAnswerInbox<Cap>> {
public:
    using Queue = RingQueue<Cap, std::uint64_t, bool, KaString, bool>;

    // The inbox of the named queue; nothing is opened yet.
    RpcAnswerInbox(const KaString& domain, const KaString& objectPath, KaString name, std::uint32_t pid,
                   RpcAnswerQueue answers)
        : registry_(domain, objectPath), name_(std::move(name)),
          shmName_(detail::make_shm_name(domain, objectPath, name_)), pid_(pid), answers_(answers) {}

    ~RpcAnswerInbox() override { close(); }

    // Opens the queue, or notes it held (OwnerOnly); throws what opening throws otherwise.
    void open() {
        std::lock_guard lock(mutex_);
        openLocked_();
        // Named for the exit clean-up also while it is held: a queue made for this process
        // later is this process's to remove.
        detail::RpcResponseQueues::noteOwn(shmName_);
    }

    // Drops the answers waiting (left by an earlier process of the pid).
    void discardWaiting() {
        std::lock_guard lock(mutex_);
        if (queue_)
            queue_->discardWaiting();
    }

    // Hands every answer to the route from now on: the queue's subscription, or, while the
    // name is held, its watch.
    void subscribe(std::shared_ptr<RpcResponseRoute> route) {
        std::lock_guard lock(mutex_);
        route_ = std::move(route);
        if (queue_)
            subscribeLocked_();
        else
            watchLocked_();
    }

    void reopenIfGone() override {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        if (!queue_) {
            takeHeldLocked_();
            return;
        }
        const auto now = entry_();
        if (now && S_ISREG(now->st_mode) && now->st_ino == inode_)
            return;
        const std::shared_ptr<Queue> before = queue_;
        try {
            openLocked_();
        } catch (...) {
            // Left as it was: the next call tries again.
            return;
        }
        if (queue_ == before)
            return;
        subscription_.reset();
        if (queue_)
            subscribeLocked_();
        else
            watchLocked_();
    }

    std::optional<detail::ShmEntryHolder> heldBy() const override {
        std::lock_guard lock(mutex_);
        if (queue_)
            return std::nullopt;
        return heldBy_;
    }

    bool writableOnlyByThisAccount() const override {
        std::lock_guard lock(mutex_);
        if (!queue_)
            return false;
        return detail::ShmAccess::mappedPrivate(shmName_.c_str(), queue_->mappedFile()) ==
               detail::ShmAccess::MappedAccess::Trusted;
    }

    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (subscription_)
            subscription_->stop();
        subscription_.reset();
        watch_.stop();
    }

    const KaString& shmName() const { return shmName_; }

private:
    using Subscription = typename Queue::Subscription;

    std::optional<struct stat> entry_() const {
        return detail::ShmEntry::status(detail::ShmNamePrefix::systemName(shmName_));
    }

    // The queue of the name as the client keeps it; null, with the holder noted, when the
    // name of a queue kept to this account holds anything else, or the queue cannot be had
    // for any reason but a full /dev/shm (detail::ShmNoSpace, thrown).
    std::shared_ptr<Queue> makeQueue_() {
        if (answers_ != RpcAnswerQueue::OwnerOnly)
            return std::make_shared<Queue>(registry_, name_, detail::ShmRole::Own);
        const std::optional<struct stat> seen = entry_();
        try {
            std::shared_ptr<Queue> queue = std::make_shared<Queue>(registry_, name_, detail::ShmRole::OwnPrivate);
            if (private_(*queue))
                return queue;
            // One of this account's left open to others (an earlier process of the pid) is
            // made anew; whatever else is there is held, and nothing of it is used.
            const detail::ShmObjectFile mapped = queue->mappedFile();
            queue.reset();
            const auto now = entry_();
            if (now && now->st_uid == ::geteuid() && detail::ShmObjectFile{now->st_dev, now->st_ino} == mapped)
                ::shm_unlink(detail::ShmNamePrefix::systemName(shmName_).c_str());
            queue = std::make_shared<Queue>(registry_, name_, detail::ShmRole::OwnPrivate);
            if (private_(*queue))
                return queue;
        } catch (const detail::ShmNoSpace&) {
            // A full /dev/shm holds no name of this process's: the open fails as any
            // making does then, saying so, and is tried again.
            throw;
        } catch (...) {
        }
        noteHeld_(seen);
        return nullptr;
    }

    bool private_(const Queue& queue) const {
        return detail::ShmAccess::mappedPrivate(shmName_.c_str(), queue.mappedFile()) ==
               detail::ShmAccess::MappedAccess::Trusted;
    }

    // What holds the name now (this account, when nothing does: the failure was its own);
    // refused_ is what was there before the open, so that a pass opens the name again only
    // once that changed (nothing there: at each pass).
    void noteHeld_(const std::optional<struct stat>& seen) {
        const std::optional<struct stat> now = entry_() ? entry_() : seen;
        heldBy_ = now ? detail::ShmEntryHolder::of(*now) : detail::ShmEntryHolder{::geteuid(), false};
        refused_ = seen ? *seen : decltype(refused_){};
    }

    void openLocked_() {
        std::shared_ptr<Queue> queue = makeQueue_();
        if (!queue) {
            queue_.reset();
            inode_ = 0;
            return;
        }
        queue->setHeaderTag(pid_);
        queue_ = std::move(queue);
        heldBy_.reset();
        const auto linked = entry_();
        inode_ = linked ? linked->st_ino : 0;
    }

    void subscribeLocked_() {
        std::shared_ptr<RpcResponseRoute> route = route_;
        if (!route || closed_)
            return;
        subscription_ = std::make_shared<Subscription>(queue_->connect(
            [route](std::uint64_t callId, bool ok, const KaString& error, bool value, detail::PayloadTail tail) {
                // Nothing may leave a delivery: the poller's pass would end there.
                try {
                    const RpcAnswerTail read = RpcAnswerTail::decode(tail);
                    route->deliver(callId, ok, error, value, read.stamp, read.requestDigest);
                } catch (...) {
                }
            },
            true, 0));
    }

    // Listed as the name's subscriber without a queue: a server's answer, or a root
    // server's take-back, wakes this process, and each pass looks at the name.
    void watchLocked_() {
        if (closed_ || !route_ || !watch_.empty())
            return;
        static std::atomic<std::uint64_t> watches{0};
        std::weak_ptr<RpcAnswerInbox> weak = this->weak_from_this();
        watch_ = detail::SubscriptionHandle::subscribe(
            registry_.domain(), registry_.object(), name_,
            detail::SubscriberWakeup::subscriberObjectFor(pid_, ++watches),
            [weak] {
                if (const auto inbox = weak.lock())
                    inbox->lookAtHeld_();
            },
            0);
    }

    // A pass of the deliveries: the name is opened again only when it holds another entry
    // than the one refused, so a held name costs a pass one status call.
    void lookAtHeld_() {
        std::lock_guard lock(mutex_);
        if (closed_ || queue_)
            return;
        const auto now = entry_();
        if (now && now->st_dev == refused_.st_dev && now->st_ino == refused_.st_ino && now->st_uid == refused_.st_uid &&
            now->st_mode == refused_.st_mode)
            return;
        takeHeldLocked_();
    }

    void takeHeldLocked_() {
        if (closed_)
            return;
        try {
            openLocked_();
        } catch (...) {
            return;
        }
        if (!queue_)
            return;
        watch_.stop();
        subscribeLocked_();
        // The answers that came before this subscription wait in the queue: a pass takes them.
        detail::LoopPoller::IpcWakeup::notifyPid(pid_);
    }

    Registry registry_;
    KaString name_;
    KaString shmName_;
    std::uint32_t pid_;
    RpcAnswerQueue answers_;
    mutable std::mutex mutex_;
    std::shared_ptr<Queue> queue_;
    ino_t inode_ = 0;
    std::optional<detail::ShmEntryHolder> heldBy_;
    struct stat refused_ {};
    std::shared_ptr<RpcResponseRoute> route_;
    std::shared_ptr<Subscription> subscription_;
    detail::SubscriptionHandle watch_;
    bool closed_ = false;
};

} // namespace ka::ipc
