#include "core/runtime/KaIoDispatcher.h"
#include "core/runtime/KaCoreApplication.h"

#include "RuntimeTestSupport.h"

#include "support/KaTestPrivateFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_io_dispatcher_test {

using runtime_test::waitUntil;

namespace {

// An affinity dispatcher that keeps the tasks until the test runs them.
class HeldTasks {
public:
    KaIoDispatcher::AffinityDispatcher dispatcher() {
        return [this](KaIoDispatcher::Task task) {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        };
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size();
    }
    void runAll() {
        std::vector<KaIoDispatcher::Task> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<KaIoDispatcher::Task> tasks_;
};

struct Masks {
    std::mutex mutex;
    std::vector<std::uint32_t> seen;
    KaIoDispatcher::Callback callback() {
        return [this](std::uint32_t mask) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(mask);
        };
    }
    std::vector<std::uint32_t> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    void closeEnd(int index) {
        close(fds[index]);
        fds[index] = -1;
    }
};

// One readable watch on a running dispatcher, its dispatches held for the test to run.
// The socket pair is declared first so that it outlives the dispatcher, whose epoll
// thread may still re-arm the watch while the dispatcher stops.
struct LoopWaitWatch {
    SocketPair pair;
    KaIoDispatcher dispatcher;
    HeldTasks held;
    Masks masks;
    std::uint64_t id = 0;
    LoopWaitWatch() {
        dispatcher.startLinuxBackend_();
        id = dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, held.dispatcher(), masks.callback());
    }
};

void writeByte(int fd) {
    ASSERT_EQ(write(fd, "x", 1), 1);
}

void drainAll(int fd) {
    char buffer[256];
    while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
}

// A readiness taken by one loop wait, then drained and dispatched while the loop is
// active; false when the dispatch never came.
bool drainedAfterALoopWait(LoopWaitWatch& watch, pollfd* descriptors) {
    const int count = watch.dispatcher.beginLoopWait(descriptors);
    writeByte(watch.pair.fds[1]);
    poll(descriptors, count, 5000);
    watch.dispatcher.endLoopWait(descriptors, count);
    if (!waitUntil([&] { return watch.held.size() == 1; }))
        return false;
    drainAll(watch.pair.fds[0]);
    watch.held.runAll();
    return true;
}

int openDescriptorCount() {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (dirent* entry = readdir(directory))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(directory);
    return count - 1;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

TEST(KaIoDispatcherTest, IdsStartAtOneAndBadRequestsGetZero) {
    SocketPair pair;
    Masks masks;
    KaIoDispatcher dispatcher;
    EXPECT_EQ(dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, nullptr, masks.callback()), 0u); // not started
    dispatcher.startLinuxBackend_();
    ASSERT_TRUE(dispatcher.isRunning());
    EXPECT_EQ(dispatcher.watchFd(-1, KaIoDispatcher::Readable, nullptr, masks.callback()), 0u);
    EXPECT_EQ(dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, nullptr, KaIoDispatcher::Callback()), 0u);
    EXPECT_EQ(dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, nullptr, masks.callback()), 1u);

    // A regular file cannot be watched: the failed registration still uses up id 2.
    std::string path = kalyx::test::TestPrivateFolders::makeScratch("kaiodispatcher") + "/file";
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    runtime_test::LogCapture log;
    EXPECT_EQ(dispatcher.watchFd(file, KaIoDispatcher::Readable, nullptr, masks.callback()), 0u);
    EXPECT_TRUE(log.contains("[KaIoDispatcher] epoll_ctl add failed fd=" + std::to_string(file)));
    close(file);
    unlink(path.c_str());
    EXPECT_EQ(dispatcher.watchFd(pair.fds[1], KaIoDispatcher::Readable, nullptr, masks.callback()), 3u);

    dispatcher.remove(0);
    dispatcher.remove(99);
    EXPECT_EQ(dispatcher.watchCount(), 2u);
    dispatcher.remove(1);
    dispatcher.remove(1);
    EXPECT_EQ(dispatcher.watchCount(), 1u);
}

