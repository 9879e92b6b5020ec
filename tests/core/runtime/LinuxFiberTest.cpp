#include "core/runtime/linux_fiber.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kacore::linux_fiber::currentFiberRef;
using kacore::linux_fiber::Fiber;

namespace {

// Shared between a test and its fiber. The test must set back before the first switch, since the
// procedure switches to it straight after counting.
struct PingPong {
    void* back = nullptr;
    void* received = nullptr;
    int steps = 0;
};

void pingPongProcedure(void* parameter) {
    auto* state = static_cast<PingPong*>(parameter);
    state->received = parameter;
    for (;;) {
        ++state->steps;
        // The next switch to this fiber continues from here, so steps grows by exactly one per
        // switch. The loop also keeps the procedure from returning.
        SwitchToFiber(state->back);
    }
}

// Runs the body on a fresh thread, so the thread fibers a test makes stay its own.
template <typename Body>
void onFreshThread(Body body) {
    std::thread thread(body);
    // Joining before returning lets the bodies capture the test's locals by reference.
    thread.join();
}

} // namespace

TEST(LinuxFiberTest, NullTargetDoesNothing) {
    onFreshThread([] {
        runtime_test::LogCapture log;
        SwitchToFiber(nullptr);
        EXPECT_EQ(currentFiberRef(), nullptr); // not even converted
        // A null target is ignored silently: no conversion and no log line either.
        EXPECT_FALSE(log.contains("linux_fiber"));
    });
}

TEST(LinuxFiberTest, ConvertingTwiceMakesTwoRecordsAndTheSecondIsCurrent) {
    onFreshThread([] {
        void* first = ConvertThreadToFiber(nullptr);
        void* second = ConvertThreadToFiber(reinterpret_cast<void*>(0x1234)); // the argument is ignored
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_EQ(currentFiberRef(), second);
        for (void* record : {first, second}) {
            const auto* fiber = static_cast<const Fiber*>(record);
            EXPECT_TRUE(fiber->threadFiber);
            // A thread fiber reports the default size although it has no stack of its own, as the
            // null pointer below shows: it runs on the thread's stack.
            EXPECT_EQ(fiber->stackSize, 65536u);
            EXPECT_EQ(fiber->stack, nullptr);
            EXPECT_EQ(fiber->procedure, nullptr);
        }
        kacore::linux_fiber::releaseFiber(second); // a thread fiber is not the pool's to free
        EXPECT_EQ(currentFiberRef(), second);
        kacore::linux_fiber::releaseThreadFiber(first);
        kacore::linux_fiber::releaseThreadFiber(second);
        EXPECT_EQ(currentFiberRef(), nullptr);
    });
}

TEST(LinuxFiberTest, CreatedFiberRunsAtTheFirstSwitchAndResumesWhereItLeft) {
    onFreshThread([] {
        PingPong state;
        // A requested size of 0 selects the default of 65536 bytes.
        void* fiber = CreateFiber(0, &pingPongProcedure, &state);
        ASSERT_NE(fiber, nullptr);
        EXPECT_EQ(static_cast<Fiber*>(fiber)->stackSize, 65536u);
        EXPECT_FALSE(static_cast<Fiber*>(fiber)->threadFiber);
        EXPECT_EQ(currentFiberRef(), nullptr); // creating does not convert the thread
        EXPECT_EQ(state.steps, 0);

        // The thread has to become a fiber before the switch; otherwise the procedure would have
        // no record to return to.
        state.back = ConvertThreadToFiber(nullptr);
        ASSERT_NE(state.back, nullptr);
        SwitchToFiber(fiber);
        EXPECT_EQ(state.steps, 1);
        EXPECT_EQ(state.received, &state);
        EXPECT_EQ(currentFiberRef(), state.back);
        SwitchToFiber(fiber);
        EXPECT_EQ(state.steps, 2);

        kacore::linux_fiber::releaseFiber(fiber);
        kacore::linux_fiber::releaseThreadFiber(state.back);
    });
}

TEST(LinuxFiberTest, SwitchingToTheCurrentFiberReturnsAtOnce) {
    onFreshThread([] {
        void* thread = ConvertThreadToFiber(nullptr);
        ASSERT_NE(thread, nullptr);
        // Switching to oneself must not save and reload the context, only return.
        SwitchToFiber(thread);
        EXPECT_EQ(currentFiberRef(), thread);
        kacore::linux_fiber::releaseThreadFiber(thread);
    });
}

TEST(LinuxFiberTest, StackHasTheRequestedSizeAndAGuardPageBelowIt) {
    PingPong state;
    void* handle = CreateFiber(131072, &pingPongProcedure, &state);
    ASSERT_NE(handle, nullptr);
    auto* fiber = static_cast<Fiber*>(handle);
    EXPECT_EQ(fiber->stackSize, 131072u);
    // stack points at the lowest usable byte, so index 131071 is the last one and index -1 falls
    // in the guard page. Volatile keeps the compiler from dropping the writes.
    volatile std::uint8_t* stack = fiber->stack;
    stack[0] = 1; // both ends of the usable stack are writable
    stack[fiber->stackSize - 1] = 1;
    // In this style the child runs the test program anew instead of carrying on from a bare fork,
    // which is safer once other threads have existed.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH({ stack[-1] = 1; }, "");
    kacore::linux_fiber::releaseFiber(handle);
}

