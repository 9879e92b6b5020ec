#pragma once

#include "core/types/KaString.h"
#include "ipc/CallableSet.h"
#include "ipc/Codec.h"
#include "ipc/DeliveryRuns.h"
#include "ipc/LoopPoller.h"
#include "ipc/PayloadTail.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RingQueuePush.h"
#include "ipc/RobustMutex.h"
#include "ipc/SecureWipe.h"
#include "ipc/ShmDamageReport.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmMappingSource.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmObjectAbsent.h"
#include "ipc/ShmObjectFile.h"
#include "ipc/ShmOwnObjectWatch.h"
#include "ipc/ShmRole.h"
#include "ipc/SubscriberWakeup.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/SubscriptionHandle.h"
#include "ipc/TypeId.h"
#include "ipc/TypedSubscription.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <pthread.h>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ka::ipc {

// A typed message queue of N slots between the processes of the machine. Any process
// pushes; subscribed delivery tasks take the elements in order, each element exactly
// once, to whichever subscription's run gets the lock first. Nothing is overwritten: a
// push into a full queue fails. Elements wait in shared memory until taken, also when
// no consumer exists yet.
//
// Construction throws std::runtime_error when the shared object cannot be opened or
// belongs to another argument list, layout or capacity, and detail::ShmForeignObject when
// it is another account's where the role does not take it (ShmAccess). The registry must
// outlive the queue. An object that another process damages later (shrinks, overwrites)
// fails the push or delivery that meets it, and is opened anew at the next
// (ShmMappingSource).
template <std::size_t N, typename... Args>
class RingQueue {
    static_assert(N > 0, "a queue needs at least one slot");

public:
    using Layout = ShmQueueLayout<kShmPayloadCapacity, N>;
    using Mapping = ShmQueueMapping<N>;
    using Source = ShmMappingSource<Layout>;

    // Move-only; releasing it unregisters the subscription and removes its delivery task.
    using Subscription = detail::TypedSubscription<RingQueue>;

    RingQueue(const Registry& registry, const KaString& name, detail::ShmRole role = detail::ShmRole::Own)
        : registry_(registry), name_(name), shmName_(detail::make_shm_name(registry.domain(), registry.object(), name)),
          source_(makeSource_(
              Mapping::openOrCreate(shmName_, detail::type_id<Args...>(), role),
              [shmName = shmName_, role] { return Mapping::openOrCreate(shmName, detail::type_id<Args...>(), role); },
              role != detail::ShmRole::Peer, detail::LogRate::Whose::Own)) {
        registerRow_();
    }

    // Only an existing queue is taken, never made: throws detail::ShmObjectAbsent when the
    // name holds none. For a client of a server's queue, which is the server's to make: it
    // is opened as another process's (detail::ShmRole::Peer).
    RingQueue(const Registry& registry, const KaString& name, ExistingOnly existing)
        : registry_(registry), name_(name), shmName_(detail::make_shm_name(registry.domain(), registry.object(), name)),
          source_(makeSource_(
              Mapping::openExisting(shmName_, detail::type_id<Args...>()),
              [shmName = shmName_] { return Mapping::openExisting(shmName, detail::type_id<Args...>()); }, false,
              existing.callersQueue ? detail::LogRate::Whose::Others : detail::LogRate::Whose::Own)) {
        if (!source_->held())
            throw detail::ShmObjectAbsent();
        registerRow_();
    }

    RingQueue(const RingQueue&) = delete;
    RingQueue& operator=(const RingQueue&) = delete;

    // True when the element was written; false when it does not fit 4096 bytes encoded,
    // the queue is full, its lock cannot be had (this thread holds it already), or its
    // object turned out damaged.
    bool push(const Args&... args) const { return pushWithTail(nullptr, 0, args...); }

    // As push, with the tail's bytes after the last field when they still fit; an element
    // that fits only without them goes without them. A subscriber whose callback takes a
    // detail::PayloadTail after the arguments is handed those bytes.
    bool pushWithTail(const void* tail, std::size_t tailSize, const Args&... args) const {
        return pushTelling(tail, tailSize, args...) == RingQueuePush::Pushed;
    }

