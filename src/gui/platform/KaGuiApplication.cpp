/*
 * Drives the GUI thread's loop and owns the platform integration that the loop pumps. Each turn of
 * exec takes native events, runs posted work for a bounded slice, flushes the widgets' damage and
 * pumps again; it then sleeps only if neither the work nor the integration has something pending.
 * Without an integration the pump does nothing, so one has to be set before exec for native input
 * to arrive. An atomic pointer to the last constructed application answers instance().
 */
#include "gui/platform/KaGuiApplication.h"

#include "gui/platform/KaPlatformIntegration.h"
#include "gui/platform/KaWidgetPlatformAdapter.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

std::atomic<KaGuiApplication*> guiInstance{nullptr};

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

KaGuiApplication::KaGuiApplication() {
    guiInstance.store(this);
    setRuntimeKind_("gui");
}

KaGuiApplication::~KaGuiApplication() {
    // The integration is shut down while this object and its base are still whole, since
    // initialize handed it a pointer to the application.
    if (platformIntegration_ != nullptr) {
        platformIntegration_->shutdown();
        delete platformIntegration_;
        platformIntegration_ = nullptr;
    }
    KaGuiApplication* self = this;
    // The exchange clears the pointer only while it still names this object, so destroying an
    // older application leaves a newer one registered.
    guiInstance.compare_exchange_strong(self, nullptr);
}

KaGuiApplication* KaGuiApplication::instance() {
    return guiInstance.load();
}

void KaGuiApplication::setPlatformIntegration(KaPlatformIntegration* integration) {
    // Passing the installed integration again must not delete it; it is merely initialized once
    // more.
    if (platformIntegration_ != integration) {
        delete platformIntegration_;
        platformIntegration_ = integration;
    }
    if (platformIntegration_ == nullptr)
        throw std::runtime_error("No platform integration available");
    platformIntegration_->initialize(this);
}

// ---- The loop ----------------------------------------------------------------------

int KaGuiApplication::exec(int limitUs) {
    profilerSessionsForCurrentThread_();
    const std::int64_t startNs = steadyNowNs();
    std::int64_t previousEndNs = startNs;
    while (isRunning()) {
        setCurrentBusyUs_(0);
        const std::int64_t turnStartNs = steadyNowNs();
        pumpPlatform_();
        int hint = runPostedWork_();
        KaWidgetPlatformAdapter::flushDamage();
        // Takes events that arrived during the work and the flush before the turn decides whether
        // to sleep.
        pumpPlatform_();
        const std::int64_t busyUs = (steadyNowNs() - turnStartNs) / 1000;
        setCurrentBusyUs_(busyUs);
        // Events Xlib has already read leave nothing on the connection to wake us.
        if (hint != 0 && platformIntegration_ != nullptr && platformIntegration_->hasQueuedEvents())
            hint = 0;
        // Work or events of this turn may have stopped the loop; sleeping then would delay the
        // exit.
        if (isRunning() && hint != 0)
            waitForWork_(boundedWaitUs_(hint, limitUs, startNs));
        recordIteration_(busyUs, previousEndNs);
        if (limitUs > 0 && (previousEndNs - startNs) / 1000 >= limitUs)
            break;
    }
    return exitCode();
}

void KaGuiApplication::pumpPlatform_() {
    if (platformIntegration_ == nullptr)
        return;
    ProfilerSessionList sessions = autoRuntimeProfilerSessionsSnapshot_();
    if (sessions.empty()) {
        platformIntegration_->processPlatformEvents();
        return;
    }
    bindTelemetrySessionsToCurrentThread_();
    bindProfilerSessionsToCurrentThread_(sessions);
    MultiRuntimeScopedSpan_ span(sessions, KaRuntimeTimingKind::PlatformPump, "platform_pump", KaFiberLane::Urgent,
                                 true);
    platformIntegration_->processPlatformEvents();
}

int KaGuiApplication::runPostedWork_() {
    // 10000 us become 10,000,000 ns. The clock is read only after a call of processEvent, so one
    // long call can overrun the slice, and at least one call is made per turn.
    const std::int64_t sliceEndNs = steadyNowNs() + kPostedWorkSliceUs * 1000;
    for (;;) {
        const int hint = processEvent(false);
        if (hint != 0)
            return hint;
        if (!isRunning() || steadyNowNs() >= sliceEndNs)
            return 0;
    }
}

int KaGuiApplication::boundedWaitUs_(int hintUs, int limitUs, std::int64_t startNs) const {
    // With a run limit an idle loop must still wake to notice that the limit passed.
    if (limitUs <= 0)
        return hintUs;
    // With a limit of 50000 us and 30000 us gone, 20000 remain: a hint of -1 or 45000 becomes
    // 20000, while 5000 stays. Past the limit the result is 0.
    const std::int64_t remainingUs = std::max<std::int64_t>(0, limitUs - (steadyNowNs() - startNs) / 1000);
    if (hintUs < 0 || hintUs > remainingUs)
        return static_cast<int>(remainingUs);
    return hintUs;
}
