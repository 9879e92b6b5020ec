// What guarding the shared mappings and their locks costs the IPC layer's signals and
// queues: each benchmark beside its baseline, the same work done the way the layer did it
// before the guard. The baseline works on the same kind of object through a bare mapping:
// the C library's lock (timed, robust), the condition broadcast, no damage checks and no
// source that opens a damaged object anew; its deliveries are bare poller tasks that take
// the value the same way and, as the layer's do, tell the poller they delivered (a pass
// that delivers nothing is paced, so without that every baseline round trip waited for
// the pace's 10 ms). Both wake their subscribers through the subscribers table.
// - the lock itself, taken and given uncontended: the layer's (RobustMutex, which reads
//   the word as outside input) beside the C library's robust process-shared mutex;
// - one publish, and one push taken by an in-process delivery;
// - a publish -> callback round trip between two processes (callback publishes back), and
//   a push -> callback round trip (callback pushes back), each peer built the same way
//   as its side.
//
// The peer is this program re-executed with KA_IPC_BENCH_ROLE set; main() picks the role.

#include "core/runtime/KaCoreApplication.h"
#include "ipc/Codec.h"
#include "ipc/LoopPoller.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmMappingSource.h"
#include "ipc/Signal.h"
#include "ipc/SignalPublisherRecord.h"
#include "ipc/SubscriberWakeup.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/TypeId.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchRun.h"
#include "support/BenchShmCleanup.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using ka::ipc::Registry;
using ka::ipc::RingQueue;
using ka::ipc::Signal;
using ka::ipc::detail::LoopPoller;

constexpr ka::bench::BenchPeerProcess kPeer("KA_IPC_BENCH_ROLE", "KA_IPC_BENCH_PEER", "KA_IPC_BENCH_DOMAIN");
constexpr std::size_t kSlots = 100;
constexpr const char* kObject = "bench";

using Value = Signal<std::uint64_t>;
using Queue = RingQueue<kSlots, std::uint64_t>;
using QueueMapping = ka::ipc::ShmQueueMapping<kSlots>;

KaString benchDomain() {
    return kPeer.domain();
}

// ---- The layer as it was before the guard ------------------------------------------------

// The C library's timed robust lock, as the layer took it.
bool libraryLock(pthread_mutex_t* mutex) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 2;
    int result;
    do {
        result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    } while (result == EINTR);
    if (result == EOWNERDEAD)
        pthread_mutex_consistent(mutex);
    return result == 0 || result == EOWNERDEAD;
}

bool libraryTryLock(pthread_mutex_t* mutex) {
    const int result = pthread_mutex_trylock(mutex);
    if (result == EOWNERDEAD)
        pthread_mutex_consistent(mutex);
    return result == 0 || result == EOWNERDEAD;
}

// A signal of one u64 on a bare mapping.
class BareValue {
public:
    BareValue(const KaString& domain, const KaString& name)
        : domain_(domain), name_(name),
          mapping_(ka::ipc::ShmMapping::openOrCreate(ka::ipc::detail::make_shm_name(domain, kObject, name),
                                                     ka::ipc::detail::type_id<std::uint64_t>())) {}

    void publish(std::uint64_t value) const {
        unsigned char buffer[ka::ipc::kShmPayloadCapacity];
        ka::ipc::detail::Encoder encoder(buffer, sizeof(buffer));
        ka::ipc::detail::encodeArgs(encoder, value);
        ka::ipc::ShmSignalLayout* layout = mapping_->layout();
        if (!libraryLock(&layout->header.mutex))
            return;
        std::memcpy(layout->payload, buffer, encoder.used());
        layout->size = static_cast<std::uint32_t>(encoder.used());
        const std::uint64_t sequence = layout->sequence + 1;
        layout->publisher = ka::ipc::detail::SignalPublisherRecord::ofThisProcess(sequence);
        __atomic_store_n(&layout->sequence, sequence, __ATOMIC_RELEASE);
        pthread_cond_broadcast(&layout->header.condition);
        pthread_mutex_unlock(&layout->header.mutex);
        ka::ipc::detail::SubscriberWakeup::wakeSubscribers(domain_, kObject, name_);
    }