    // As pushWithTail, telling a damaged object from a refusal.
    RingQueuePush pushTelling(const void* tail, std::size_t tailSize, const Args&... args) const {
        unsigned char buffer[kShmPayloadCapacity];
        detail::Encoder encoder(buffer, sizeof(buffer));
        const bool encoded = detail::encodeArgs(encoder, args...);
        if (encoded && tailSize > 0)
            encoder.writeBytes(tail, tailSize); // nothing written when it does not fit
        const char* repair = nullptr;
        const RingQueuePush result = encoded ? write_(buffer, encoder.used(), repair) : RingQueuePush::Refused;
        // The arguments may carry a secret (a sign-in password): no copy stays on the stack.
        detail::secureWipe(buffer, encoded ? encoder.used() : sizeof(buffer));
        if (!encoded)
            return result;
        if (repair != nullptr)
            detail::ShmDamageReport::once(shmName_, repair, source_->whose());
        // Also after a refusal or a damaged object: a queue that only looks full (damage, a
        // consumer that was never woken) is drained, and heals, when its consumer is woken,
        // and a damage that only the queue's owner may mend (a shrink a peer cannot undo)
        // is met by the consumer's next run.
        detail::SubscriberWakeup::wakeSubscribers(registry_.domain(), registry_.object(), name_);
        return result;
    }

    // Lets the next push open the queue's object again at once after a push found it
    // damaged (which woke its consumer to make it whole), rather than after the pause.
    void reopenAtNextUse() const { source_->reopenAtNextUse(); }

    // Takes back an element that no consumer has taken yet: the first waiting element
    // whose encoding starts with the given bytes (an RPC request's call id and caller pid),
    // and ends with the suffix when one is given (its caller's stamp), is marked consumed
    // and its payload zeroed, so it is never delivered and leaves nothing behind. False
    // when no waiting element matches (it was taken already) or the lock cannot be had.
    bool withdraw(const void* prefix, std::size_t prefixSize, const void* suffix = nullptr,
                  std::size_t suffixSize = 0) const {
        if (prefixSize == 0 || prefixSize + suffixSize > kShmPayloadCapacity)
            return false;
        const std::shared_ptr<Mapping> mapping = source_->usable();
        if (!mapping)
            return false;
        const bool withdrawn = withdraw_(*mapping->layout(), prefix, prefixSize, suffix, suffixSize);
        return !source_->dropIfDamaged(mapping) && withdrawn;
    }

    // Subscribes this process as a consumer. Without a scoped subscriber-object name the
    // subscription is registered as "__rqsub__<pid>|<n>", n counting the connects of this
    // queue type and callback type in the process. The callback runs on the loop that
    // serves the process's poller, never under the object's lock. A positive expiryMs
    // ends the subscription after that long.
    template <typename Callback>
    Subscription connect(Callback callback, bool initialPass = true, int expiryMs = 0) {
        static std::atomic<std::uint64_t> s_autoSubSeq{0};
        auto state = std::make_shared<State>();
        state->initialPass = initialPass;
        const auto pid = static_cast<std::uint32_t>(getpid());
        KaString subscriberObject = detail::SubscriberWakeup::subscriberObjectFor(pid, 0);
        if (subscriberObject.empty())
            subscriberObject = detail::SubscriberWakeup::subscriberObjectFor(pid, ++s_autoSubSeq);
        return Subscription(detail::SubscriptionHandle::subscribe(
            registry_.domain(), registry_.object(), name_, std::move(subscriberObject),
            [source = source_, state, callback = std::move(callback)]() mutable {
                deliver_(*source, *state, callback);
            },
            expiryMs));
    }

    // Drops every element waiting, as if a consumer had taken it, and zeroes the payloads
    // it skips. For a consumer that knows nothing waiting can be meant for it (answers
    // left by an earlier process of the same pid). False when the lock cannot be had.
    bool discardWaiting() const {
        const std::shared_ptr<Mapping> mapping = source_->usable();
        if (!mapping)
            return false;
        const bool discarded = discardWaiting_(*mapping->layout());
        return !source_->dropIfDamaged(mapping) && discarded;
    }