TEST(KaIoDispatcherTest, ReadinessBitsAreMergedIntoOneCallback) {
    SocketPair pair;
    HeldTasks held;
    Masks masks;
    KaIoDispatcher dispatcher; // after what its callbacks touch: it stops first
    dispatcher.startLinuxBackend_();
    writeByte(pair.fds[1]);
    dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable | KaIoDispatcher::Writable, held.dispatcher(),
                       masks.callback());
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    held.runAll();
    EXPECT_EQ(masks.get()[0], KaIoDispatcher::Readable | KaIoDispatcher::Writable);
}

TEST(KaIoDispatcherTest, WritableWatchReportsAHangUpAsEight) {
    SocketPair pair;
    HeldTasks held;
    Masks masks;
    KaIoDispatcher dispatcher; // after what its callbacks touch: it stops first
    dispatcher.startLinuxBackend_();
    dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Writable, held.dispatcher(), masks.callback());
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    pair.closeEnd(1); // seen once the first dispatch has drained
    held.runAll();
    ASSERT_EQ(masks.get().size(), 1u);
    EXPECT_EQ(masks.get()[0], KaIoDispatcher::Writable);

    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    held.runAll();
    ASSERT_EQ(masks.get().size(), 2u);
    EXPECT_TRUE(masks.get()[1] & KaIoDispatcher::HangUp);
    EXPECT_FALSE(masks.get()[1] & KaIoDispatcher::Readable); // never requested
    // A hang-up is final: the watch is not armed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(held.size(), 0u);
}

TEST(KaIoDispatcherTest, OneDispatchPerWatchUntilItHasRun) {
    SocketPair pair;
    HeldTasks held;
    Masks masks;
    KaIoDispatcher dispatcher; // after what its callbacks touch: it stops first
    dispatcher.startLinuxBackend_();
    dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, held.dispatcher(), masks.callback());
    writeByte(pair.fds[1]);
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    writeByte(pair.fds[1]); // still unread and more of it: no second dispatch
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(held.size(), 1u);

    held.runAll();
    EXPECT_EQ(masks.get(), (std::vector<std::uint32_t>{KaIoDispatcher::Readable}));
    // Not consumed: reported again once the dispatch has drained.
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    drainAll(pair.fds[0]);
    held.runAll();
    EXPECT_EQ(masks.get().size(), 2u);
    writeByte(pair.fds[1]);
    EXPECT_TRUE(waitUntil([&] { return held.size() == 1; }));
}

TEST(KaIoDispatcherTest, RemoveWithADispatchInFlightCallsNothing) {
    SocketPair pair;
    HeldTasks held;
    Masks masks;
    KaIoDispatcher dispatcher; // after what its callbacks touch: it stops first
    dispatcher.startLinuxBackend_();
    const std::uint64_t id =
        dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, held.dispatcher(), masks.callback());
    writeByte(pair.fds[1]);
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    dispatcher.remove(id);
    held.runAll();
    EXPECT_TRUE(masks.get().empty());
    dispatcher.remove(id);
    EXPECT_EQ(dispatcher.watchCount(), 0u);
}

TEST(KaIoDispatcherTest, DroppedDispatchGivesTheWatchBack) {
    SocketPair pair;
    HeldTasks held;
    Masks masks;
    KaIoDispatcher dispatcher; // after what its callbacks touch: it stops first
    dispatcher.startLinuxBackend_();
    dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, held.dispatcher(), masks.callback());
    writeByte(pair.fds[1]);
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    held.clear(); // the loop refused the task
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    held.runAll();
    EXPECT_EQ(masks.get(), (std::vector<std::uint32_t>{KaIoDispatcher::Readable}));
}

TEST(KaIoDispatcherTest, ReadinessReachesTheOwningLoopOnLaneZero) {
    runtime_test::LoopThread loop;
    KaCoreApplication* app = loop.application();
    ASSERT_NE(app, nullptr);
    SocketPair pair;
    std::atomic<std::uint32_t> mask{0};
    std::atomic<bool> onLoopThread{false};
    const std::thread::id loopThread = app->ownerThread();
    const std::uint64_t id = app->ioDispatcher().watchFd(
        pair.fds[0], KaIoDispatcher::Readable,
        [app](KaIoDispatcher::Task task) { app->postEventOnLaneImpl_(std::move(task), KaFiberLane::Urgent, true); },
        [&](std::uint32_t events) {
            drainAll(pair.fds[0]);
            onLoopThread = std::this_thread::get_id() == loopThread;
            mask = events;
        });
    EXPECT_EQ(id, 1u);
    writeByte(pair.fds[1]);
    ASSERT_TRUE(waitUntil([&] { return mask.load() != 0; }));
    EXPECT_EQ(mask.load(), KaIoDispatcher::Readable);
    EXPECT_TRUE(onLoopThread.load());
    app->ioDispatcher().remove(id);
}

