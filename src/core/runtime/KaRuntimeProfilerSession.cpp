/*
 * Measures how long labelled scopes really run on a thread that dispatches fibers. Entering a
 * dispatch starts the clock of the innermost scope and leaving stops it; endScope turns the sum
 * into a record in a ring that takeRecords empties. Binding also lists the session in a
 * thread-local list, from which the static lookups answer. The ring, the binding and the snapshot
 * each have a mutex, but the scope stack has none, so the scope and dispatch calls of one session
 * must not overlap.
 */
#include "core/runtime/KaRuntimeProfilerSession.h"

#include <algorithm>
#include <chrono>
#include <functional>

// At least one slot, so that the ring indexes always point at an element.
KaRuntimeProfilerSession::KaRuntimeProfilerSession(std::size_t ringSize, bool recording, bool autoRuntime)
    : autoRuntime_(autoRuntime), recording_(recording), ring_(std::max<std::size_t>(ringSize, 1)) {}

KaRuntimeProfilerSession::~KaRuntimeProfilerSession() {
    enabled_.store(false);
    ThreadSessions_& sessions = threadSessions_();
    const bool wasCurrent = sessions.current.session == this;
    auto& list = sessions.list;
    // Cleans the list of the thread running the destructor. Entries on other threads stay behind,
    // but their weak references no longer lock, so lookups there pass over them. Disabled sessions
    // leave this list in the same sweep.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](const ThreadEntry_& entry) {
                                  if (entry.session == this || entry.session == nullptr)
                                      return true;
                                  auto locked = entry.weak.lock();
                                  return !locked || !locked->isEnabled();
                              }),
               list.end());
    if (wasCurrent)
        sessions.current = list.empty() ? ThreadEntry_{} : list.back();
}

KaRuntimeProfilerSession::ThreadSessions_& KaRuntimeProfilerSession::threadSessions_() {
    static thread_local ThreadSessions_ sessions;
    return sessions;
}

std::int64_t KaRuntimeProfilerSession::nowNs_() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs at every scope begin and dispatch entry, so a repeat must be harmless: it adds no second
// list entry and just makes this session the thread's current one.
void KaRuntimeProfilerSession::bindToCurrentThread() {
    if (!enabled_.load())
        return;
    // Only sessions held by shared pointers are listed on threads: the lists hold
    // weak references, so a session that dies elsewhere never dangles there.
    std::weak_ptr<KaRuntimeProfilerSession> self = weak_from_this();
    if (!self.expired()) {
        ThreadSessions_& sessions = threadSessions_();
        const bool listed = std::any_of(sessions.list.begin(), sessions.list.end(),
                                        [this](const ThreadEntry_& entry) { return entry.session == this; });
        if (!listed)
            sessions.list.push_back(ThreadEntry_{this, self});
        sessions.current = ThreadEntry_{this, self};
    }
    std::lock_guard<std::mutex> lock(bindMutex_);
    // The first thread to bind stays the bound one. A later thread gets the session in its list,
    // yet records keep carrying the first thread's hash.
    if (!threadBound_) {
        thread_ = std::this_thread::get_id();
        threadHash_ = std::hash<std::thread::id>{}(thread_);
        threadBound_ = true;
    }
}

bool KaRuntimeProfilerSession::isThreadBound() const {
    std::lock_guard<std::mutex> lock(bindMutex_);
    return threadBound_;
}

std::thread::id KaRuntimeProfilerSession::boundThread() const {
    std::lock_guard<std::mutex> lock(bindMutex_);
    return thread_;
}

std::uint64_t KaRuntimeProfilerSession::threadHash() const {
    std::lock_guard<std::mutex> lock(bindMutex_);
    return threadHash_;
}

void KaRuntimeProfilerSession::beginScope(KaRuntimeTimingKind kind, const char* label, KaFiberLane lane, bool record) {
    bindToCurrentThread();
    KaRuntimeActiveScope scope;
    scope.kind = kind;
    scope.label = label != nullptr ? label : "";
    scope.lane = lane;
    scope.record = record;
    scope.id = idCounter_.fetch_add(1);
    scope.accumulatedNs = 0;
    // A startedNs of 0 marks a paused scope: one begun outside a dispatch gathers no time until
    // the next onFiberDispatchEnter starts it.
    scope.startedNs = inDispatch_.load() ? nowNs_() : 0;
    scopes_.push_back(scope);
    publishCurrentActiveScope_();
}

// Closes the innermost scope, so begins and ends must nest; a call with no open scope does
// nothing.
void KaRuntimeProfilerSession::endScope() {
    if (scopes_.empty())
        return;
    const std::int64_t now = nowNs_();
    const KaRuntimeActiveScope scope = scopes_.back();
    scopes_.pop_back();
    publishCurrentActiveScope_();
    if (scope.record && recording_.load()) {
        // Both parts are added in nanoseconds and divided once: 1500 ns from earlier intervals and
        // 2700 ns running give 4 us, where rounding each first would give 3. A paused scope adds
        // only what it had gathered.
        const std::int64_t runningNs = scope.startedNs != 0 ? now - scope.startedNs : 0;
        writeRecord_(KaRuntimeTimingRecord{scope.kind, scope.label, (scope.accumulatedNs + runningNs) / 1000,
                                           threadHash(), scope.lane});
    }
}