    // The 8 spare header bytes (offset 120), free for the queue's user: RPC response
    // queues keep their consumer's pid there, so that a dead consumer's queue can be found.
    // Nothing is written, and 0 read, while the object cannot be had.
    void setHeaderTag(std::uint64_t tag) const {
        if (const std::shared_ptr<Mapping> mapping = source_->usable()) {
            __atomic_store_n(&mapping->layout()->reserved, tag, __ATOMIC_RELEASE);
            source_->dropIfDamaged(mapping);
        }
    }
    std::uint64_t headerTag() const {
        const std::shared_ptr<Mapping> mapping = source_->usable();
        if (!mapping)
            return 0;
        const std::uint64_t tag = __atomic_load_n(&mapping->layout()->reserved, __ATOMIC_ACQUIRE);
        return source_->dropIfDamaged(mapping) ? 0 : tag;
    }

    // How far the queue has come in its life: the last element written and the last one
    // consumers took (an element withdrawn counts as taken once a consumer passes it). A
    // reader that sees the read sequence move knows a consumer is at work; one whose element
    // was written at or before a read sequence knows it is gone from the queue. Both 0
    // while the object cannot be had.
    struct Sequences {
        std::uint64_t written = 0;
        std::uint64_t read = 0;
    };
    Sequences sequences() const {
        const std::shared_ptr<Mapping> mapping = source_->usable();
        if (!mapping)
            return {};
        const Sequences now{__atomic_load_n(&mapping->layout()->writeSequence, __ATOMIC_ACQUIRE),
                            __atomic_load_n(&mapping->layout()->readSequence, __ATOMIC_ACQUIRE)};
        return source_->dropIfDamaged(mapping) ? Sequences{} : now;
    }

    const Registry& registry() const { return registry_; }
    const KaString& name() const { return name_; }
    const KaString& shmName() const { return shmName_; }
    // The object this queue writes into, which its name may no longer hold.
    detail::ShmObjectFile mappedFile() const { return source_->file(); }

private:
    static constexpr const char* kReadAhead = "read sequence ahead of write sequence";
    static constexpr const char* kSequenceLimit = "write sequence at its limit";

    std::shared_ptr<Source> makeSource_(std::shared_ptr<Mapping> first, typename Source::Open open, bool mayTakeOver,
                                        detail::LogRate::Whose whose) const {
        auto source = std::make_shared<Source>(
            shmName_, detail::ShmDamageReport::label(shmName_, registry_.domain(), registry_.object(), name_),
            std::move(first), std::move(open), mayTakeOver, whose);
        // A queue this process serves is its to keep whole, also while it is idle.
        if (mayTakeOver)
            detail::ShmOwnObjectWatch::watch(registry_.domain(), source);
        return source;
    }

    // Under the lock it takes: marks the first waiting element that matches consumed.
    static bool withdraw_(Layout& queue, const void* prefix, std::size_t prefixSize, const void* suffix,
                          std::size_t suffixSize) {
        detail::RobustMutex::Guard guard(&queue.header.mutex);
        if (!guard.locked())
            return false;
        const std::uint64_t written = queue.writeSequence;
        std::uint64_t i = queue.readSequence;
        if (i > written)
            return false;
        if (written - i > N)
            i = written - N;
        while (i < written) {
            ++i;
            auto& slot = queue.slots[i % N];
            // Read once: another process may change it between two reads.
            const std::uint32_t size = __atomic_load_n(&slot.size, __ATOMIC_RELAXED);
            if (slot.sequence != i || size < prefixSize + suffixSize || size > kShmPayloadCapacity ||
                std::memcmp(slot.payload, prefix, prefixSize) != 0 ||
                (suffixSize > 0 && std::memcmp(slot.payload + size - suffixSize, suffix, suffixSize) != 0))
                continue;
            // A slot whose sequence does not match is skipped, and counted consumed, by
            // every consumer, this process's or a peer's.
            __atomic_store_n(&slot.sequence, std::uint64_t{0}, __ATOMIC_RELEASE);
            slot.size = 0;
            detail::secureWipe(slot.payload, kShmPayloadCapacity);
            return true;
        }
        return false;
    }

    void registerRow_() {
        detail::RegistryTable::registerSignal(registry_.domain(), registry_.object(), name_, shmName_,
                                              detail::type_id<Args...>(), detail::type_name<Args...>());
    }

    // One per subscription, touched only inside a run (runs come one at a time). Progress
    // is the read sequence in the shared object, common to every consumer.
    struct State {
        bool initialPass = false;
        bool done = false;
        detail::DeliveryRuns runs;
    };

