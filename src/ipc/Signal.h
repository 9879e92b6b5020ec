#pragma once

#include "core/types/KaString.h"
#include "ipc/CallableSet.h"
#include "ipc/Codec.h"
#include "ipc/DeliveryRuns.h"
#include "ipc/HeldValueRule.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmDamageReport.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmMappingSource.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmOwnObjectWatch.h"
#include "ipc/ShmRole.h"
#include "ipc/SignalOversizeReport.h"
#include "ipc/SignalPublishResult.h"
#include "ipc/SignalPublisherRecord.h"
#include "ipc/SubscriberWakeup.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/SubscriptionHandle.h"
#include "ipc/TypeId.h"
#include "ipc/TypedSubscription.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ka::ipc {

// A typed broadcast of one argument list to any number of processes of the machine.
// Only the latest value is kept: a publish overwrites it and wakes every subscribed
// process, whose delivery task then reads whatever is current. A slow subscriber skips
// values; it is the state that travels, not a stream of events.
//
// Construction throws std::runtime_error when the shared object cannot be opened or
// belongs to another argument list or layout, and detail::ShmForeignObject when it is
// another account's (ShmAccess). The registry must outlive the signal. An object that
// another process damages later (shrinks, overwrites) fails the publish or delivery that
// meets it, and is opened anew at the next (ShmMappingSource).
template <typename... Args>
class Signal {
    using Source = ShmMappingSource<ShmSignalLayout>;

public:
    // Move-only; releasing it unregisters the subscription and removes its delivery task.
    using Subscription = detail::TypedSubscription<Signal>;

    // A subscriber of another process's signal (a client of a server's) opens it as
    // detail::ShmRole::Peer, and the domain's change signal, every account's, as
    // detail::ShmRole::Directory; by default a signal is the process's own.
    Signal(const Registry& registry, const KaString& name, detail::ShmRole role = detail::ShmRole::Own)
        : registry_(registry), name_(name), shmName_(detail::make_shm_name(registry.domain(), registry.object(), name)),
          source_(makeSource_(registry, name, shmName_, role)) {
        // The publisher keeps its object whole while it is idle, and its value in it.
        if (role != detail::ShmRole::Peer) {
            republisher_ = std::make_shared<Republisher>(registry.domain(), registry.object(), name, source_,
                                                         role == detail::ShmRole::Own);
            detail::ShmOwnObjectWatch::watch(registry.domain(), republisher_);
        }
        detail::RegistryTable::registerSignal(registry_.domain(), registry_.object(), name_, shmName_,
                                              detail::type_id<Args...>(), detail::type_name<Args...>());
    }

    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Stores a new value and wakes the subscribers. A value over 4096 bytes encoded is
    // dropped (the first such drop of each signal is logged as a warning), as is one whose
    // lock cannot be had (this thread holds it already), and one whose object stayed
    // damaged while it was written (it is written again into the object made anew, a few
    // times); the answer says which. A lock another process keeps costs at most
    // RobustMutex::kHostileHold. The publisher of its own signal (not a peer's) keeps the
    // value, and writes it into its object once the object is whole again after another
    // process damaged it (detail::ShmOwnObjectWatch's look, each second): a value lost
    // with the object's pages, or one whose every write met damage.
    SignalPublishResult publish(const Args&... args) const {
        unsigned char buffer[kShmPayloadCapacity];
        detail::Encoder encoder(buffer, sizeof(buffer));
        if (!detail::encodeArgs(encoder, args...)) {
            detail::SignalOversizeReport::once(registry_.domain(), registry_.object(), name_);
            return SignalPublishResult::TooLarge;
        }
        // Kept whatever the write comes to: the value this process means its object to hold,
        // which a repair writes in when damage kept every write out.
        if (republisher_)
            republisher_->keep(buffer, encoder.used());
        SignalPublishResult result = SignalPublishResult::Damaged;
        for (int attempt = 0; attempt < kPublishAttempts && result == SignalPublishResult::Damaged; ++attempt)
            result = write_(*source_, buffer, encoder.used());
        if (result == SignalPublishResult::Published)
            detail::SubscriberWakeup::wakeSubscribers(registry_.domain(), registry_.object(), name_);
        return result;
    }

