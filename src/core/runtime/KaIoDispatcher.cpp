#include "core/runtime/KaIoDispatcher.h"

#include "core/runtime/KaEventFd.h"
#include "core/types/KaDebugMessage.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* kCategory = "ka.core.runtime.kaiodispatcher";
constexpr int kMaxEvents = 64;
// poll's and epoll's event bits are the same numbers on Linux, so one translation
// serves the loop's poll and the epoll thread's set.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR && POLLHUP == EPOLLHUP &&
              POLLRDHUP == EPOLLRDHUP);
// How long the epoll thread leaves the watch set to a waiting loop before it looks
// again: the longest a readiness waits when the loop turns busy meanwhile.
constexpr int kParkSliceMs = 1;
// A sleep until the loop's wait ended that lasted this long says the loop is idle, its
// waits long and its turns short: the epoll thread then sleeps again as soon as it finds
// the loop back in a wait, instead of after a slice (a timer's wake-up per idle turn).
constexpr auto kLongParkTime = std::chrono::milliseconds(20);
// Watches the loop polls itself at most; further ones are re-armed in the set.
constexpr std::size_t kMaxLoopPolled = KaIoDispatcher::kLoopWaitDescriptors - 1;

} // namespace

struct KaIoDispatcher::Shared_ {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Entry_>> watches;
    int epollFd = -1; // the watches' set
    // Readiness the loop picked up for watches whose callbacks run on the epoll thread.
    std::vector<std::pair<std::shared_ptr<Entry_>, std::uint32_t>> handedOver;
    // Waits of the owning loop in progress, each polling the descriptors it took at
    // its start.
    int loopWaitsInProgress = 0;
    // The epoll thread waits on the set (from the start, and after the loop began no
    // wait for a whole slice); the loop's next wait hands the set back.
    bool epollHoldsSet = true;
    // Watches disarmed in the set whose descriptors the loop polls in its waits.
    std::vector<std::shared_ptr<Entry_>> loopPolled;
};

struct KaIoDispatcher::Entry_ {
    // Declared so that destruction drops the callback, then the dispatcher, then self.
    std::weak_ptr<Entry_> self;
    std::uint64_t id = 0;
    AffinityDispatcher affinityDispatcher;
    Callback callback;
    std::atomic<bool> active{true};
    std::atomic<bool> dispatchQueued{false};
    std::atomic<std::uint32_t> pendingEvents{0};
    std::atomic<bool> finalReported{false}; // an error or hang-up reached the callback
    int fd = -1;
    std::uint32_t requestedEvents = 0;
    std::weak_ptr<Shared_> shared;
    bool loopPolled = false; // under the shared mutex: armed in the loop's waits, not the set

    std::uint32_t epollEvents() const {
        std::uint32_t events = EPOLLERR | EPOLLHUP | EPOLLRDHUP | EPOLLONESHOT;
        if (requestedEvents & Readable)
            events |= EPOLLIN;
        if (requestedEvents & Writable)
            events |= EPOLLOUT;
        return events;
    }

    // The same request for poll, which reports errors and hang-ups unasked.
    short pollEvents() const { return static_cast<short>(epollEvents() & (EPOLLIN | EPOLLOUT | EPOLLRDHUP)); }

    // Arms the one-shot report in the set; the caller holds the shared mutex.
    void armInSet(int epollFd) const {
        epoll_event event{};
        event.events = epollEvents();
        event.data.u64 = id;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &event);
    }
};

namespace {

// Held by a dispatch task; when the task dies without having run, the watch is
// handed back so that its readiness is reported again.
template <typename Entry>
struct DispatchTicket {
    std::shared_ptr<Entry> entry;
    bool ran = false;
    void (*abandon)(const std::shared_ptr<Entry>&) = nullptr;
    ~DispatchTicket() {
        if (!ran && abandon != nullptr)
            abandon(entry);
    }
};

} // namespace

KaIoDispatcher::KaIoDispatcher() : shared_(std::make_shared<Shared_>()) {}

