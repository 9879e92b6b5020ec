#include "remote/RpcClientCore.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaEventLoop.h"
#include "core/types/KaDebugMessage.h"
#include "ipc/LoopPoller.h"
#include "ipc/RpcResponseQueues.h"
#include "remote/RpcDeadlines.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <optional>
#include <unistd.h>

namespace ka::ipc {

namespace {

constexpr const char* kCategory = "ka.core.remote.rpcclientcore";

// One millisecond, also when a signal interrupts the sleep.
void sleepOneMillisecond() {
    timespec left{0, 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// A pass over the process's deliveries; a failing delivery must not end the wait.
void pollDeliveries() {
    try {
        detail::LoopPoller::instance().tick_();
    } catch (const std::exception& error) {
        KA_LOG_ERROR(kCategory) << "Unhandled exception in fiber callback: " << error.what();
    } catch (...) {
        KA_LOG_ERROR(kCategory) << "Unhandled unknown exception in fiber callback";
    }
}

// How long a push that met a damaged request queue waits before it is tried again, and
// for how long at most when the call has no limit of its own (a call with one tries for
// all of it). The failed push woke the server, which makes the queue whole within a few
// milliseconds; the next try opens it again at once (RingQueue::reopenAtNextUse), so that
// a queue damaged again and again is still met whole between two acts on it.
constexpr int kDamagedPushPauseMs = 20;
constexpr std::int64_t kDamagedPushBudgetUs = 3'000'000;

// Orders the outcomes of every client of the process.
std::atomic<std::uint64_t> gOutcomeSequence{0};

} // namespace

RpcClientCore::RpcClientCore(const KaString& domain, const KaString& objectPath, const KaString& method,
                             const KaString& callerTag)
    : registry_(domain, objectPath), method_(method), callerTag_(callerTag),
      callerPid_(static_cast<std::uint32_t>(getpid())) {}

std::int64_t RpcClientCore::waitLimitUs(int timeoutMs) {
    if (timeoutMs <= 0)
        return 0;
    const std::int64_t us = static_cast<std::int64_t>(timeoutMs) * 1000;
    return us > kMaxWaitUs ? kMaxWaitUs : us;
}

void RpcClientCore::joinRoute_(const KaString& responseQueueName, const std::function<void()>& onRestart) {
    auto membership = RpcResponseRoute::join(registry_.domain(), registry_.object(), responseQueueName, onRestart);
    route_ = std::move(membership.route);
    routeToken_ = membership.token;
}

void RpcClientCore::leaveRoute_() {
    if (!route_)
        return;
    std::call_once(left_, [this] { route_->leave(routeToken_); });
}

void RpcClientCore::purgeDeadQueuesOnce_() {
    if (!purgeDone_.exchange(true, std::memory_order_relaxed))
        detail::RpcResponseQueues::purgeDeadOnce(registry_.domain());
}

bool RpcClientCore::invoke(const Push& push, int timeoutMs, const Withdraw& withdraw,
                           std::optional<std::uint64_t> requestDigest) {
    setLastError_(KaString());
    purgeDeadQueuesOnce_();
    std::int64_t limitUs = waitLimitUs(timeoutMs);
    const auto started = std::chrono::steady_clock::now();
    // The way to wait is fixed before anything is sent.
    KaCoreApplication* application = KaCoreApplication::instance(false);
    const bool park = application != nullptr && application->fiberPool().isInPoolFiber();
    auto state = std::make_shared<RpcCallState>();
    state->requestDigest = requestDigest;
    if (park)
        state->yieldId = KaCoreApplication::generateYieldId();
    const std::uint64_t id = route_->open(routeToken_, state);
    // Read once the call is filed: abandonCalls either ends it there or is seen here.
    if (abandoned_.load()) {
        route_->withdraw(id);
        setLastError_(kTimeoutText);
        return false;
    }
    RingQueuePush pushed = RingQueuePush::Refused;
    try {
        pushed = pushAcrossDamage_(push, id, limitUs);
    } catch (...) {
        route_->withdraw(id);
        throw;
    }
    if (pushed != RingQueuePush::Pushed) {
        route_->withdraw(id);
        setLastError_(pushed == RingQueuePush::Damaged ? kQueueDamagedText : kQueueFullText);
        noteOutcome_(false);
        return false;
    }
    // Tries of a push across a damaged queue count against the call's limit.
    if (limitUs > 0) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
        limitUs = std::max<std::int64_t>(1, limitUs - spent);
    }
    if (park)
        waitParked_(*state, id, limitUs);
    else
        waitPolling_(*state, limitUs);
    // Still waiting here, or ended unanswered by a deadline or the client's departure:
    // either way the caller gave up on it.
    const bool ended = route_->conclude(id);
    if (!ended || !state->answered) {
        bool takenBack = false;
        if (withdraw) {
            try {
                takenBack = withdraw(id);
            } catch (...) {
            }
        }
        setLastError_(ended ? state->error : KaString(kTimeoutText));
        noteOutcome_(false, std::nullopt, takenBack);
        return false;
    }
    noteOutcome_(true, state->answerer);
    if (state->ok)
        return state->value;
    setLastError_(state->error);
    return false;
}

// A request queue another process damaged is dropped at the push and made anew by its
// owner, whom the failed push woke, or by a root caller: the push is tried again while
// the call's limit allows, parked between tries, rather than failing a call that the next
// try would have sent.
RingQueuePush RpcClientCore::pushAcrossDamage_(const Push& push, std::uint64_t id, std::int64_t limitUs) {
    const std::int64_t budgetUs = limitUs > 0 ? limitUs : kDamagedPushBudgetUs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(budgetUs);
    const auto pause = std::chrono::milliseconds(kDamagedPushPauseMs);
    RingQueuePush pushed = push(id);
    while (pushed == RingQueuePush::Damaged && !abandoned_.load() &&
           std::chrono::steady_clock::now() + pause < deadline) {
        KaEventLoop::kasleep(kDamagedPushPauseMs);
        pushed = push(id);
    }
    return pushed;
}

void RpcClientCore::waitParked_(RpcCallState& state, std::uint64_t id, std::int64_t limitUs) {
    std::optional<RpcDeadlines::Key> deadline;
    if (limitUs > 0)
        deadline =
            RpcDeadlines::instance().arm(RpcDeadlines::Clock::now() + std::chrono::microseconds(limitUs), route_, id);
    while (state.waiting.load(std::memory_order_acquire)) {
        if (!KaFiberPool::yieldCurrent(state.yieldId, &state.waiting))
            break;
    }
    if (deadline)
        RpcDeadlines::instance().cancel(*deadline);
}

void RpcClientCore::waitPolling_(const RpcCallState& state, std::int64_t limitUs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(limitUs);
    for (;;) {
        pollDeliveries();
        if (!state.waiting.load(std::memory_order_acquire))
            return;
        if (limitUs > 0 && std::chrono::steady_clock::now() >= deadline)
            return;
        sleepOneMillisecond();
    }
}

void RpcClientCore::abandonCalls() {
    abandoned_.store(true);
    if (route_)
        route_->endCallsOf(routeToken_);
}

bool RpcClientCore::failNoServer() {
    return failUnsent(kNoServerText);
}

bool RpcClientCore::failUnsent(const KaString& reason) {
    purgeDeadQueuesOnce_();
    setLastError_(reason);
    noteOutcome_(false);
    return false;
}

void RpcClientCore::onLateAnswer(RpcResponseRoute::LateAnswer handler) {
    if (route_)
        route_->onLateAnswer(routeToken_, std::move(handler));
}

KaString RpcClientCore::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void RpcClientCore::setLastError_(const KaString& text) const {
    std::lock_guard lock(mutex_);
    lastError_ = text;
}

RpcClientCore::Outcome RpcClientCore::lastOutcome() const {
    std::lock_guard lock(mutex_);
    return lastOutcome_;
}

void RpcClientCore::noteOutcome_(bool answered, const std::optional<RpcAnswerStamp>& answerer, bool takenBack) {
    std::lock_guard lock(mutex_);
    lastOutcome_ = {gOutcomeSequence.fetch_add(1) + 1, answered, answerer, takenBack};
}

} // namespace ka::ipc