TEST(KaIoDispatcherTest, NoSpinWhileADispatchWaitsOrAfterAHangUp) {
    runtime_test::LoopThread loop;
    KaCoreApplication* app = loop.application();
    ASSERT_NE(app, nullptr);
    SocketPair pair;
    HeldTasks held;
    Masks masks;
    // Ready and never read while its dispatch is held back.
    app->ioDispatcher().watchFd(pair.fds[0], KaIoDispatcher::Readable, held.dispatcher(), masks.callback());
    writeByte(pair.fds[1]);
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    double start = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(processCpuSeconds() - start, 0.3);

    // Hung up, delivered through the loop, never read and never removed.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    std::atomic<int> calls{0};
    app->ioDispatcher().watchFd(
        pipeFds[0], KaIoDispatcher::Readable,
        [app](KaIoDispatcher::Task task) { app->postEventOnLaneImpl_(std::move(task), KaFiberLane::Urgent, true); },
        [&](std::uint32_t events) {
            if (events & KaIoDispatcher::HangUp)
                ++calls;
        });
    close(pipeFds[1]);
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
    start = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(processCpuSeconds() - start, 0.3);
    EXPECT_EQ(calls.load(), 1);
    held.clear();
    loop.stop();
    close(pipeFds[0]);
}

TEST(KaIoDispatcherTest, DestructionClosesItsDescriptorsAndDropsWatches) {
    const int before = openDescriptorCount();
    SocketPair pair;
    const int withPair = openDescriptorCount();
    EXPECT_EQ(withPair, before + 2);
    {
        Masks masks;
        KaIoDispatcher dispatcher;
        dispatcher.startLinuxBackend_();
        dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, nullptr, masks.callback());
        dispatcher.watchFd(pair.fds[1], KaIoDispatcher::Writable, nullptr, masks.callback());
        EXPECT_EQ(openDescriptorCount(), withPair + 2); // epoll and its wake eventfd
    }
    EXPECT_EQ(openDescriptorCount(), withPair);
    {
        KaIoDispatcher neverStarted; // destroyed without any step failing
    }
}

TEST(KaIoDispatcherTest, ReadinessTakenByTheLoopKeepsOneDispatchPerWatch) {
    KaIoDispatcher dispatcher;
    dispatcher.startLinuxBackend_();
    ASSERT_GE(dispatcher.watchSetDescriptor(), 0);
    SocketPair pair;
    HeldTasks held;
    Masks masks;
    const std::uint64_t id =
        dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, held.dispatcher(), masks.callback());
    ASSERT_NE(id, 0u);
    writeByte(pair.fds[1]);
    // The caller and the epoll thread race for the readiness; either way one dispatch.
    ASSERT_TRUE(waitUntil([&] {
        dispatcher.dispatchReadyWatches();
        return held.size() == 1;
    }));
    writeByte(pair.fds[1]);
    for (int i = 0; i < 20; ++i)
        dispatcher.dispatchReadyWatches();
    EXPECT_EQ(held.size(), 1u); // disarmed until the dispatch has run
    drainAll(pair.fds[0]);
    held.runAll();
    EXPECT_EQ(masks.get(), std::vector<std::uint32_t>{KaIoDispatcher::Readable});
    writeByte(pair.fds[1]); // re-armed after the drain
    ASSERT_TRUE(waitUntil([&] {
        dispatcher.dispatchReadyWatches();
        return held.size() == 1;
    }));
    dispatcher.remove(id);
    held.runAll(); // removed meanwhile: calls nothing
    EXPECT_EQ(masks.get().size(), 1u);
}