KaIoDispatcher::~KaIoDispatcher() {
    stop();
}

void KaIoDispatcher::startLinuxBackend_() {
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        KA_LOG_ERROR(kCategory) << "[KaIoDispatcher] epoll_create1 failed";
        return;
    }
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        KA_LOG_ERROR(kCategory) << "[KaIoDispatcher] eventfd failed";
        close(epollFd);
        return;
    }
    // The wake descriptor stays out of the watch set, which the owning loop waits on
    // too: the loop must never take the epoll thread's wake-ups. The thread polls both.
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->epollFd = epollFd;
    }
    wakeFd_.store(wakeFd);
    watchSetFd_.store(epollFd);
    thread_ = std::thread(&KaIoDispatcher::linuxLoop_, this);
}

std::uint64_t KaIoDispatcher::watchFd(int fd, std::uint32_t events, const AffinityDispatcher& affinityDispatcher,
                                      const Callback& callback) {
    if (fd < 0 || !callback)
        return 0;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->epollFd < 0)
            return 0;
    }
    auto entry = std::make_shared<Entry_>();
    entry->self = entry;
    entry->id = nextWatchId_.fetch_add(1);
    entry->affinityDispatcher = affinityDispatcher;
    entry->callback = callback;
    entry->requestedEvents = events;
    entry->fd = fd;
    entry->shared = shared_;

    epoll_event event{};
    event.events = entry->epollEvents();
    event.data.u64 = entry->id;
    {
        // The entry is in the table before the descriptor is armed: a one-shot report
        // that found no entry would leave the watch disarmed for good.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (stopping_.load() || shared_->epollFd < 0)
            return 0;
        shared_->watches[entry->id] = entry;
        if (epoll_ctl(shared_->epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            shared_->watches.erase(entry->id);
            KA_LOG_ERROR(kCategory) << "[KaIoDispatcher] epoll_ctl add failed fd=" << fd;
            return 0;
        }
    }
    wake_();
    return entry->id;
}

void KaIoDispatcher::remove(std::uint64_t id) {
    if (id == 0)
        return;
    std::shared_ptr<Entry_> entry; // released outside the lock
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        auto found = shared_->watches.find(id);
        if (found == shared_->watches.end())
            return;
        entry = std::move(found->second);
        shared_->watches.erase(found);
        // Under the mutex, so that no re-arm can touch the descriptor number after
        // this (the caller may close it and the number be reused).
        entry->active.store(false);
        if (entry->loopPolled) {
            entry->loopPolled = false;
            std::erase(shared_->loopPolled, entry);
        }
        if (shared_->epollFd >= 0 && entry->fd >= 0)
            epoll_ctl(shared_->epollFd, EPOLL_CTL_DEL, entry->fd, nullptr);
    }
    wake_();
}

void KaIoDispatcher::wake_() {
    kaEventFdAdd(wakeFd_.load());
}

void KaIoDispatcher::linuxLoop_() {
    int epollFd = -1;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        epollFd = shared_->epollFd;
    }
    const int wakeFd = wakeFd_.load();
    for (;;) {
        if (stopping_.load())
            return;
        bool holding = false;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            holding = shared_->epollHoldsSet;
        }
        if (!(holding ? holdWatchSet_(wakeFd, epollFd) : stepOffWhileLoopActive_(wakeFd)))
            return;
    }
}

// One wait on the watch set and the wake descriptor. Returns false when the thread
// must end.
bool KaIoDispatcher::holdWatchSet_(int wakeFd, int epollFd) {
    pollfd descriptors[2] = {{wakeFd, POLLIN, 0}, {epollFd, POLLIN, 0}};
    const int count = poll(descriptors, 2, -1);
    if (count < 0) {
        if (errno == EINTR)
            return true;
        KA_LOG_ERROR(kCategory) << "[KaIoDispatcher] epoll_wait failed";
        return false;
    }
    if (descriptors[0].revents & POLLIN) {
        kaEventFdTake(wakeFd);
        runHandedOver_();
    }
    // A loop that began waiting meanwhile takes the readiness itself; if its wait
    // ended before it saw the readiness, its next wait or the next look here finds
    // it still reported.
    if ((descriptors[1].revents & POLLIN) && loopWaiters_.load() == 0)
        collectReadyWatches_(true);
    return true;
}