namespace {

// Deep enough recursion with frames well below a page, so the stack walks into
// the guard page rather than past it.
volatile int recursionLimit = 1 << 30; // far beyond any stack; read at run time

// Kept out of line, and the addition after the call prevents a tail call, so each level really
// uses stack. With at least 256 bytes a frame, a 65536-byte stack is used up within 256 levels.
__attribute__((noinline)) int recurseForever(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth >= recursionLimit)
        return frame[0];
    return recurseForever(depth + 1) + frame[0];
}

void overflowProcedure(void*) {
    recurseForever(0);
}

bool isBlocked(int signal) {
    sigset_t mask;
    // With a null new set this only reads the calling thread's mask; the first argument is then
    // ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

struct MaskProbe {
    void* back = nullptr;
    int blockedSeen = 0;
    int steps = 0;
};

void maskProbeProcedure(void* parameter) {
    auto* probe = static_cast<MaskProbe*>(parameter);
    for (;;) {
        ++probe->steps;
        // Adds one for each step that finds SIGURG blocked, so blockedSeen equal to steps means
        // that it was blocked every time.
        probe->blockedSeen += isBlocked(SIGURG) ? 1 : 0;
        SwitchToFiber(probe->back);
    }
}

// Globals, because a signal handler receives nothing but the signal number. The test sets them
// before installing the handler and clears them at the end.
MaskProbe* handlerProbe = nullptr;
void* handlerFiber = nullptr;

void switchingSignalHandler(int) {
    SwitchToFiber(handlerFiber); // the fiber switches straight back here
}

} // namespace

TEST(LinuxFiberTest, StackOverflowOnAFiberDiesOnTheGuardPage) {
    // The overflow kills the process it happens in, so it happens in a child and the parent reads
    // the cause from the wait status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The plain fault, not a sanitizer's report of it, is what is checked.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigaction(SIGSEGV, &plain, nullptr);
        sigaction(SIGBUS, &plain, nullptr);
        ConvertThreadToFiber(nullptr);
        void* fiber = CreateFiber(65536, &overflowProcedure, nullptr);
        if (fiber != nullptr)
            SwitchToFiber(fiber);
        // Reached if the fiber could not be created or came back; the parent then sees a normal
        // exit and fails.
        _exit(3); // not reached when the guard page works
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST(LinuxFiberTest, SignalMaskSetByTheThreadSurvivesSwitches) {
#if !KALYX_FIBER_FCONTEXT
    GTEST_SKIP() << "not in this build: swapcontext switches restore each fiber's own mask";
#endif
    onFreshThread([] {
        MaskProbe probe;
        void* fiber = CreateFiber(0, &maskProbeProcedure, &probe); // made before the mask changes
        ASSERT_NE(fiber, nullptr);
        probe.back = ConvertThreadToFiber(nullptr);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGURG);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        // Had the fiber kept the mask from its creation, when SIGURG was not blocked, blockedSeen
        // would stay 0 instead of reaching 10.
        for (int i = 0; i < 10; ++i)
            SwitchToFiber(fiber);
        EXPECT_EQ(probe.steps, 10);
        EXPECT_EQ(probe.blockedSeen, 10); // the fiber runs under the thread's mask
        EXPECT_TRUE(isBlocked(SIGURG));   // and switching back does not undo it
        pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
        // The eleventh step runs with SIGURG unblocked again, so the count must stay at 10.
        SwitchToFiber(fiber);
        EXPECT_EQ(probe.blockedSeen, 10);
        EXPECT_FALSE(isBlocked(SIGURG));
        kacore::linux_fiber::releaseFiber(fiber);
        kacore::linux_fiber::releaseThreadFiber(probe.back);
    });
}

TEST(LinuxFiberTest, FiberSwitchedToFromASignalHandlerComesBackIntoIt) {
    onFreshThread([] {
        MaskProbe probe;
        handlerProbe = &probe;
        handlerFiber = CreateFiber(0, &maskProbeProcedure, &probe);
        ASSERT_NE(handlerFiber, nullptr);
        // A switch made inside the handler saves the handler's context in this record, which is
        // why switching to probe.back resumes within the handler and not in the code it
        // interrupted.
        probe.back = ConvertThreadToFiber(nullptr);
        struct sigaction action {};
        struct sigaction previous {};
        action.sa_handler = &switchingSignalHandler;
        sigemptyset(&action.sa_mask);
        // Serves as a marker: SIGURG is blocked only while the handler runs, so a fiber that sees
        // it blocked is running under the handler's mask.
        sigaddset(&action.sa_mask, SIGURG); // held blocked while the handler runs
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
        // SIGUSR1 is itself blocked during its handler. If returning did not restore the mask, the
        // second signal would stay pending and steps would stop at 1.
        for (int i = 0; i < 3; ++i)
            pthread_kill(pthread_self(), SIGUSR1);
        // The old handler is put back before the fiber is released, so a later SIGUSR1 cannot
        // switch to a freed fiber.
        sigaction(SIGUSR1, &previous, nullptr);
        EXPECT_EQ(probe.steps, 3);
        EXPECT_EQ(probe.blockedSeen, 3);  // the fiber ran inside the handler, under its mask
        EXPECT_FALSE(isBlocked(SIGUSR1)); // returning from the handler restored the mask
        EXPECT_FALSE(isBlocked(SIGURG));
        EXPECT_EQ(currentFiberRef(), probe.back);
        kacore::linux_fiber::releaseFiber(handlerFiber);
        kacore::linux_fiber::releaseThreadFiber(probe.back);
        handlerProbe = nullptr;
        handlerFiber = nullptr;
    });
}
