#pragma once

#include "core/object/KaObject.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Emits timeout() on the thread it belongs to, every interval or once. It is the object
// face of a loop timer: start() registers one with the owning thread's loop (on lane 2),
// stop() removes it. Calls from other threads are posted to the owning thread and take
// effect there later.
//
//   auto* timer = new KaTimer(parent, 250);
//   KaObject::connect(timer, &KaTimer::timeout, parent, [parent] { parent->refresh(); });
//   timer->start();
//
//   KaTimer::singleShot(0, [] { ... });  // runs once on the calling thread's loop
class KaTimer : public KaObject {
    KA_CLASS(KaTimer, KaObject)

public:
    using Callback = std::function<void()>;

    static constexpr int kDefaultIntervalMs = 1000;
    // The longest interval a loop timer accepts, about 35.8 minutes.
    static constexpr std::int64_t kMaxLoopIntervalUs = 2147483647;

    explicit KaTimer(KaObject* parent = nullptr, int intervalMs = kDefaultIntervalMs);
    ~KaTimer() override;

    // Starts an inactive timer with its stored interval; an active one keeps its phase.
    void start();
    // As start(), after setting the interval to ms (at least 1 microsecond) when the
    // timer is inactive; an active timer keeps both interval and phase.
    void start(int ms);
    void stop();

    // The signal, emitted on the owning thread each time the timer fires.
    void timeout() { KA_EMIT(KaTimer, timeout); }

    // Runs callback once after ms milliseconds on the calling thread's loop (on the shared
    // fallback thread when the calling thread has none); no handle, no cancelling.
    static void singleShot(int ms, Callback callback);

    // Take effect at the next start.
    void setInterval(int ms);
    void setSingleShot(bool singleShot) { singleShot_.store(singleShot); }

    std::int64_t intervalUs() const { return intervalUs_.load(); }
    bool isActive() const { return active_.load(); }
    bool isSingleShot() const { return singleShot_.load(); }
    // The loop timer's id while active, else -1.
    int timerId() const { return timerId_.load(); }
    // When the timer was started or last fired.
    std::chrono::steady_clock::time_point lastFireTime() const;

private:
    // Posts the operation to the owning thread when that is another live thread; false
    // when it has to run here.
    bool postToOwner_(void (*operation)(KaTimer*, int), int argument);
    void startHere_();
    void stopHere_();
    void removeLoopTimer_();
    void fire_();
    static int loopIntervalUs_(std::int64_t intervalUs);

    // Closed by the destructor before anything of the timer goes: an operation posted to the
    // owner runs under its lock, so it never meets a timer being destroyed on another thread.
    struct OwnerGate {
        std::mutex mutex;
        bool open = true;
    };

    std::shared_ptr<OwnerGate> ownerGate_ = std::make_shared<OwnerGate>();
    std::atomic<std::int64_t> intervalUs_;
    std::atomic<bool> active_{false};
    std::atomic<int> timerId_{-1};
    std::atomic<bool> singleShot_{false};
    std::atomic<std::int64_t> lastFireNs_{0};
    // The loop the timer was registered with: its loop timer is removed there, whichever
    // thread stops or destroys the timer.
    std::atomic<std::uint64_t> applicationId_{0};
};