    // Under the lock it takes: every waiting element taken as if consumed, its payload zeroed.
    static bool discardWaiting_(Layout& queue) {
        detail::RobustMutex::Guard guard(&queue.header.mutex);
        if (!guard.locked())
            return false;
        const std::uint64_t written = queue.writeSequence;
        std::uint64_t i = queue.readSequence;
        if (written > i && written - i > N)
            i = written - N;
        while (i < written) {
            ++i;
            auto& slot = queue.slots[i % N];
            std::memset(slot.payload, 0, kShmPayloadCapacity);
        }
        __atomic_store_n(&queue.readSequence, written, __ATOMIC_RELEASE);
        return true;
    }

    // Writes one encoded element into the object mapped now; refused when the queue is
    // full or its lock cannot be had, Damaged when the object turned out damaged.
    // `repair` names a damaged header that was mended.
    RingQueuePush write_(const unsigned char* payload, std::size_t size, const char*& repair) const {
        const std::shared_ptr<Mapping> mapping = source_->usable();
        if (!mapping)
            return RingQueuePush::Damaged;
        const bool written = writeLocked_(*mapping->layout(), payload, size, repair);
        if (source_->dropIfDamaged(mapping))
            return RingQueuePush::Damaged;
        return written ? RingQueuePush::Pushed : RingQueuePush::Refused;
    }

    // Nobody waits on the object's condition variable, and a broadcast on memory another
    // account writes could wait for ever: it is left alone.
    static bool writeLocked_(Layout& layout, const unsigned char* payload, std::size_t size, const char*& repair) {
        Layout* queue = &layout;
        detail::RobustMutex::Guard guard(&queue->header.mutex);
        if (!guard.locked())
            return false;
        if (repairReadAhead_(*queue))
            repair = kReadAhead;
        if (queue->writeSequence == std::numeric_limits<std::uint64_t>::max()) {
            // The next sequence would wrap to 0 and read as already taken. Once drained,
            // the queue starts its sequences over; until then it is full.
            if (queue->readSequence != queue->writeSequence)
                return false;
            __atomic_store_n(&queue->writeSequence, std::uint64_t{0}, __ATOMIC_RELEASE);
            __atomic_store_n(&queue->readSequence, std::uint64_t{0}, __ATOMIC_RELEASE);
            repair = kSequenceLimit;
        }
        const std::uint64_t written = queue->writeSequence;
        if (written - queue->readSequence >= N)
            return false;
        const std::uint64_t sequence = written + 1;
        auto& slot = queue->slots[sequence % N];
        slot.sequence = sequence;
        slot.size = static_cast<std::uint32_t>(size);
        std::memcpy(slot.payload, payload, size);
        // Consumers compare the sequences without the lock before they take it.
        __atomic_store_n(&queue->writeSequence, sequence, __ATOMIC_RELEASE);
        return true;
    }

    // Under the lock. A read sequence ahead of the write sequence (a damaged header) would
    // make the queue look roomy while every element pushed into it is skipped as already
    // read: the queue is set empty instead, so pushes and takes agree again.
    static bool repairReadAhead_(Layout& queue) {
        if (queue.readSequence <= queue.writeSequence)
            return false;
        __atomic_store_n(&queue.readSequence, queue.writeSequence, __ATOMIC_RELEASE);
        return true;
    }

    // The elements one run took: their payloads back to back.
    struct Taken {
        std::vector<unsigned char> bytes;
        std::vector<std::pair<std::size_t, std::uint32_t>> elements; // (offset, size)
    };

    // A subscription's delivery task: its runs come one at a time, and one asked for while
    // another is under way is run by that one once it is through (detail::DeliveryRuns).
    template <typename Callback>
    static void deliver_(Source& source, State& state, Callback& callback) {
        state.runs.run([&] { deliverOnce_(source, state, callback); });
    }

