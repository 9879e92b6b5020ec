#pragma once

#include "core/object/KaObject.h"

#include <atomic>
#include <functional>
#include <memory>

// Lets work on a loop's fiber wait without blocking the thread and without nesting
// loop turns: exec() parks the calling fiber until quit(), exit() or the loop's
// destruction wakes it again (on lane 0). Other work of the thread's loop runs meanwhile.
//
//   KaEventLoop loop;
//   request->onFinished([&loop] { loop.quit(); });
//   loop.exec();                // returns after quit(), from any thread
//
// Outside a pool fiber (on a thread's own stack) exec() cannot park and returns at once.
class KaEventLoop : public KaObject {
    KA_CLASS(KaEventLoop, KaObject)

public:
    explicit KaEventLoop(KaObject* parent = nullptr);
    // Wakes a parked exec() (once, on lane 0); exec() then returns without touching
    // the destroyed loop.
    ~KaEventLoop() override;

    // Parks the calling pool fiber until the loop is quit; with timeoutMs > 0 the loop
    // also quits itself after that long. Returns the exit code; returns at once when
    // the loop already runs or when the caller is not a pool fiber.
    int exec(int timeoutMs = 0);
    // Wakes exec() when the loop runs; nothing otherwise. Any thread.
    void quit();
    // Stores the exit code that exec() returns, then quits. Any thread.
    void exit(int code);

    bool isRunning() const;
    int exitCode() const;
    // The id exec() parks under (0 before the first exec).
    int yieldId() const;

    // Waits ms milliseconds: a pool fiber parks (its loop runs on; 0 or less parks until
    // the next timer pass) and resumes on lane 0; any other caller sleeps the thread
    // (0 or less returns at once).
    static void kasleep(int ms);

    // Runs work now and then every intervalMs milliseconds as lane-3 work on the calling
    // thread's loop (through a zero-delay single shot when the thread has no loop), until
    // the returned flag is set to false. Dropping the flag does not stop the work. An
    // exception from work is logged by the loop and ends the repetition.
    static std::shared_ptr<std::atomic<bool>> installSlowRuntime(int intervalMs, std::function<void()> work);

private:
    struct State_;
    static void quitState_(State_& state);

    // Shared with a parked exec(), which outlives a loop destroyed while it waits.
    std::shared_ptr<State_> state_;
};
