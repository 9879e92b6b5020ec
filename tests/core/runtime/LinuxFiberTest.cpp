#include "core/runtime/linux_fiber.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using kacore::linux_fiber::currentFiberRef;
using kacore::linux_fiber::Fiber;

namespace {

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
        SwitchToFiber(state->back);
    }
}

// Runs the body on a fresh thread, so the thread fibers a test makes stay its own.
template <typename Body>
void onFreshThread(Body body) {
    std::thread thread(body);
    thread.join();
}

} // namespace

TEST(LinuxFiberTest, NullTargetDoesNothing) {
    onFreshThread([] {
        runtime_test::LogCapture log;
        SwitchToFiber(nullptr);
        EXPECT_EQ(currentFiberRef(), nullptr); // not even converted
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
        void* fiber = CreateFiber(0, &pingPongProcedure, &state);
        ASSERT_NE(fiber, nullptr);
        EXPECT_EQ(static_cast<Fiber*>(fiber)->stackSize, 65536u);
        EXPECT_FALSE(static_cast<Fiber*>(fiber)->threadFiber);
        EXPECT_EQ(currentFiberRef(), nullptr); // creating does not convert the thread
        EXPECT_EQ(state.steps, 0);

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
    volatile std::uint8_t* stack = fiber->stack;
    stack[0] = 1; // both ends of the usable stack are writable
    stack[fiber->stackSize - 1] = 1;
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH({ stack[-1] = 1; }, "");
    kacore::linux_fiber::releaseFiber(handle);
}