void KaRuntimeProfilerSession::onFiberDispatchEnter(KaFiberLane lane, bool resumed) {
    bindToCurrentThread();
    inDispatch_.store(true);
    const std::int64_t now = nowNs_();
    // A scope whose clock already runs keeps its start, so time counted since then is not lost.
    if (!scopes_.empty() && scopes_.back().startedNs == 0)
        scopes_.back().startedNs = now;
    if (resumed) {
        resumedDispatch_.store(true);
        dispatchLane_ = lane;
        dispatchStartNs_ = now;
        dispatchId_ = idCounter_.fetch_add(1);
    } else {
        resumedDispatch_.store(false);
        dispatchStartNs_ = 0;
        dispatchId_ = 0;
    }
    publishCurrentActiveScope_();
}

void KaRuntimeProfilerSession::onFiberDispatchExit(KaFiberLane lane, bool resumed, std::int64_t durationUs) {
    if (!scopes_.empty() && scopes_.back().startedNs != 0) {
        KaRuntimeActiveScope& scope = scopes_.back();
        // Banks the interval so that parked time is left out. A scope begun at 100 us, paused here
        // at 400, resumed at 900 and ended at 1000 records 300 + 100 = 400 us.
        scope.accumulatedNs += nowNs_() - scope.startedNs;
        scope.startedNs = 0;
    }
    inDispatch_.store(false);
    publishCurrentActiveScope_();
    // A first dispatch writes no resume record, and neither does a negative duration.
    if (durationUs >= 0 && resumed && recording_.load())
        writeRecord_(
            KaRuntimeTimingRecord{KaRuntimeTimingKind::FiberResume, "fiber_resume", durationUs, threadHash(), lane});
    resumedDispatch_.store(false);
    dispatchStartNs_ = 0;
    dispatchId_ = 0;
}

// Must follow each change to the scope stack or the dispatch state, or published_ would go on
// naming a scope that has ended or paused. With nothing running it is reset to an empty value.
void KaRuntimeProfilerSession::publishCurrentActiveScope_() {
    if (inDispatch_.load() && !scopes_.empty() && scopes_.back().startedNs != 0) {
        const KaRuntimeActiveScope& scope = scopes_.back();
        published_ = CurrentScope{scope.id, scope.startedNs, scope.kind, scope.lane, scope.label};
    } else {
        published_ = CurrentScope{};
    }
}

void KaRuntimeProfilerSession::writeRecord_(const KaRuntimeTimingRecord& record) {
    std::lock_guard<std::mutex> lock(ringMutex_);
    std::uint64_t next = writeIndex_ + 1;
    if (next >= ring_.size())
        next = 0;
    // Equal indexes mean an empty ring, so one slot always stays unused: 4 slots hold 3 records.
    // With the write index at 3 and the read index at 0, next wraps to 0 and the new record is
    // dropped and counted, while the older ones stay.
    if (next == readIndex_) {
        dropped_.fetch_add(1);
        return;
    }
    ring_[writeIndex_] = record;
    writeIndex_ = next;
}

std::vector<KaRuntimeTimingRecord> KaRuntimeProfilerSession::takeRecords() {
    std::lock_guard<std::mutex> lock(ringMutex_);
    std::vector<KaRuntimeTimingRecord> records;
    // Hands records out oldest first and ends with equal indexes, the empty state; writers wait on
    // the mutex meanwhile.
    while (readIndex_ != writeIndex_) {
        records.push_back(ring_[readIndex_]);
        readIndex_ = readIndex_ + 1 >= ring_.size() ? 0 : readIndex_ + 1;
    }
    return records;
}

void KaRuntimeProfilerSession::storeSnapshot(const KaRuntimeIterationSnapshot& snapshot) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = snapshot;
    snapshotReserved_ = 0;
}

KaRuntimeIterationSnapshot KaRuntimeProfilerSession::latestSnapshot() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_;
}

std::vector<std::shared_ptr<KaRuntimeProfilerSession>> KaRuntimeProfilerSession::currentThreadSessions() {
    std::vector<std::shared_ptr<KaRuntimeProfilerSession>> result;
    // Sessions that have died are skipped but stay listed, and a disabled one is still returned
    // while something owns it.
    for (const ThreadEntry_& entry : threadSessions_().list) {
        if (auto locked = entry.weak.lock())
            result.push_back(std::move(locked));
    }
    return result;
}

std::shared_ptr<KaRuntimeProfilerSession> KaRuntimeProfilerSession::currentThreadSession() {
    // Null when no session was made current on this thread or when that one has since died.
    return threadSessions_().current.weak.lock();
}