    // A delivery task as the layer ran it: the latest value, once.
    std::function<void()> deliveryTo(std::function<void(std::uint64_t)> callback) const {
        auto mapping = mapping_;
        auto last = std::make_shared<std::uint64_t>(__atomic_load_n(&mapping->layout()->sequence, __ATOMIC_ACQUIRE));
        return [mapping, last, callback = std::move(callback)] {
            ka::ipc::ShmSignalLayout* layout = mapping->layout();
            if (__atomic_load_n(&layout->sequence, __ATOMIC_ACQUIRE) == *last || !libraryTryLock(&layout->header.mutex))
                return;
            const std::uint64_t sequence = layout->sequence;
            const std::uint32_t size = layout->size;
            unsigned char buffer[ka::ipc::kShmPayloadCapacity];
            if (size <= sizeof(buffer))
                std::memcpy(buffer, layout->payload, size);
            pthread_mutex_unlock(&layout->header.mutex);
            *last = sequence;
            std::tuple<std::uint64_t> values;
            ka::ipc::detail::Decoder decoder(buffer, size <= sizeof(buffer) ? size : 0);
            if (ka::ipc::detail::readTuple(decoder, values)) {
                LoopPoller::noteDelivery();
                callback(std::get<0>(values));
            }
        };
    }

    const KaString& name() const { return name_; }

private:
    KaString domain_;
    KaString name_;
    std::shared_ptr<ka::ipc::ShmMapping> mapping_;
};

// A queue of u64 on a bare mapping.
class BareQueue {
public:
    BareQueue(const KaString& domain, const KaString& name)
        : domain_(domain), name_(name),
          mapping_(QueueMapping::openOrCreate(ka::ipc::detail::make_shm_name(domain, kObject, name),
                                              ka::ipc::detail::type_id<std::uint64_t>())) {}

    bool push(std::uint64_t value) const {
        unsigned char buffer[ka::ipc::kShmPayloadCapacity];
        ka::ipc::detail::Encoder encoder(buffer, sizeof(buffer));
        ka::ipc::detail::encodeArgs(encoder, value);
        auto* queue = mapping_->layout();
        if (!libraryLock(&queue->header.mutex))
            return false;
        const std::uint64_t written = queue->writeSequence;
        const bool room = written - queue->readSequence < kSlots;
        if (room) {
            auto& slot = queue->slots[(written + 1) % kSlots];
            slot.sequence = written + 1;
            slot.size = static_cast<std::uint32_t>(encoder.used());
            std::memcpy(slot.payload, buffer, encoder.used());
            __atomic_store_n(&queue->writeSequence, written + 1, __ATOMIC_RELEASE);
            pthread_cond_broadcast(&queue->header.condition);
        }
        pthread_mutex_unlock(&queue->header.mutex);
        ka::ipc::detail::SubscriberWakeup::wakeSubscribers(domain_, kObject, name_);
        return room;
    }

    // A delivery task as the layer ran it: every waiting element, in order.
    std::function<void()> deliveryTo(std::function<void(std::uint64_t)> callback) const {
        auto mapping = mapping_;
        return [mapping, callback = std::move(callback)] {
            auto* queue = mapping->layout();
            if (__atomic_load_n(&queue->writeSequence, __ATOMIC_ACQUIRE) ==
                    __atomic_load_n(&queue->readSequence, __ATOMIC_ACQUIRE) ||
                !libraryTryLock(&queue->header.mutex))
                return;
            std::vector<std::uint64_t> taken;
            for (std::uint64_t i = queue->readSequence; i < queue->writeSequence;) {
                ++i;
                auto& slot = queue->slots[i % kSlots];
                std::tuple<std::uint64_t> values;
                ka::ipc::detail::Decoder decoder(slot.payload, slot.size);
                if (slot.sequence == i && slot.size <= ka::ipc::kShmPayloadCapacity &&
                    ka::ipc::detail::readTuple(decoder, values))
                    taken.push_back(std::get<0>(values));
                std::memset(slot.payload, 0, slot.size <= ka::ipc::kShmPayloadCapacity ? slot.size : 0);
                __atomic_store_n(&queue->readSequence, i, __ATOMIC_RELEASE);
            }
            pthread_mutex_unlock(&queue->header.mutex);
            for (const std::uint64_t value : taken) {
                LoopPoller::noteDelivery();
                callback(value);
            }
        };
    }

    const KaString& name() const { return name_; }

private:
    KaString domain_;
    KaString name_;
    std::shared_ptr<QueueMapping> mapping_;
};