// Waits on the wake descriptor only, for a slice, while the loop keeps waiting on
// the set; sleeps until the loop's wait ends when the loop sat in one wait for the
// whole slice, and takes the set over when the loop began no wait in it. Returns
// false when the thread must end.
bool KaIoDispatcher::stepOffWhileLoopActive_(int wakeFd) {
    const std::uint64_t waitsBegun = loopWaitsBegun_.load();
    pollfd wake{wakeFd, POLLIN, 0};
    // After a long sleep, a loop already back in a wait needs no slice: its wait's end
    // wakes this thread again. A short sleep keeps the slice, so that a loop waiting many
    // times a millisecond (a round trip of datagrams) is never woken at each wait's end.
    const bool idleLoop = lastParkWasLong_ && loopWaiters_.load() > 0;
    lastParkWasLong_ = false;
    int count = idleLoop ? 0 : poll(&wake, 1, kParkSliceMs);
    if (count == 0 && loopWaitsBegun_.load() == waitsBegun) {
        if (loopWaiters_.load() > 0) {
            // The loop reads the flag after leaving its wait, and this thread reads the
            // waiters after raising it, so one of the two always sees the other.
            parkedUntilLoopWakes_.store(true);
            if (loopWaiters_.load() > 0 && loopWaitsBegun_.load() == waitsBegun) {
                const auto parked = std::chrono::steady_clock::now();
                count = poll(&wake, 1, -1);
                lastParkWasLong_ = std::chrono::steady_clock::now() - parked >= kLongParkTime;
            }
            parkedUntilLoopWakes_.store(false);
        } else if (takeWatchSetOver_(waitsBegun)) {
            return true;
        }
    }
    if (count < 0 && errno != EINTR) {
        KA_LOG_ERROR(kCategory) << "[KaIoDispatcher] epoll_wait failed";
        return false;
    }
    if (count > 0 && (wake.revents & POLLIN)) {
        kaEventFdTake(wakeFd);
        runHandedOver_();
    }
    return true;
}

// Takes the set over from a loop that began no wait since waitsBegun and is not in
// one, arming the watches the loop was polling back in the set.
bool KaIoDispatcher::takeWatchSetOver_(std::uint64_t waitsBegun) {
    std::vector<std::shared_ptr<Entry_>> moved; // released outside the lock
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->loopWaitsInProgress > 0 || loopWaitsBegun_.load() != waitsBegun || shared_->epollFd < 0)
        return false;
    shared_->epollHoldsSet = true;
    moved.swap(shared_->loopPolled);
    for (const auto& entry : moved) {
        entry->loopPolled = false;
        if (entry->active.load())
            entry->armInSet(shared_->epollFd);
    }
    return true;
}

int KaIoDispatcher::beginLoopWait(pollfd* descriptors) {
    if (stopping_.load())
        return 0;
    const int fd = watchSetFd_.load();
    if (fd < 0)
        return 0;
    loopWaitsBegun_.fetch_add(1);
    loopWaiters_.fetch_add(1);
    int count = 0;
    descriptors[count++] = pollfd{fd, POLLIN, 0};
    bool epollHeldSet = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ++shared_->loopWaitsInProgress;
        epollHeldSet = std::exchange(shared_->epollHoldsSet, false);
        for (const auto& entry : shared_->loopPolled)
            descriptors[count++] = pollfd{entry->fd, entry->pollEvents(), 0};
    }
    if (epollHeldSet)
        wake_(); // steps the epoll thread off the set
    return count;
}