    // Subscribes this process. The callback takes the arguments by value or const
    // reference and runs on the loop that serves the process's poller, never under the
    // object's lock. With initialPass, the first run delivers the value already held, as
    // heldValue says: by default whoever published it; with SkipEndedPublisher not when
    // that process is gone, and the subscriber waits for the next publish instead.
    // A positive expiryMs ends the subscription after that long.
    template <typename Callback>
    Subscription connect(Callback callback, bool initialPass = true, int expiryMs = 0,
                         HeldValueRule heldValue = HeldValueRule::Deliver) {
        auto state = std::make_shared<State>();
        if (const std::shared_ptr<ShmMapping> mapping = source_->usable()) {
            state->lastSequence = __atomic_load_n(&mapping->layout()->sequence, __ATOMIC_ACQUIRE);
            state->lastFile = mapping->file();
        }
        state->initialPass = initialPass;
        state->skipEndedPublisher = heldValue == HeldValueRule::SkipEndedPublisher;
        const auto pid = static_cast<std::uint32_t>(getpid());
        return Subscription(detail::SubscriptionHandle::subscribe(
            registry_.domain(), registry_.object(), name_, detail::SubscriberWakeup::subscriberObjectFor(pid, 0),
            [source = source_, state, callback = std::move(callback)]() mutable {
                deliver_(*source, *state, callback);
            },
            expiryMs));
    }

    const Registry& registry() const { return registry_; }
    const KaString& name() const { return name_; }
    const KaString& shmName() const { return shmName_; }

private:
    // One per subscription, touched only inside a run (runs come one at a time).
    struct State {
        std::uint64_t lastSequence = 0;
        // The object lastSequence was read from: an object made anew under the name counts
        // its sequence from its own start, so another object's value is new whatever its
        // sequence.
        detail::ShmObjectFile lastFile;
        bool initialPass = false;
        bool skipEndedPublisher = false;
        bool done = false;
        detail::DeliveryRuns runs;
    };

    static std::shared_ptr<Source> makeSource_(const Registry& registry, const KaString& name, const KaString& shmName,
                                               detail::ShmRole role) {
        const std::uint64_t typeId = detail::type_id<Args...>();
        return std::make_shared<Source>(
            shmName, detail::ShmDamageReport::label(shmName, registry.domain(), registry.object(), name),
            ShmMapping::openOrCreate(shmName, typeId, role),
            [shmName, typeId, role] { return ShmMapping::openOrCreate(shmName, typeId, role); },
            role != detail::ShmRole::Peer, detail::LogRate::Whose::Own);
    }

    // A damaged object is made anew (or opened anew) by the next write's look at it: a
    // write that met damage is made again, a few times, before it counts as failed.
    static constexpr int kPublishAttempts = 3;

    // Writes the encoded value into the object mapped now, under its lock, with this
    // process as its publisher; wakes nobody.
    static SignalPublishResult write_(Source& source, const unsigned char* bytes, std::size_t size) {
        const std::shared_ptr<ShmMapping> mapping = source.usable();
        if (!mapping)
            return SignalPublishResult::Damaged;
        ShmSignalLayout* layout = mapping->layout();
        // Made before the lock: its first use in a thread reads this process's start time.
        ShmSignalPublisher publisher = detail::SignalPublisherRecord::ofThisProcess(0);
        {
            detail::RobustMutex::Guard guard(&layout->header.mutex);
            if (!guard.locked())
                return source.dropIfDamaged(mapping) ? SignalPublishResult::Damaged : SignalPublishResult::LockNotHad;
            std::memcpy(layout->payload, bytes, size);
            layout->size = static_cast<std::uint32_t>(size);
            const std::uint64_t sequence = layout->sequence + 1;
            publisher.sequence = sequence;
            layout->publisher = publisher;
            // Readers test the sequence without the lock before they take it. Nobody waits
            // on the object's condition variable, and a broadcast on memory another account
            // writes could wait for ever: it is left alone.
            __atomic_store_n(&layout->sequence, sequence, __ATOMIC_RELEASE);
        }
        return source.dropIfDamaged(mapping) ? SignalPublishResult::Damaged : SignalPublishResult::Published;
    }

    // The publisher's watch of its object (detail::ShmOwnObjectWatch): the source's look,
    // and, once the object is whole again after damage, the value this process published
    // last written into it again when the object holds another now (its body lost, such
    // as under a hole another account punched), and the subscribers woken.
    class Republisher : public detail::ShmOwnObjectWatch::Watched {
    public:
        Republisher(KaString domain, KaString object, KaString name, std::shared_ptr<Source> source, bool keepsValue)
            : domain_(std::move(domain)), object_(std::move(object)), name_(std::move(name)),
              source_(std::move(source)), keepsValue_(keepsValue) {}