// A bare delivery task in the process's poller, with its subscribers row, so that
// publishers and pushers wake this process; both go with the scope.
class BareSubscription {
public:
    BareSubscription(const KaString& domain, const KaString& name, std::function<void()> task)
        : domain_(domain), name_(name), id_(LoopPoller::instance().add(std::move(task))) {
        ka::ipc::detail::SubscribersRegistryTable::registerSubscription(domain_, kObject, name_, self(), "");
    }
    ~BareSubscription() {
        ka::ipc::detail::SubscribersRegistryTable::unregisterSubscription(domain_, kObject, name_, self(), "");
        LoopPoller::instance().remove(id_);
    }
    BareSubscription(const BareSubscription&) = delete;
    BareSubscription& operator=(const BareSubscription&) = delete;

private:
    static std::uint32_t self() { return static_cast<std::uint32_t>(getpid()); }

    KaString domain_;
    KaString name_;
    std::uint64_t id_;
};

// One loop for the whole run: the process's heartbeats, installed on the loop that runs
// when its first row is written, keep its subscriber rows fresh only while that loop lives,
// and a run with repetitions lasts longer than rows stay fresh without them.
KaCoreApplication& parentLoop() {
    static auto* loop = new KaCoreApplication;
    return *loop;
}

// Each round trip's own time beside the repetition's mean: on a machine that other work
// keeps busy, the mean is mostly the scheduler's, while the median round trip
// ("median_us") is what the layer's work and wake-ups take.
class RoundTripTimes {
public:
    void begin() { started_ = std::chrono::steady_clock::now(); }
    void end() { times_.push_back(std::chrono::steady_clock::now() - started_); }
    void report(benchmark::State& state) {
        if (times_.empty())
            return;
        std::sort(times_.begin(), times_.end());
        const auto median = times_[times_.size() / 2];
        state.counters["median_us"] = std::chrono::duration<double, std::micro>(median).count();
    }

private:
    std::chrono::steady_clock::time_point started_;
    std::vector<std::chrono::steady_clock::duration> times_;
};

// Runs the loop until the value has come back; false when it did not within 10 s.
bool awaitValue(const std::uint64_t& received, std::uint64_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received != expected) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        parentLoop().processEvent(true);
    }
    return true;
}

// ---- The lock itself ------------------------------------------------------------------------

// A process-shared robust mutex on a shared page, as in the layer's objects.
class SharedMutexPage {
public:
    SharedMutexPage() {
        void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return;
        page_ = page;
        ka::ipc::detail::RobustMutex::initialise(mutex());
    }
    ~SharedMutexPage() {
        if (page_ != nullptr)
            munmap(page_, 4096);
    }
    SharedMutexPage(const SharedMutexPage&) = delete;
    SharedMutexPage& operator=(const SharedMutexPage&) = delete;

    pthread_mutex_t* mutex() const { return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(page_) + 16); }
    bool mapped() const { return page_ != nullptr; }

private:
    void* page_ = nullptr;
};

void BM_Lock(benchmark::State& state) {
    SharedMutexPage page;
    if (!page.mapped())
        state.SkipWithError("no page");
    for (auto _ : state) {
        if (!ka::ipc::detail::RobustMutex::lock(page.mutex())) {
            state.SkipWithError("not locked");
            break;
        }
        ka::ipc::detail::RobustMutex::unlock(page.mutex());
    }
}
BENCHMARK(BM_Lock);

void BM_LockOfTheCLibrary(benchmark::State& state) {
    SharedMutexPage page;
    if (!page.mapped())
        state.SkipWithError("no page");
    for (auto _ : state) {
        if (pthread_mutex_lock(page.mutex()) != 0) {
            state.SkipWithError("not locked");
            break;
        }
        pthread_mutex_unlock(page.mutex());
    }
}
BENCHMARK(BM_LockOfTheCLibrary);

void BM_TryLock(benchmark::State& state) {
    SharedMutexPage page;
    if (!page.mapped())
        state.SkipWithError("no page");
    for (auto _ : state) {
        if (!ka::ipc::detail::RobustMutex::tryLock(page.mutex())) {
            state.SkipWithError("not locked");
            break;
        }
        ka::ipc::detail::RobustMutex::unlock(page.mutex());
    }
}
BENCHMARK(BM_TryLock);

void BM_TryLockOfTheCLibrary(benchmark::State& state) {
    SharedMutexPage page;
    if (!page.mapped())
        state.SkipWithError("no page");
    for (auto _ : state) {
        if (pthread_mutex_trylock(page.mutex()) != 0) {
            state.SkipWithError("not locked");
            break;
        }
        pthread_mutex_unlock(page.mutex());
    }
}
BENCHMARK(BM_TryLockOfTheCLibrary);

// ---- One publish, one push ----------------------------------------------------------------