int KaIoDispatcher::watchedDescriptors(pollfd* descriptors) const {
    if (stopping_.load())
        return 0;
    const int fd = watchSetFd_.load();
    if (fd < 0)
        return 0;
    int count = 0;
    descriptors[count++] = pollfd{fd, POLLIN, 0};
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (const auto& entry : shared_->loopPolled)
        descriptors[count++] = pollfd{entry->fd, entry->pollEvents(), 0};
    return count;
}

void KaIoDispatcher::endLoopWait(const pollfd* descriptors, int count) {
    loopWaiters_.fetch_sub(1);
    if (parkedUntilLoopWakes_.load())
        wake_();
    std::pair<std::shared_ptr<Entry_>, std::uint32_t> ready[kMaxLoopPolled];
    std::size_t readyCount = 0;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        --shared_->loopWaitsInProgress;
        for (int i = 1; i < count && readyCount < kMaxLoopPolled; ++i) {
            if (descriptors[i].revents == 0)
                continue;
            // Matched by descriptor: a watch removed during the wait is no longer listed,
            // and a watch made meanwhile on the same number was armed in the set.
            auto found = std::find_if(shared_->loopPolled.begin(), shared_->loopPolled.end(),
                                      [fd = descriptors[i].fd](const auto& entry) { return entry->fd == fd; });
            if (found == shared_->loopPolled.end())
                continue;
            std::shared_ptr<Entry_> entry = std::move(*found);
            shared_->loopPolled.erase(found);
            entry->loopPolled = false;
            if (descriptors[i].revents & POLLNVAL) {
                // Closed without being removed: the set forgets it as it always has.
                if (shared_->epollFd >= 0)
                    entry->armInSet(shared_->epollFd);
                continue;
            }
            ready[readyCount++] = {std::move(entry),
                                   maskFromEvents_(static_cast<std::uint16_t>(descriptors[i].revents))};
        }
    }
    if (count > 0 && (descriptors[0].revents & POLLIN))
        dispatchReadyWatches();
    for (std::size_t i = 0; i < readyCount; ++i) {
        if (ready[i].first->active.load())
            dispatchToAffinity_(ready[i].first, ready[i].second);
    }
}

std::uint32_t KaIoDispatcher::maskFromEvents_(std::uint32_t events) {
    std::uint32_t mask = 0;
    if (events & EPOLLIN)
        mask |= Readable;
    if (events & EPOLLOUT)
        mask |= Writable;
    if (events & EPOLLERR)
        mask |= Error;
    if (events & (EPOLLHUP | EPOLLRDHUP))
        mask |= HangUp;
    return mask;
}

int KaIoDispatcher::watchSetDescriptor() const {
    return stopping_.load() ? -1 : watchSetFd_.load();
}

void KaIoDispatcher::dispatchReadyWatches() {
    if (!stopping_.load())
        collectReadyWatches_(false);
}

void KaIoDispatcher::collectReadyWatches_(bool onEpollThread) {
    const int epollFd = watchSetFd_.load();
    if (epollFd < 0)
        return;
    epoll_event events[kMaxEvents];
    const int count = epoll_wait(epollFd, events, kMaxEvents, 0);
    if (count < 0) {
        if (errno != EINTR && onEpollThread) {
            KA_LOG_ERROR(kCategory) << "[KaIoDispatcher] epoll_wait failed";
        }
        return;
    }
    for (int i = 0; i < count; ++i)
        handleReadiness_(events[i].data.u64, events[i].events, onEpollThread);
}

void KaIoDispatcher::handleReadiness_(std::uint64_t id, std::uint32_t epollEvents, bool onEpollThread) {
    std::shared_ptr<Entry_> entry;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        auto found = shared_->watches.find(id);
        if (found != shared_->watches.end())
            entry = found->second;
    }
    if (!entry || !entry->active.load() || !entry->callback)
        return;
    const std::uint32_t mask = maskFromEvents_(epollEvents);
    if (!onEpollThread && !entry->affinityDispatcher) {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->handedOver.emplace_back(std::move(entry), mask);
        }
        wake_();
        return;
    }
    dispatchToAffinity_(entry, mask);
}