    // One run: takes every waiting element in one locked pass, then delivers them in order
    // after unlocking. Elements taken from an object that turned out damaged are not
    // delivered.
    template <typename Callback>
    static void deliverOnce_(Source& source, State& state, Callback& callback) {
        const std::shared_ptr<Mapping> mapping = source.usable();
        if (!mapping)
            return;
        Layout* queue = mapping->layout();
        const bool initialDue = state.initialPass && !state.done;
        if (!initialDue && __atomic_load_n(&queue->writeSequence, __ATOMIC_ACQUIRE) ==
                               __atomic_load_n(&queue->readSequence, __ATOMIC_ACQUIRE))
            return;
        Taken taken;
        TakenWipe wipeTaken(taken);
        bool repaired = false;
        {
            // Never wait: what waits stays for the next run, which comes soon whether or not
            // a wake-up does (a try breaks a holder once it has held the lock too long).
            detail::RobustMutex::Guard guard(&queue->header.mutex, detail::RobustMutex::Guard::TryOnly{});
            if (!guard.locked()) {
                detail::LoopPoller::retryPassSoon();
                return;
            }
            repaired = repairReadAhead_(*queue);
            take_(*queue, taken);
            if (initialDue)
                state.done = true;
        }
        if (source.dropIfDamaged(mapping))
            return;
        if (repaired)
            detail::ShmDamageReport::once(mapping->name(), kReadAhead, source.whose());
        deliverTaken_(taken, callback);
    }

    // The copies a run took may hold a secret: wiped on every way out of the run.
    class TakenWipe {
    public:
        explicit TakenWipe(Taken& taken) : taken_(taken) {}
        ~TakenWipe() { detail::secureWipe(taken_.bytes.data(), taken_.bytes.capacity()); }
        TakenWipe(const TakenWipe&) = delete;
        TakenWipe& operator=(const TakenWipe&) = delete;

    private:
        Taken& taken_;
    };

    // Under the lock. Each slot is consumed whether or not it passes the test; a taken
    // slot's payload is zeroed so that request arguments do not linger in shared memory.
    // The read sequence advances per element, after its copy, so an allocation failure
    // midway loses nothing.
    static void take_(Layout& queue, Taken& taken) {
        const std::uint64_t written = queue.writeSequence;
        std::uint64_t i = queue.readSequence;
        // Only the last N sequences can be in the slots; a damaged header that claims
        // more must not keep the lock for ages.
        if (written > i && written - i > N)
            i = written - N;
        // One allocation of the exact size: a reallocation would leave copies of earlier
        // payloads behind in freed memory.
        std::size_t total = 0;
        for (std::uint64_t s = i + 1; s <= written && s > i; ++s) {
            const auto& slot = queue.slots[s % N];
            if (slot.sequence == s && slot.size <= kShmPayloadCapacity)
                total += slot.size;
        }
        taken.bytes.reserve(total);
        while (i < written) {
            ++i;
            auto& slot = queue.slots[i % N];
            const std::uint32_t size = slot.size;
            if (slot.sequence == i && size <= kShmPayloadCapacity) {
                const std::size_t offset = taken.bytes.size();
                taken.bytes.insert(taken.bytes.end(), slot.payload, slot.payload + size);
                taken.elements.emplace_back(offset, size);
            }
            std::memset(slot.payload, 0, size <= kShmPayloadCapacity ? size : kShmPayloadCapacity);
            __atomic_store_n(&queue.readSequence, i, __ATOMIC_RELEASE);
        }
    }

    // A callback that takes the element's tail after its arguments is handed it.
    template <typename Callback, typename Values>
    static void callWithTail_(Callback& callback, Values& values, detail::PayloadTail tail) {
        if constexpr (std::is_invocable_v<Callback&, const Args&..., detail::PayloadTail>)
            std::apply([&](const auto&... value) { callback(value..., tail); }, values);
        else
            std::apply(callback, values);
    }

    // Every taken element reaches the callback, also when an earlier one threw; the
    // first exception goes on to the poller once the run is through.
    template <typename Callback>
    static void deliverTaken_(const Taken& taken, Callback& callback) {
        std::exception_ptr firstFailure;
        for (const auto& [offset, size] : taken.elements) {
            std::tuple<std::decay_t<Args>...> values;
            detail::Decoder decoder(taken.bytes.data() + offset, size);
            if (detail::readTuple(decoder, values) && detail::callableSet(callback)) {
                detail::LoopPoller::noteDelivery();
                try {
                    callWithTail_(callback, values,
                                  {taken.bytes.data() + offset + decoder.position(), size - decoder.position()});
                } catch (...) {
                    if (!firstFailure)
                        firstFailure = std::current_exception();
                }
            }
            std::apply([](auto&... value) { (detail::secureWipeValue(value), ...); }, values);
        }
        if (firstFailure)
            std::rethrow_exception(firstFailure);
    }

    const Registry& registry_;
    KaString name_;
    KaString shmName_;
    std::shared_ptr<Source> source_;
};

} // namespace ka::ipc