TEST(KaIoDispatcherTest, WatchWithoutAffinityRunsOnTheEpollThreadWhoeverTakesTheReadiness) {
    KaIoDispatcher dispatcher;
    dispatcher.startLinuxBackend_();
    SocketPair pair;
    std::atomic<int> calls{0};
    std::atomic<bool> onCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    const std::uint64_t id = dispatcher.watchFd(pair.fds[0], KaIoDispatcher::Readable, {}, [&](std::uint32_t) {
        drainAll(pair.fds[0]);
        if (std::this_thread::get_id() == caller)
            onCaller = true;
        calls.fetch_add(1);
    });
    ASSERT_NE(id, 0u);
    for (int round = 1; round <= 20; ++round) {
        writeByte(pair.fds[1]);
        ASSERT_TRUE(waitUntil([&] {
            dispatcher.dispatchReadyWatches();
            return calls.load() >= round;
        }));
    }
    EXPECT_FALSE(onCaller.load());
    dispatcher.remove(id);
}

TEST(KaIoDispatcherTest, IdleLoopGetsEveryReadinessOfAPingPong) {
    runtime_test::LoopThread loop;
    KaCoreApplication* app = loop.application();
    ASSERT_NE(app, nullptr);
    SocketPair pair;
    std::atomic<int> calls{0};
    const std::uint64_t id = app->ioDispatcher().watchFd(
        pair.fds[0], KaIoDispatcher::Readable,
        [app](KaIoDispatcher::Task task) { app->postEventOnLaneImpl_(std::move(task), KaFiberLane::Urgent, true); },
        [&](std::uint32_t) {
            drainAll(pair.fds[0]);
            calls.fetch_add(1);
        });
    ASSERT_NE(id, 0u);
    for (int round = 1; round <= 300; ++round) {
        writeByte(pair.fds[1]);
        ASSERT_TRUE(waitUntil([&] { return calls.load() >= round; })) << "round " << round;
    }
    app->ioDispatcher().remove(id);
}

// A loop that waited on the watch set and then turns busy without waiting again
// leaves its readiness to the epoll thread, whether the thread had only stepped off
// the set for a slice or slept until the wait ended, whether the readiness came
// during the wait (untaken) or after it, and whether the loop first waited once more
// at once (after a long sleep the thread then sleeps again without a slice).
TEST(KaIoDispatcherTest, ReadinessAfterTheLoopsWaitEndsReachesTheEpollThread) {
    struct Case {
        int waitMs;
        bool readyDuringWait;
        bool waitsAgainAtOnce;
    };
    const Case cases[] = {{0, false, false}, {0, true, false},  {30, false, false},
                          {30, true, false}, {30, false, true}, {30, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "waitMs=" << c.waitMs << " readyDuringWait=" << c.readyDuringWait
                                        << " waitsAgainAtOnce=" << c.waitsAgainAtOnce);
        LoopWaitWatch watch;
        ASSERT_NE(watch.id, 0u);
        auto& [pair, dispatcher, held, masks, id] = watch;
        pollfd descriptors[KaIoDispatcher::kLoopWaitDescriptors];
        int count = dispatcher.beginLoopWait(descriptors);
        ASSERT_EQ(count, 1); // the set alone: nothing drained yet
        if (c.waitsAgainAtOnce) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
            descriptors[0].revents = 0;
            dispatcher.endLoopWait(descriptors, count);
            count = dispatcher.beginLoopWait(descriptors);
            ASSERT_EQ(count, 1);
        }
        if (c.readyDuringWait)
            writeByte(pair.fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitsAgainAtOnce ? 5 : c.waitMs));
        EXPECT_EQ(held.size(), 0u); // the waiting loop owns the set
        descriptors[0].revents = 0; // the loop's poll took nothing
        dispatcher.endLoopWait(descriptors, count);
        if (!c.readyDuringWait)
            writeByte(pair.fds[1]);
        ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
        drainAll(pair.fds[0]);
        held.runAll();
        EXPECT_EQ(masks.get(), std::vector<std::uint32_t>{KaIoDispatcher::Readable});
    }
}