void KaIoDispatcher::runHandedOver_() {
    std::vector<std::pair<std::shared_ptr<Entry_>, std::uint32_t>> handedOver;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        handedOver.swap(shared_->handedOver);
    }
    for (const auto& [entry, mask] : handedOver) {
        if (entry->active.load())
            dispatchToAffinity_(entry, mask);
    }
}

void KaIoDispatcher::dispatchToAffinity_(const std::shared_ptr<Entry_>& entry, std::uint32_t events) {
    entry->pendingEvents.fetch_or(events);
    bool expected = false;
    if (!entry->dispatchQueued.compare_exchange_strong(expected, true))
        return; // the queued or running dispatch sees the new bits
    if (entry->affinityDispatcher) {
        auto ticket = std::make_shared<DispatchTicket<Entry_>>();
        ticket->entry = entry;
        ticket->abandon = &KaIoDispatcher::abandonDispatch_;
        entry->affinityDispatcher([ticket]() {
            ticket->ran = true;
            drain_(ticket->entry);
        });
    } else {
        drain_(entry);
    }
}

void KaIoDispatcher::abandonDispatch_(const std::shared_ptr<Entry_>& entry) {
    entry->dispatchQueued.store(false);
    rearm_(entry);
}

void KaIoDispatcher::drain_(const std::shared_ptr<Entry_>& entry) {
    for (;;) {
        if (!entry->active.load() || !entry->callback)
            return; // removed: the entry is gone from the table
        const std::uint32_t events = entry->pendingEvents.exchange(0);
        if (events != 0) {
            if (events & (Error | HangUp))
                entry->finalReported.store(true);
            try {
                entry->callback(events);
            } catch (...) {
                entry->dispatchQueued.store(false);
                rearm_(entry);
                throw;
            }
        }
        entry->dispatchQueued.store(false);
        if (entry->pendingEvents.load() == 0)
            break;
        bool expected = false;
        if (!entry->dispatchQueued.compare_exchange_strong(expected, true))
            return; // another hand-over owns the next dispatch and its re-arm
    }
    rearm_(entry);
}

void KaIoDispatcher::rearm_(const std::shared_ptr<Entry_>& entry) {
    if (entry->finalReported.load())
        return;
    std::shared_ptr<Shared_> shared = entry->shared.lock();
    if (!shared)
        return;
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!entry->active.load() || entry->loopPolled || shared->epollFd < 0)
        return;
    // While the loop is active its next wait polls the descriptor: no re-arm call.
    if (entry->affinityDispatcher && shared->loopWaitsInProgress == 0 && !shared->epollHoldsSet &&
        shared->loopPolled.size() < kMaxLoopPolled) {
        entry->loopPolled = true;
        shared->loopPolled.push_back(entry);
        return;
    }
    entry->armInSet(shared->epollFd);
}

void KaIoDispatcher::stop() {
    bool expected = false;
    if (!stopping_.compare_exchange_strong(expected, true))
        return;
    wake_();
    if (thread_.joinable())
        thread_.join();
    std::unordered_map<std::uint64_t, std::shared_ptr<Entry_>> watches; // dropped outside the lock
    std::vector<std::pair<std::shared_ptr<Entry_>, std::uint32_t>> handedOver;
    std::vector<std::shared_ptr<Entry_>> loopPolled;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        watches.swap(shared_->watches);
        handedOver.swap(shared_->handedOver);
        loopPolled.swap(shared_->loopPolled);
        watchSetFd_.store(-1);
        const int wakeFd = wakeFd_.exchange(-1);
        if (wakeFd >= 0)
            close(wakeFd);
        if (shared_->epollFd >= 0) {
            close(shared_->epollFd);
            shared_->epollFd = -1;
        }
    }
}

bool KaIoDispatcher::isRunning() const {
    return thread_.joinable() && !stopping_.load();
}

std::size_t KaIoDispatcher::watchCount() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->watches.size();
}
