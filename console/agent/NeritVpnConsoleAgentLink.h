#pragma once

// The console's worker for the IPC layer's slow work: looking at the domain's tables for
// the agent, building and releasing the agent's proxy, binding and unbinding its signals.
// Each of these opens or closes shared objects and waits on locks inside objects that
// another account may hold, so none of it runs on the GUI thread, which only hears the
// outcomes. Jobs run one at a time, in the order they were posted, on a thread of its
// own (no loop: the process's deliveries stay on the GUI thread's loop, where they were).

#include "core/types/KaString.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class KaCoreApplication;

class NeritVpnConsoleAgentLink {
public:
    using Job = std::function<void()>;

    // How long the owner's end waits for the jobs still queued (releases, mostly) before it
    // leaves the thread to finish them on its own.
    static constexpr std::chrono::milliseconds kStopWait{500};

    // Starts the thread; outcomes go to the loop given (the GUI thread's).
    explicit NeritVpnConsoleAgentLink(KaCoreApplication* guiLoop);
    // stop(kStopWait).
    ~NeritVpnConsoleAgentLink();
    NeritVpnConsoleAgentLink(const NeritVpnConsoleAgentLink&) = delete;
    NeritVpnConsoleAgentLink& operator=(const NeritVpnConsoleAgentLink&) = delete;

    // Runs the job on the thread after those posted before it; false (the job is dropped
    // unrun) once the thread has ended.
    bool post(Job job);
    // Posts the task to the GUI loop, never refused by a flooded pool; nothing once the
    // link has stopped (the loop may be gone by then).
    void toGui(std::function<void()> task);
    // Runs the jobs still queued, waiting for them at most wait; what is left then the
    // thread finishes on its own while the process goes on (or ends). Nothing reaches the
    // GUI loop afterwards. Once only.
    void stop(std::chrono::milliseconds wait);

    // Posts to the thread while it runs, also once the link's owner has gone; false (the
    // job is dropped unrun) once the thread has ended.
    using Poster = std::function<bool(Job)>;
    Poster poster() const;
    // Posts to the GUI loop as toGui does, also from a job that outlives the link's owner.
    using GuiPoster = std::function<void(std::function<void()>)>;
    GuiPoster guiPoster() const;

    // The process's deliveries and its tables' heartbeats run on the loop of the thread
    // that first needs them, and a thread without a loop (this link's) gets none: this
    // binds both to the calling thread's loop (the GUI thread's) before the link subscribes
    // anything. Opens no shared object of the domain; the returned keeper holds the
    // deliveries' wake-up there until it goes.
    static std::shared_ptr<void> anchorIpcHere(const KaString& domain);

private:
    // What the thread and the owner share; the thread keeps it alive when it outlives the
    // owner.
    struct Core {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<Job> jobs;
        bool stopping = false;
        bool finished = false;
        KaCoreApplication* guiLoop = nullptr;
    };
    static void run(const std::shared_ptr<Core>& core);
    static bool postTo(Core& core, Job job);
    static void toGuiOf(Core& core, std::function<void()> task);

    std::shared_ptr<Core> core_;
    bool stopped_ = false;
};

// A shared pointer to a new T, made here, whose last owner, on whatever thread, has it
// deleted on the link's thread (its destructor closes shared objects); deleted where it
// is let go only when that thread has ended.
template <typename T, typename... Args>
std::shared_ptr<T> neritVpnConsoleMakeLinked(const NeritVpnConsoleAgentLink::Poster& poster, Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [poster](T* object) {
        if (!poster || !poster([object] { delete object; }))
            delete object;
    });
}
