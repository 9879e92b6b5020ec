#include "core/runtime/KaEventLoop.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaTimer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>

// running is read under the fiber pool's lock just before exec() parks, so that a
// quit from another thread in between is never lost; the mutex keeps a quit and a
// new exec() from mixing up their yield ids.
struct KaEventLoop::State_ {
    std::mutex mutex;
    std::atomic<bool> running{false};
    int yieldId = 0;
    int exitCode = 0;
};

namespace {

// Loop-timer interval of a sleep: 64-bit milliseconds times 1000, 0 for 0 or less,
// at most the loop timer's range.
int sleepIntervalUs(int ms) {
    return static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(ms) * 1000, 0, 2147483647));
}

void sleepThread(int ms) {
    if (ms <= 0)
        return;
    timespec remaining{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

} // namespace

KaEventLoop::KaEventLoop(KaObject* parent) : KaObject(parent), state_(std::make_shared<State_>()) {}

KaEventLoop::~KaEventLoop() {
    quitState_(*state_);
}

int KaEventLoop::exec(int timeoutMs) {
    const std::shared_ptr<State_> state = state_;
    int yieldId = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->running.load())
            return state->exitCode;
        state->exitCode = 0;
        state->yieldId = KaCoreApplication::generateYieldId();
        yieldId = state->yieldId;
        state->running.store(true);
    }
    KaCoreApplication* application = KaCoreApplication::instance(true);
    if (!application->fiberPool().isInPoolFiber())
        return 0; // cannot wait here; the loop stays running until quit
    int limitTimer = -1;
    if (timeoutMs > 0)
        limitTimer = application->addTimer([state] { quitState_(*state); }, std::max(1, sleepIntervalUs(timeoutMs)),
                                           true, KaFiberLane::Urgent);
    KaFiberPool::yieldCurrent(yieldId, &state->running);
    if (limitTimer >= 0)
        application->removeTimer(limitTimer);
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->exitCode;
}

void KaEventLoop::quit() {
    quitState_(*state_);
}

void KaEventLoop::exit(int code) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->exitCode = code;
    }
    quitState_(*state_);
}

void KaEventLoop::quitState_(State_& state) {
    int yieldId = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.running.exchange(false))
            return;
        yieldId = state.yieldId;
    }
    KaCoreApplication::routeYieldWakeAcrossInstances_(yieldId, KaFiberLane::Urgent);
}

bool KaEventLoop::isRunning() const {
    return state_->running.load();
}

int KaEventLoop::exitCode() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->exitCode;
}

int KaEventLoop::yieldId() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->yieldId;
}

void KaEventLoop::kasleep(int ms) {
    KaCoreApplication* application = KaCoreApplication::instance(false);
    if (application == nullptr || !application->fiberPool().isInPoolFiber()) {
        sleepThread(ms);
        return;
    }
    const int yieldId = KaCoreApplication::generateYieldId();
    // The wake runs as a lane-0 task of this loop, which cannot happen before this
    // fiber has parked: the loop's thread is running it.
    application->addTimer(
        [yieldId] { KaCoreApplication::routeYieldWakeAcrossInstances_(yieldId, KaFiberLane::Urgent); },
        sleepIntervalUs(ms), true, KaFiberLane::Urgent);
    KaFiberPool::yieldCurrent(yieldId);
}

std::shared_ptr<std::atomic<bool>> KaEventLoop::installSlowRuntime(int intervalMs, std::function<void()> work) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::function<void()> task = [work = std::move(work), intervalMs, alive] {
        while (alive->load()) {
            work(); // an exception ends the repetition; the pool logs it
            kasleep(intervalMs);
        }
    };
    if (KaCoreApplication* application = KaCoreApplication::instance(false))
        application->postEventOnLane(std::move(task), KaFiberLane::Slow);
    else
        KaTimer::singleShot(0, std::move(task));
    return alive;
}