        void keep(const unsigned char* bytes, std::size_t size) {
            if (!keepsValue_)
                return;
            std::lock_guard lock(mutex_);
            value_.assign(bytes, bytes + size);
            kept_ = true;
        }

        bool lookOnce() override {
            const bool repaired = source_->lookOnce();
            if (repaired)
                writeAgainIfLost_();
            return repaired;
        }

    private:
        void writeAgainIfLost_() {
            std::vector<unsigned char> value;
            {
                std::lock_guard lock(mutex_);
                if (!kept_)
                    return;
                value = value_;
            }
            const std::shared_ptr<ShmMapping> mapping = source_->held();
            if (!mapping || holds_(*mapping->layout(), value))
                return;
            if (write_(*source_, value.data(), value.size()) == SignalPublishResult::Published)
                detail::SubscriberWakeup::wakeSubscribers(domain_, object_, name_);
        }

        // Read without the lock: a value torn by a writer meanwhile only writes it again.
        static bool holds_(const ShmSignalLayout& layout, const std::vector<unsigned char>& value) {
            const std::uint32_t size = __atomic_load_n(&layout.size, __ATOMIC_ACQUIRE);
            return size == value.size() && std::memcmp(layout.payload, value.data(), value.size()) == 0;
        }

        const KaString domain_;
        const KaString object_;
        const KaString name_;
        const std::shared_ptr<Source> source_;
        const bool keepsValue_;
        std::mutex mutex_;
        std::vector<unsigned char> value_;
        bool kept_ = false;
    };

    // A subscription's delivery task: its runs come one at a time, and one asked for while
    // another is under way is run by that one once it is through (detail::DeliveryRuns).
    template <typename Callback>
    static void deliver_(Source& source, State& state, Callback& callback) {
        state.runs.run([&] { deliverOnce_(source, state, callback); });
    }

    // One run: at most one value, the latest. A value read from an object that turned out
    // damaged is not delivered.
    template <typename Callback>
    static void deliverOnce_(Source& source, State& state, Callback& callback) {
        const std::shared_ptr<ShmMapping> mapping = source.usable();
        if (!mapping) {
            detail::LoopPoller::retryPassLater();
            return;
        }
        ShmSignalLayout* layout = mapping->layout();
        const bool initialDue = state.initialPass && !state.done;
        const bool otherObject = mapping->file() != state.lastFile;
        if (!initialDue && !otherObject && __atomic_load_n(&layout->sequence, __ATOMIC_ACQUIRE) == state.lastSequence)
            return;
        unsigned char buffer[kShmPayloadCapacity];
        std::uint32_t size = 0;
        std::uint64_t sequence = 0;
        ShmSignalPublisher publisher{};
        {
            // Never wait: the value stays for the next run, which comes soon whether or not
            // a wake-up does (a try breaks a holder once it has held the lock too long).
            detail::RobustMutex::Guard guard(&layout->header.mutex, detail::RobustMutex::Guard::TryOnly{});
            if (!guard.locked()) {
                detail::LoopPoller::retryPassSoon();
                return;
            }
            sequence = layout->sequence;
            if (!initialDue && !otherObject && sequence == state.lastSequence)
                return;
            size = layout->size;
            if (size >= 1 && size <= kShmPayloadCapacity)
                std::memcpy(buffer, layout->payload, size);
            else
                size = 0;
            publisher = layout->publisher;
        }
        if (source.dropIfDamaged(mapping)) {
            detail::LoopPoller::retryPassLater();
            return;
        }
        // Nothing was published since connect: the value was there before this subscriber;
        // so is the value of an object made anew under the name.
        const bool heldBefore = (initialDue && sequence == state.lastSequence) || otherObject;
        if (initialDue)
            state.done = true;
        state.lastSequence = sequence;
        state.lastFile = mapping->file();
        if (size == 0)
            return;
        if (heldBefore && state.skipEndedPublisher && detail::SignalPublisherRecord::publisherGone(publisher, sequence))
            return;
        std::tuple<std::decay_t<Args>...> values;
        detail::Decoder decoder(buffer, size);
        if (!detail::readTuple(decoder, values) || !detail::callableSet(callback))
            return;
        detail::LoopPoller::noteDelivery();
        std::apply(callback, values);
    }

    const Registry& registry_;
    KaString name_;
    KaString shmName_;
    std::shared_ptr<Source> source_;
    std::shared_ptr<Republisher> republisher_;
};

} // namespace ka::ipc
