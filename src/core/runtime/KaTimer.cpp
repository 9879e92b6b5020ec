/*
 * Ties a timer object to the loop of the thread that owns it. start() and stop() called from
 * another thread are posted to the owner and repeated there, behind a gate that drops them once
 * the timer is gone. Starting registers a callback with the calling thread's application and keeps
 * both the timer id and the application id, which later lead the removal to the right loop.
 */
#include "core/runtime/KaTimer.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaThread.h"

#include <algorithm>

namespace {

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t millisecondsToUs(int ms) {
    // Widened before multiplying: 3,000,000 ms gives 3,000,000,000 us, which does not fit a 32-bit
    // int.
    return static_cast<std::int64_t>(ms) * 1000;
}

// Stops a single-shot helper timer and hands it to deferred deletion when its slot
// ends, also when the callback throws.
class SingleShotFinish {
public:
    explicit SingleShotFinish(KaTimer* timer) : timer_(timer) {}
    ~SingleShotFinish() {
        timer_->stop();
        timer_->deleteLater();
    }
    SingleShotFinish(const SingleShotFinish&) = delete;
    SingleShotFinish& operator=(const SingleShotFinish&) = delete;

private:
    KaTimer* timer_;
};

} // namespace

KaTimer::KaTimer(KaObject* parent, int intervalMs) : KaObject(parent), intervalUs_(millisecondsToUs(intervalMs)) {}

KaTimer::~KaTimer() {
    {
        // Waits for a posted operation that is using the timer right now; those still queued find
        // the gate closed and do nothing.
        std::lock_guard<std::mutex> lock(ownerGate_->mutex);
        ownerGate_->open = false;
    }
    // Not posted to the owner like stop() from another thread: the owner would find this
    // timer gone. The loop timer is removed from the loop it was registered with.
    active_.store(false);
    removeLoopTimer_();
}

// False tells the caller to do the work itself, because there is no live owner or this is already
// its thread. True means handed over, not done.
bool KaTimer::postToOwner_(void (*operation)(KaTimer*, int), int argument) {
    ka::atomic::Thread* owner = thread();
    if (owner == nullptr || owner == ka::atomic::Thread::currentThread())
        return false;
    // The gate is checked before the timer is touched, and the serial tells this timer from a
    // later object at the same address.
    KaObject::Task task = [gate = ownerGate_, timer = this, serial = serial(), operation, argument] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->open && KaObject::isLive(timer, serial))
            operation(timer, argument);
    };
    return ka::atomic::Thread::postTaskIfLive(owner, task);
}

void KaTimer::start() {
    if (postToOwner_([](KaTimer* timer, int) { timer->start(); }, 0))
        return;
    startHere_();
}

void KaTimer::start(int ms) {
    if (postToOwner_([](KaTimer* timer, int interval) { timer->start(interval); }, ms))
        return;
    // A running timer keeps its interval. Otherwise 250 ms is stored as 250,000 us, and zero or
    // less becomes 1 us.
    if (!active_.load())
        intervalUs_.store(std::max<std::int64_t>(1, millisecondsToUs(ms)));
    startHere_();
}

void KaTimer::stop() {
    if (postToOwner_([](KaTimer* timer, int) { timer->stop(); }, 0))
        return;
    stopHere_();
}

void KaTimer::startHere_() {
    if (active_.load())
        return;
    KaCoreApplication* application = KaCoreApplication::instance(true);
    active_.store(true);
    // Counts the start as a fire, so lastFireTime() has a sensible base before the first timeout.
    lastFireNs_.store(steadyNowNs());
    applicationId_.store(application->runtimeApplicationId());
    auto callback = [timer = this, serial = serial()] {
        if (KaObject::isLive(timer, serial))
            timer->fire_();
    };
    try {
        timerId_.store(application->addTimer(callback, loopIntervalUs_(intervalUs_.load()), singleShot_.load(),
                                             KaFiberLane::Normal));
    } catch (...) {
        // Without this reset a failed start would leave the timer marked active, and later starts
        // would return at once.
        active_.store(false);
        throw;
    }
}

void KaTimer::stopHere_() {
    if (!active_.exchange(false))
        return;
    removeLoopTimer_();
}

void KaTimer::removeLoopTimer_() {
    // The exchange hands the id to one caller only, so it is not removed twice; -1 stands for no
    // loop timer.
    const int id = timerId_.exchange(-1);
    if (id == -1)
        return;
    const std::uint64_t applicationId = applicationId_.load();
    KaCoreApplication* own = KaCoreApplication::instance(false);
    if (own != nullptr && own->runtimeApplicationId() == applicationId)
        own->removeTimer(id);
    else
        KaCoreApplication::removeTimerOfApplication(applicationId, id);
}

void KaTimer::fire_() {
    // Stamped before the signal, so slots read the time of this fire. Nothing touches the timer
    // after timeout().
    lastFireNs_.store(steadyNowNs());
    timeout();
}

int KaTimer::loopIntervalUs_(std::int64_t intervalUs) {
    return static_cast<int>(std::clamp<std::int64_t>(intervalUs, 1, kMaxLoopIntervalUs));
}

void KaTimer::setInterval(int ms) {
    // Leaves a registered loop timer as it is; the new value is used at the next start.
    intervalUs_.store(millisecondsToUs(ms));
}

std::chrono::steady_clock::time_point KaTimer::lastFireTime() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(lastFireNs_.load())));
}

void KaTimer::singleShot(int ms, Callback callback) {
    // Has no parent and is not returned, so the finish guard in the slot is what disposes of it.
    // Deletion is deferred because the timer is still emitting its signal at that moment.
    auto* timer = new KaTimer(nullptr, ms);
    timer->setSingleShot(true);
    KaObject::connect(timer, &KaTimer::timeout, [timer, callback = std::move(callback)] {
        SingleShotFinish finish(timer);
        callback(); // an empty callback raises std::bad_function_call here
    });
    timer->start();
}