void BM_Publish(benchmark::State& state) {
    const Registry registry(benchDomain(), kObject);
    Value value(registry, "published");
    std::uint64_t n = 0;
    for (auto _ : state)
        value.publish(++n);
}
BENCHMARK(BM_Publish);

void BM_PublishBeforeTheGuard(benchmark::State& state) {
    BareValue value(benchDomain(), "barePublished");
    std::uint64_t n = 0;
    for (auto _ : state)
        value.publish(++n);
}
BENCHMARK(BM_PublishBeforeTheGuard);

// One push and the in-process delivery that takes it (a pass of the poller's tasks).
void BM_PushAndTake(benchmark::State& state) {
    const Registry registry(benchDomain(), kObject);
    Queue queue(registry, "pushed");
    std::uint64_t taken = 0;
    auto subscription = queue.connect([&taken](std::uint64_t value) { taken = value; });
    std::uint64_t n = 0;
    for (auto _ : state) {
        queue.push(++n);
        LoopPoller::instance().tick_();
    }
    if (taken != n)
        state.SkipWithError("an element was not taken");
}
BENCHMARK(BM_PushAndTake);

void BM_PushAndTakeBeforeTheGuard(benchmark::State& state) {
    BareQueue queue(benchDomain(), "barePushed");
    std::uint64_t taken = 0;
    BareSubscription subscription(benchDomain(), queue.name(),
                                  queue.deliveryTo([&taken](std::uint64_t value) { taken = value; }));
    std::uint64_t n = 0;
    for (auto _ : state) {
        queue.push(++n);
        LoopPoller::instance().tick_();
    }
    if (taken != n)
        state.SkipWithError("an element was not taken");
}
BENCHMARK(BM_PushAndTakeBeforeTheGuard);

// What the guard adds to each publish, push and delivery on its own: the mapping taken
// from its source (with the once-a-second size check's clock read) and the damage checks
// before and after the access. Measured beside BM_PublishBeforeTheGuard, whose time it is a
// part of.
void BM_GuardChecksOfOneOperation(benchmark::State& state) {
    const KaString name = ka::ipc::detail::make_shm_name(benchDomain(), kObject, "checked");
    const std::uint64_t typeId = ka::ipc::detail::type_id<std::uint64_t>();
    ka::ipc::ShmMappingSource<ka::ipc::ShmSignalLayout> source(
        name, name, ka::ipc::ShmMapping::openOrCreate(name, typeId),
        [name, typeId] { return ka::ipc::ShmMapping::openOrCreate(name, typeId); }, true);
    for (auto _ : state) {
        const auto mapping = source.usable();
        benchmark::DoNotOptimize(mapping.get());
        benchmark::DoNotOptimize(source.dropIfDamaged(mapping));
    }
}
BENCHMARK(BM_GuardChecksOfOneOperation);

// ---- Round trips between two processes ---------------------------------------------------

// Peer: answers every ping with a pong, and every request with a response, on its loop.
int runGuardedEcho() {
    KaCoreApplication loop;
    const Registry registry(benchDomain(), kObject);
    Value ping(registry, "ping");
    Value pong(registry, "pong");
    Queue request(registry, "request");
    Queue response(registry, "response");
    auto pings = ping.connect([&pong](std::uint64_t value) { pong.publish(value); }, false);
    auto requests = request.connect([&response](std::uint64_t value) { response.push(value); });
    pong.publish(0); // ready
    loop.exec();     // until SIGTERM
    return 0;
}

// Peer of the baselines: the same, the way the layer did it before the guard.
int runBareEcho() {
    KaCoreApplication loop;
    const KaString domain = benchDomain();
    BareValue ping(domain, "barePing");
    BareValue pong(domain, "barePong");
    BareQueue request(domain, "bareRequest");
    BareQueue response(domain, "bareResponse");
    BareSubscription pings(domain, ping.name(), ping.deliveryTo([&pong](std::uint64_t value) { pong.publish(value); }));
    BareSubscription requests(domain, request.name(),
                              request.deliveryTo([&response](std::uint64_t value) { response.push(value); }));
    pong.publish(0); // ready
    loop.exec();     // until SIGTERM
    return 0;
}