// A watch drained while its loop is active is polled by the loop's next wait instead
// of being re-armed in the set. Its readiness must still arrive exactly once per
// dispatch whichever way the loop goes on: waiting again (the loop's own poll reports
// it), or staying busy (the epoll thread takes the set over and arms it there).
TEST(KaIoDispatcherTest, WatchPolledByTheLoopStillReportsOnceWhetherTheLoopWaitsOrNot) {
    for (const bool loopWaitsAgain : {true, false}) {
        SCOPED_TRACE(testing::Message() << "loopWaitsAgain=" << loopWaitsAgain);
        LoopWaitWatch watch;
        ASSERT_NE(watch.id, 0u);
        auto& [pair, dispatcher, held, masks, id] = watch;
        pollfd descriptors[KaIoDispatcher::kLoopWaitDescriptors];
        // One loop wait that picks the readiness up, then the drain while the loop is
        // active; repeated until the drain happened before the epoll thread took the
        // set over (it does so after a slice without loop waits, which load can cause).
        bool polledByLoop = false;
        ASSERT_TRUE(waitUntil([&] {
            if (!drainedAfterALoopWait(watch, descriptors))
                return false;
            const int count = dispatcher.beginLoopWait(descriptors);
            polledByLoop = count == 2 && descriptors[1].fd == pair.fds[0];
            for (int i = 0; i < count; ++i)
                descriptors[i].revents = 0;
            dispatcher.endLoopWait(descriptors, count);
            return polledByLoop;
        }));
        const std::size_t reportsBefore = masks.get().size();
        writeByte(pair.fds[1]);
        if (loopWaitsAgain) {
            const int count = dispatcher.beginLoopWait(descriptors);
            ASSERT_GE(count, 1);
            ASSERT_GT(poll(descriptors, count, 5000), 0);
            dispatcher.endLoopWait(descriptors, count);
        }
        ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
        writeByte(pair.fds[1]); // merged into the queued dispatch, never a second one
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(held.size(), 1u);
        drainAll(pair.fds[0]);
        held.runAll();
        EXPECT_EQ(masks.get().size(), reportsBefore + 1);
        // Removed while the loop polls it: a closed descriptor neither reports nor spins.
        const int count = dispatcher.beginLoopWait(descriptors);
        dispatcher.remove(1);
        for (int i = 0; i < count; ++i)
            descriptors[i].revents = static_cast<short>(i == 0 ? 0 : POLLIN);
        dispatcher.endLoopWait(descriptors, count);
        writeByte(pair.fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(held.size(), 0u);
    }
}

// The loop's watch before its wait looks at what watchedDescriptors gives. A watch the
// loop polls itself is armed nowhere else, so no other thread sees its readiness: it must
// be among them. Nothing may report while nothing is ready, or every watch would end at
// once; and what the look saw, the wait after it hands over.
TEST(KaIoDispatcherTest, TheLookBeforeTheWaitSeesAWatchTheLoopPollsItself) {
    LoopWaitWatch watch;
    ASSERT_NE(watch.id, 0u);
    auto& [pair, dispatcher, held, masks, id] = watch;
    pollfd descriptors[KaIoDispatcher::kLoopWaitDescriptors];
    pollfd watched[KaIoDispatcher::kLoopWaitDescriptors];
    int watchedCount = 0;
    // A readiness taken by a loop wait and drained while the loop is active leaves the
    // watch to the loop's polls; repeated while the epoll thread took the set over first.
    ASSERT_TRUE(waitUntil([&] {
        if (!drainedAfterALoopWait(watch, descriptors))
            return false;
        watchedCount = dispatcher.watchedDescriptors(watched);
        return watchedCount == 2 && watched[1].fd == pair.fds[0];
    }));
    EXPECT_EQ(watched[0].fd, dispatcher.watchSetDescriptor());
    EXPECT_EQ(poll(watched, watchedCount, 0), 0) << "nothing is ready";
    const std::size_t reportsBefore = masks.get().size();
    writeByte(pair.fds[1]);
    ASSERT_EQ(poll(watched, watchedCount, 0), 1);
    EXPECT_NE(watched[1].revents & POLLIN, 0);
    // Whoever holds the watch now (the loop, or the epoll thread after a takeover), the
    // readiness is dispatched once.
    const int count = dispatcher.beginLoopWait(descriptors);
    poll(descriptors, count, 100);
    dispatcher.endLoopWait(descriptors, count);
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    drainAll(pair.fds[0]);
    held.runAll();
    EXPECT_EQ(masks.get().size(), reportsBefore + 1);
}

} // namespace ka_io_dispatcher_test
