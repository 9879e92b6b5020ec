#pragma once

#include "core/runtime/KaFiberPoolObserver.h"
#include "core/runtime/KaRuntimeActiveScope.h"
#include "core/runtime/KaRuntimeIterationSnapshot.h"
#include "core/runtime/KaRuntimeTimingRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Times a loop's work as nested scopes by kind and lane, follows the fiber
// dispatches of the loop's pool and keeps a ring of timing records and the latest
// runtime snapshot. Sessions are held by shared pointers (make them with
// std::make_shared) and attached with KaCoreApplication::attachProfilerSession.
//
// Flags: enabled (set by attaching, cleared by detaching: binds to threads), recording (closed scopes
// and fiber resumes are written to the ring) and auto-runtime (the runtime opens
// its automatic spans around posted tasks and timer callbacks in this session).
// The scope stack and published scope belong to the thread that runs the loop.
class KaRuntimeProfilerSession : public KaFiberPoolObserver,
                                 public std::enable_shared_from_this<KaRuntimeProfilerSession> {
public:
    // The scope published as running now (id 0, kind None, lane 2, "" when idle).
    struct CurrentScope {
        std::uint64_t id = 0;
        std::int64_t startNs = 0;
        KaRuntimeTimingKind kind = KaRuntimeTimingKind::None;
        KaFiberLane lane = KaFiberLane::Normal;
        const char* label = "";
    };

    // ringSize slots hold at most ringSize - 1 records (one slot always stays free).
    explicit KaRuntimeProfilerSession(std::size_t ringSize = 1024, bool recording = true, bool autoRuntime = true);
    ~KaRuntimeProfilerSession() override;

    KaRuntimeProfilerSession(const KaRuntimeProfilerSession&) = delete;
    KaRuntimeProfilerSession& operator=(const KaRuntimeProfilerSession&) = delete;

    bool isEnabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    bool isRecording() const { return recording_.load(); }
    void setRecording(bool recording) { recording_.store(recording); }
    bool isAutoRuntime() const { return autoRuntime_.load(); }
    void setAutoRuntime(bool autoRuntime) { autoRuntime_.store(autoRuntime); }

    // Binds this session to the calling thread when it is enabled.
    void bindToCurrentThread();
    bool isThreadBound() const;
    std::thread::id boundThread() const;
    std::uint64_t threadHash() const;

    void beginScope(KaRuntimeTimingKind kind, const char* label, KaFiberLane lane, bool record);
    // Closes the innermost scope (writing its record when asked); nothing when none is open.
    void endScope();
    std::size_t activeScopeCount() const { return scopes_.size(); }
    CurrentScope currentScope() const { return published_; }

    void onFiberDispatchEnter(KaFiberLane lane, bool resumed) override;
    void onFiberDispatchExit(KaFiberLane lane, bool resumed, std::int64_t durationUs) override;

    // Takes every record out of the ring, oldest first.
    std::vector<KaRuntimeTimingRecord> takeRecords();
    std::uint64_t droppedRecords() const { return dropped_.load(); }

    void storeSnapshot(const KaRuntimeIterationSnapshot& snapshot);
    KaRuntimeIterationSnapshot latestSnapshot() const;

    // The calling thread's bound sessions (expired ones skipped) and the one bound last.
    static std::vector<std::shared_ptr<KaRuntimeProfilerSession>> currentThreadSessions();
    static std::shared_ptr<KaRuntimeProfilerSession> currentThreadSession();

private:
    struct ThreadEntry_ {
        KaRuntimeProfilerSession* session = nullptr;
        std::weak_ptr<KaRuntimeProfilerSession> weak;
    };
    struct ThreadSessions_ {
        std::vector<ThreadEntry_> list;
        ThreadEntry_ current;
    };

    static ThreadSessions_& threadSessions_();
    static std::int64_t nowNs_();
    void publishCurrentActiveScope_();
    void writeRecord_(const KaRuntimeTimingRecord& record);

    std::atomic<bool> autoRuntime_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> recording_;
    std::vector<KaRuntimeTimingRecord> ring_;
    std::uint64_t writeIndex_ = 0;
    std::uint64_t readIndex_ = 0;
    std::mutex ringMutex_;
    std::atomic<std::uint64_t> dropped_{0};
    mutable std::mutex snapshotMutex_;
    KaRuntimeIterationSnapshot snapshot_;
    std::uint64_t snapshotReserved_ = 0;
    std::atomic<std::uint64_t> idCounter_{1};
    mutable std::mutex bindMutex_;
    std::uint64_t threadHash_ = 0;
    bool threadBound_ = false;
    std::thread::id thread_;
    std::vector<KaRuntimeActiveScope> scopes_;
    CurrentScope published_;
    std::uint64_t dispatchId_ = 0;
    std::int64_t dispatchStartNs_ = 0;
    KaFiberLane dispatchLane_ = KaFiberLane::Normal;
    std::atomic<bool> resumedDispatch_{false};
    std::atomic<bool> inDispatch_{false};
};