void BM_SignalRoundTrip(benchmark::State& state) {
    {
        const Registry registry(benchDomain(), kObject);
        Value ping(registry, "ping");
        Value pong(registry, "pong");
        std::uint64_t received = ~0ULL;
        auto pongs = pong.connect([&received](std::uint64_t value) { received = value; }, false);
        const pid_t peer = kPeer.spawn("guarded", benchDomain());
        if (!awaitValue(received, 0))
            state.SkipWithError("the peer did not start");
        std::uint64_t value = 0;
        RoundTripTimes times;
        for (auto _ : state) {
            times.begin();
            ping.publish(++value);
            if (!awaitValue(received, value)) {
                state.SkipWithError("an answer did not come");
                break;
            }
            times.end();
        }
        times.report(state);
        ka::bench::stopPeer(peer);
    }
}
BENCHMARK(BM_SignalRoundTrip)->UseRealTime();

void BM_SignalRoundTripBeforeTheGuard(benchmark::State& state) {
    {
        const KaString domain = benchDomain();
        BareValue ping(domain, "barePing");
        BareValue pong(domain, "barePong");
        std::uint64_t received = ~0ULL;
        BareSubscription pongs(domain, pong.name(),
                               pong.deliveryTo([&received](std::uint64_t value) { received = value; }));
        const pid_t peer = kPeer.spawn("bare", domain);
        if (!awaitValue(received, 0))
            state.SkipWithError("the peer did not start");
        std::uint64_t value = 0;
        RoundTripTimes times;
        for (auto _ : state) {
            times.begin();
            ping.publish(++value);
            if (!awaitValue(received, value)) {
                state.SkipWithError("an answer did not come");
                break;
            }
            times.end();
        }
        times.report(state);
        ka::bench::stopPeer(peer);
    }
}
BENCHMARK(BM_SignalRoundTripBeforeTheGuard)->UseRealTime();

void BM_QueueRoundTrip(benchmark::State& state) {
    {
        const Registry registry(benchDomain(), kObject);
        Value pong(registry, "pong");
        Queue request(registry, "request");
        Queue response(registry, "response");
        std::uint64_t ready = ~0ULL;
        std::uint64_t received = ~0ULL;
        auto pongs = pong.connect([&ready](std::uint64_t value) { ready = value; }, false);
        auto responses = response.connect([&received](std::uint64_t value) { received = value; });
        const pid_t peer = kPeer.spawn("guarded", benchDomain());
        if (!awaitValue(ready, 0))
            state.SkipWithError("the peer did not start");
        std::uint64_t value = 0;
        RoundTripTimes times;
        for (auto _ : state) {
            times.begin();
            request.push(++value);
            if (!awaitValue(received, value)) {
                state.SkipWithError("an answer did not come");
                break;
            }
            times.end();
        }
        times.report(state);
        ka::bench::stopPeer(peer);
    }
}
BENCHMARK(BM_QueueRoundTrip)->UseRealTime();

void BM_QueueRoundTripBeforeTheGuard(benchmark::State& state) {
    {
        const KaString domain = benchDomain();
        BareValue pong(domain, "barePong");
        BareQueue request(domain, "bareRequest");
        BareQueue response(domain, "bareResponse");
        std::uint64_t ready = ~0ULL;
        std::uint64_t received = ~0ULL;
        BareSubscription pongs(domain, pong.name(), pong.deliveryTo([&ready](std::uint64_t value) { ready = value; }));
        BareSubscription responses(domain, response.name(),
                                   response.deliveryTo([&received](std::uint64_t value) { received = value; }));
        const pid_t peer = kPeer.spawn("bare", domain);
        if (!awaitValue(ready, 0))
            state.SkipWithError("the peer did not start");
        std::uint64_t value = 0;
        RoundTripTimes times;
        for (auto _ : state) {
            times.begin();
            request.push(++value);
            if (!awaitValue(received, value)) {
                state.SkipWithError("an answer did not come");
                break;
            }
            times.end();
        }
        times.report(state);
        ka::bench::stopPeer(peer);
    }
}
BENCHMARK(BM_QueueRoundTripBeforeTheGuard)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kPeer.role()) {
        const int code = std::strcmp(role, "bare") == 0 ? runBareEcho() : runGuardedEcho();
        ka::bench::unlinkPollerTable(getpid());
        return code;
    }
    parentLoop();
    const int code = ka::bench::runRegisteredBenchmarks(argc, argv);
    ka::bench::unlinkObjectSegments(benchDomain(), kObject,
                                    {"published", "barePublished", "pushed", "barePushed", "ping", "pong", "request",
                                     "response", "barePing", "barePong", "bareRequest", "bareResponse"});
    ka::bench::unlinkDomainTables(benchDomain());
    ka::bench::unlinkPollerTable(getpid());
    return code;
}
