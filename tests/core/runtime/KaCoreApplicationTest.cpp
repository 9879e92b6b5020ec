/*
 * Checks the life of a per-thread application: how it is registered, found and replaced, how its
 * loop runs and stops, and what its destruction and a fork leave behind. Tests that need a bare
 * thread start one, because the registry is keyed by thread and the test thread may carry an
 * application of its own. Work reaches a loop as posted events, timers or lane posts, and results
 * come back through atomics or through plain data read after a join. The watchdog tests send
 * SIGUSR2 to a busy loop thread and read the order in which two tasks finish. The fork test turns
 * its child's findings into an exit code.
 */
#include "core/runtime/KaCoreApplication.h"
#include "core/runtime/KaSanitizerFiber.h"
#include "core/runtime/linux_fiber.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using runtime_test::LoopThread;
using runtime_test::waitUntil;

namespace {

// The application lives and dies inside the thread, and its descriptor is copied out before that.
// The join makes the copy visible here and ensures that one application is gone before a second
// call makes the next.
KaRuntimeApplicationDescriptor descriptorOfAppOnNewThread() {
    KaRuntimeApplicationDescriptor descriptor;
    std::thread thread([&] {
        KaCoreApplication app;
        descriptor = app.runtimeApplicationDescriptor();
    });
    thread.join();
    return descriptor;
}

// Skips "." and ".." and counts the rest. With descriptors 0, 1 and 2 open, the listing shows four
// entries because opendir() holds one itself, and the result is 3.
int openDescriptorCount() {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (dirent* entry = readdir(directory))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(directory);
    return count - 1; // the listing's own descriptor
}

// The sanitizers' hook on every allocation and free, where the runtime has one: a forked
// child's frees before fork() returns in it are those of the fork handlers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

// Zero means that frees are not counted. Otherwise it holds the parent's process id, which a
// forked child inherits with the rest of the memory.
std::atomic<pid_t> g_forkingParent{0};
std::atomic<int> g_freesInChild{0};

// The installer takes a pair of hooks; allocations are not counted, so this one does nothing.
void noteAllocation(const volatile void*, std::size_t) {}

// Runs inside the allocator on every free, so it must not allocate or free itself. In the parent
// getpid() equals the stored id and nothing is counted; in the child the ids differ.
void noteFree(const volatile void*) {
    const pid_t parent = g_forkingParent.load(std::memory_order_relaxed);
    if (parent != 0 && getpid() != parent)
        g_freesInChild.fetch_add(1, std::memory_order_relaxed);
}

// The static makes the installation happen once per process, however often this is called. The
// weak symbol is null where no sanitizer runtime provides it, and the test then goes on without a
// count.
bool freeHookInstalled() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(&noteAllocation, &noteFree) != 0;
    return installed;
}

} // namespace

TEST(KaCoreApplicationTest, InstanceFindsOrMakesTheThreadsApplication) {
    // A new thread starts without an application, whatever earlier tests did on the test thread.
    std::thread thread([] {
        EXPECT_EQ(KaCoreApplication::instance(false), nullptr); // creates nothing
        EXPECT_EQ(KaCoreApplication::instance(false), nullptr);
        KaCoreApplication* made = KaCoreApplication::instance(true);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(KaCoreApplication::instance(true), made);
        EXPECT_EQ(KaCoreApplication::instance(false), made);
        EXPECT_EQ(KaCoreApplication::instanceForThread(std::this_thread::get_id()), made);
        EXPECT_EQ(made->ownerThread(), std::this_thread::get_id());
        EXPECT_NE(made->mainFiber(), nullptr);
        EXPECT_EQ(kacore::linux_fiber::currentFiberRef(), made->mainFiber());
        // The caller ends the life of an application made on demand. Afterwards the registry entry
        // and the thread's current fiber must both be gone.
        delete made;
        EXPECT_EQ(KaCoreApplication::instance(false), nullptr);
        EXPECT_EQ(KaCoreApplication::instanceForThread(std::this_thread::get_id()), nullptr);
        EXPECT_EQ(kacore::linux_fiber::currentFiberRef(), nullptr);
    });
    thread.join();
}

TEST(KaCoreApplicationTest, SuccessiveApplicationsGetConsecutiveIdsAndDefaultNames) {
    const KaRuntimeApplicationDescriptor first = descriptorOfAppOnNewThread();
    const KaRuntimeApplicationDescriptor second = descriptorOfAppOnNewThread();
    // Holds because no other application is made between the two calls; each one made in the
    // process takes an id.
    EXPECT_EQ(second.runtimeApplicationId, first.runtimeApplicationId + 1);
    for (const auto& descriptor : {first, second}) {
        EXPECT_EQ(descriptor.runtimeKind, "core");
        EXPECT_EQ(descriptor.displayName, "core runtime #" + std::to_string(descriptor.runtimeApplicationId));
        EXPECT_FALSE(descriptor.kindSet);
    }
}

TEST(KaCoreApplicationTest, ASecondApplicationOnAThreadReplacesTheFirst) {
    std::thread thread([] {
        // Both objects are alive at once, and the later constructor takes over the thread's entry.
        // The first must compare the entry with itself before removing it.
        auto first = std::make_unique<KaCoreApplication>();
        auto second = std::make_unique<KaCoreApplication>();
        EXPECT_EQ(KaCoreApplication::instance(false), second.get());
        EXPECT_EQ(KaCoreApplication::instanceForThread(std::this_thread::get_id()), second.get());
        first.reset(); // not registered any more: leaves the second's entry alone
        EXPECT_EQ(KaCoreApplication::instanceForThread(std::this_thread::get_id()), second.get());
        second.reset();
        EXPECT_EQ(KaCoreApplication::instance(false), nullptr);
    });
    thread.join();
}

namespace {

class GuiLikeApplication : public KaCoreApplication {
public:
    // The base constructor has already registered the application under its default kind when this
    // runs. Setting the kind announces it again, which gives the observer two registrations for
    // one object.
    GuiLikeApplication() { setRuntimeKind_("  gui "); }
};

// Locks because a callback runs wherever an application is made or destroyed, which need not be
// the test thread. A null application is marked in the text, so it would fail the comparison.
class RecordingObserver : public KaCoreApplicationRegistryObserver {
public:
    void runtimeApplicationRegistered(KaCoreApplication* application,
                                      const KaRuntimeApplicationDescriptor& descriptor) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("registered " + descriptor.displayName + (application ? "" : " (null)"));
    }
    void runtimeApplicationUnregistered(const KaRuntimeApplicationDescriptor& descriptor) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("unregistered " + descriptor.displayName);
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

} // namespace

TEST(KaCoreApplicationTest, DerivedKindIsTrimmedAndAnnouncedToObservers) {
    RecordingObserver observer;
    KaCoreApplication::addRegistryObserver(&observer);
    std::string name;
    {
        GuiLikeApplication app;
        const KaRuntimeApplicationDescriptor descriptor = app.runtimeApplicationDescriptor();
        EXPECT_EQ(descriptor.runtimeKind, "gui");
        EXPECT_TRUE(descriptor.kindSet);
        name = "gui runtime #" + std::to_string(descriptor.runtimeApplicationId);
        EXPECT_EQ(descriptor.displayName, name);
    }
    // Comes after the application's scope, so that the unregistration is still recorded, and
    // before the observer itself goes away.
    KaCoreApplication::removeRegistryObserver(&observer);
    ASSERT_EQ(observer.events.size(), 3u);
    // rfind() with position 0 matches at the start of the text or not at all, which makes it a
    // prefix test. The number is left out of the comparison.
    EXPECT_EQ(observer.events[0].rfind("registered core runtime #", 0), 0u); // before the kind was set
    EXPECT_EQ(observer.events[1], "registered " + name);
    EXPECT_EQ(observer.events[2], "unregistered " + name);
}

TEST(KaCoreApplicationTest, DestructionCallbacksSeeTheDyingApplication) {
    std::vector<KaCoreApplication*> seen;
    std::vector<KaCoreApplication*> registeredWhileDying;
    const std::uint64_t id = KaCoreApplication::addDestructionCallback([&](KaCoreApplication* app) {
        seen.push_back(app);
        // The lookup inside the callback must still find the application, so callbacks have to run
        // before the registry entry is removed.
        registeredWhileDying.push_back(KaCoreApplication::instance(false)); // still whole
    });
    const std::uint64_t removedId = KaCoreApplication::addDestructionCallback(
        [&](KaCoreApplication*) { ADD_FAILURE() << "a removed callback ran"; });
    KaCoreApplication::removeDestructionCallback(removedId);
    KaCoreApplication* address = nullptr;
    {
        KaCoreApplication app;
        address = &app;
    }
    // Removed before the next application dies, so "seen" must stay at one entry. The callback
    // refers to local vectors and must not outlive them.
    KaCoreApplication::removeDestructionCallback(id);
    { KaCoreApplication later; }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], address);
    EXPECT_EQ(registeredWhileDying[0], address);
}

TEST(KaCoreApplicationTest, ExecRunsUntilQuitAndReturnsTheExitCode) {
    struct Case {
        const char* name;
        std::function<void(KaCoreApplication&)> stop;
        int expected;
    };
    const Case cases[] = {
        {"quit", [](KaCoreApplication& app) { app.quit(); }, 0},
        {"exit", [](KaCoreApplication& app) { app.exit(3); }, 3},
        {"quit after exit keeps the code",
         [](KaCoreApplication& app) {
             // quit() alone gives 0, but after exit(5) it must not overwrite the 5.
             app.exit(5);
             app.quit();
         },
         5},
    };
    for (const Case& c : cases) {
        // A new application for each case, so no exit code or stopped state carries over.
        KaCoreApplication app;
        int turnsAfterStop = 0;
        app.postEvent([&] {
            // Let the loop idle in its wait first: the stop comes from a timer.
            app.addTimer(
                [&] {
                    c.stop(app);
                    // Queued after the stop. If the loop drained its queue before leaving, the
                    // counter would be 1.
                    app.postEvent([&] { ++turnsAfterStop; });
                },
                1000, true, KaFiberLane::Normal);
        });
        EXPECT_EQ(app.exec(0), c.expected) << c.name;
        EXPECT_FALSE(app.isRunning());
        EXPECT_EQ(turnsAfterStop, 0) << c.name; // the loop ended with the turn that stopped it
    }
}

TEST(KaCoreApplicationTest, ExecWithALimitEndsEvenWhenIdle) {
    KaCoreApplication app;
    const auto start = std::chrono::steady_clock::now();
    // The limit is in microseconds: 50000 is the 50 ms checked next. Nothing is queued, so the
    // loop has to wake from its wait by itself.
    EXPECT_EQ(app.exec(50000), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(app.isRunning()); // a limit does not stop the loop

    int ran = 0;
    for (int i = 0; i < 3; ++i)
        app.postEvent([&] { ++ran; });
    // A negative limit makes exec() return after one iteration, so two of the three tasks stay
    // queued.
    app.exec(-1); // one iteration: one unit of work
    EXPECT_EQ(ran, 1);
}

TEST(KaCoreApplicationTest, PostsFromOtherThreadsWakeAnIdleLoop) {
    LoopThread loop;
    ASSERT_NE(loop.application(), nullptr);
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                // A refused post returns false and its task will not run. Without the retry the
                // total could stay below 4 × 100 = 400 and the wait would fail.
                while (!loop.application()->postEventOnLaneImpl_([&] { ++ran; }, KaFiberLane::Normal, true))
                    std::this_thread::yield(); // saturated for a moment: try again
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    EXPECT_TRUE(waitUntil([&] { return ran.load() == 400; }));
    // Stopping after all tasks have been counted keeps the stop from cutting off queued work.
    loop.stop();
    EXPECT_EQ(loop.exitCode(), 0);
}

TEST(KaCoreApplicationTest, SignalDuringTheWaitDoesNotDisturbTheLoop) {
    LoopThread loop;
    ASSERT_NE(loop.application(), nullptr);
    pthread_t native = 0;
    std::atomic<bool> ready{false};
    // The thread handle is taken from inside the loop. It is written before the atomic flag, so
    // once the flag reads true the handle can be used here.
    loop.application()->postEvent([&] {
        native = pthread_self();
        ready = true;
    });
    ASSERT_TRUE(waitUntil([&] { return ready.load(); }));
    // SIGUSR2 interrupts the poll (EINTR); the pre-emption handler is inactive.
    for (int i = 0; i < 5; ++i)
        pthread_kill(native, SIGUSR2);
    std::atomic<bool> ran{false};
    loop.application()->postEvent([&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(loop.application()->isRunning());
}

TEST(KaCoreApplicationTest, DestructionClosesEveryDescriptorAndDropsWork) {
    { KaCoreApplication warmUp; } // the process-wide terminate descriptor stays open
    // Taken after the warm-up, or the descriptor that stays open would count as a leak.
    const int before = openDescriptorCount();
    // Each closure holds a copy of this pointer, so the use count tells whether the closures were
    // destroyed without running them.
    auto token = std::make_shared<int>(0);
    {
        KaCoreApplication app;
        app.addTimer([token] {}, 5000000, false, KaFiberLane::Normal);
        app.postEvent([token] {});
        app.exec(-1); // also opens the wait's timer descriptor
        app.postEvent([token] {});
        // Shows that the application does hold descriptors and that the counter sees them;
        // otherwise the equality after the scope would prove nothing.
        EXPECT_GT(openDescriptorCount(), before);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(token.use_count(), 1); // the timer and the queued task were destroyed unrun
}

TEST(KaCoreApplicationTest, WatchdogSignalLeavesABusyFiberAloneWhileInactive) {
    std::atomic<KaCoreApplication*> target{nullptr};
    std::atomic<bool> release{false};
    std::atomic<std::uint64_t> spins{0};
    std::vector<std::string> order; // written on the loop thread only
    pthread_t native = pthread_self();
    std::thread loop([&] {
        KaCoreApplication app;
        // Written before the first spin. The main thread reads the handle and the target after it
        // has seen a spin, so both are set by then.
        native = pthread_self();
        target = &app;
        app.postEvent([&] {
            // Gives no turn back to the loop until it is released, so the urgent task posted later
            // can overtake it just by pre-emption.
            while (!release.load())
                spins.fetch_add(1);
            order.push_back("spinner");
        });
        app.exec(0);
    });
    ASSERT_TRUE(waitUntil([&] { return spins.load() > 0; })); // the spinner holds the thread
    KaCoreApplication* app = target.load();
    app->postEventOnLane([&] { order.push_back("urgent"); }, KaFiberLane::Urgent);
    for (int i = 0; i < 20; ++i) {
        pthread_kill(native, SIGUSR2);
        // Read after the signal is sent, so a later increase means that the spinner is still
        // running or came straight back.
        const std::uint64_t before = spins.load();
        ASSERT_TRUE(waitUntil([&] { return spins.load() > before; })); // still spinning: not taken off
    }
    release = true;
    // Queued behind the urgent lane, so the urgent task has run before the loop is told to quit.
    app->postEventOnLane([app] { app->quit(); }, KaFiberLane::Normal);
    loop.join();
    // The spinner finishes first although the other task sits on a more urgent lane: without an
    // active watchdog, a running fiber keeps the thread until it ends or gives way.
    EXPECT_EQ(order, (std::vector<std::string>{"spinner", "urgent"}));
}

namespace {

// Exposes the watchdog switch, which the framework itself never turns on.
class PreemptibleApplication : public KaCoreApplication {
public:
    void activateWatchdog() { setWatchdogActive_(true); }
};

} // namespace

TEST(KaCoreApplicationTest, ActiveWatchdogSignalTakesABusyFiberOffAndItContinuesLater) {
    if constexpr (kacore::linux_fiber::kSanitizedSwitches)
        GTEST_SKIP() << "not in this build: sanitized builds never pre-empt";
    std::atomic<KaCoreApplication*> target{nullptr};
    std::atomic<bool> release{false};
    std::atomic<bool> urgentRan{false};
    std::atomic<std::uint64_t> spins{0};
    std::vector<std::string> order; // written on the loop thread only
    pthread_t native = pthread_self();
    std::thread loop([&] {
        PreemptibleApplication app;
        // Switched on from the loop thread before the spinner exists, so the spinner can be taken
        // off from its first turn.
        app.activateWatchdog();
        native = pthread_self();
        target = &app;
        app.postEvent([&] {
            while (!release.load())
                spins.fetch_add(1);
            order.push_back("spinner");
        });
        app.exec(0);
    });
    ASSERT_TRUE(waitUntil([&] { return spins.load() > 0; }));
    KaCoreApplication* app = target.load();
    app->postEventOnLane(
        [&] {
            order.push_back("urgent");
            urgentRan = true;
        },
        KaFiberLane::Urgent);
    // A signal may land inside a switch and be ignored; keep knocking.
    ASSERT_TRUE(waitUntil([&] {
        // Sent from within the predicate, so each poll tries again until the urgent task has run.
        pthread_kill(native, SIGUSR2);
        return urgentRan.load();
    }));
    // The urgent task has run while the spinner was not released, so the spinner must have been
    // set aside. Further spins then show that it continued rather than being dropped.
    const std::uint64_t before = spins.load();
    ASSERT_TRUE(waitUntil([&] { return spins.load() > before; })); // resumed where it stopped
    release = true;
    app->postEventOnLane([app] { app->quit(); }, KaFiberLane::Normal);
    loop.join();
    // The reverse of the order expected with the watchdog inactive: the urgent task ran in the
    // middle of the spinner, which recorded its name after its release.
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "spinner"}));
}

TEST(KaCoreApplicationTest, AMillionPostsInOneBurstAllRun) {
    LoopThread loop;
    KaCoreApplication* app = loop.application();
    ASSERT_NE(app, nullptr);
    // ThreadSanitizer makes every post and switch far dearer; a twentieth of the burst
    // still crosses the pool's limit a hundred times over.
    constexpr int kPosts = KALYX_FIBER_TSAN ? 50000 : 1000000;
    std::atomic<int> ran{0};
    auto counter = std::make_shared<int>(0); // every task holds it: a leaked task would keep it
    int refused = 0;
    for (int i = 0; i < kPosts; ++i) {
        // Back off near the pool's limit, so refusals (each one logged) stay rare.
        while (app->fiberPool().queuedTaskCount() >= 450)
            std::this_thread::yield();
        // Every refusal is retried, so all tasks are accepted in the end and the exact count below
        // can be expected.
        while (!app->postEventOnLaneImpl_([&ran, counter] { ran.fetch_add(1, std::memory_order_relaxed); },
                                          KaFiberLane::Normal, false)) {
            ++refused;
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(waitUntil([&] { return ran.load() == kPosts; }));
    loop.stop();
    EXPECT_EQ(ran.load(), kPosts);
    // The loop has stopped, so the local pointer must be the last holder; a higher count would
    // mean that a finished task was kept.
    EXPECT_EQ(counter.use_count(), 1);
    // Less than one percent: under 10000 refusals in a million posts, or under 500 in 50000.
    EXPECT_LT(refused, kPosts / 100);
}

// Another thread of the parent may hold an allocator's lock at the fork (the sanitizers'
// do not release theirs in the child): the fork handlers must neither free nor allocate,
// or the child can spin on that lock for ever. The child keeps only its own thread's
// application all the same.
TEST(KaCoreApplicationTest, AForkedChildKeepsOnlyItsThreadsApplicationAndItsForkHandlersFreeNothing) {
    // Its thread does not exist in the child, as fork() copies just the calling thread. That is
    // why its entry has to vanish there.
    LoopThread other;
    ASSERT_NE(other.application(), nullptr);
    const std::thread::id otherThread = other.application()->ownerThread();
    KaCoreApplication own;
    // Installed before counting is switched on. The counter is reset next and the parent's id set
    // last, right before the fork, so the child starts with zero.
    const bool counted = freeHookInstalled();
    g_freesInChild = 0;
    g_forkingParent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Counting ends first, so frees made by the lookups below are not blamed on the fork
        // handlers.
        g_forkingParent = 0;
        const int frees = g_freesInChild.load();
        const bool keptOwn = KaCoreApplication::instanceForThread(std::this_thread::get_id()) == &own;
        const bool droppedOther = KaCoreApplication::instanceForThread(otherThread) == nullptr;
        // 0 means success, 1 a wrong registry, and 10 or more the number of frees: 3 become 13.
        // The cap of 100 keeps the code at 110 or less, within the eight bits of an exit status.
        // _exit() skips exit handlers and static destructors, which belong to the parent.
        _exit(frees != 0 ? 10 + std::min(frees, 100) : keptOwn && droppedOther ? 0 : 1);
    }
    g_forkingParent = 0;
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so that case stops here.
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_NE(code, 1) << "the child's registry still names another thread's application, or lost its own";
    EXPECT_LT(code, 10) << "the fork handlers freed " << code - 10 << " blocks in the child";
    // The removal in the child must not reach the parent, whose registry still names both
    // applications.
    EXPECT_EQ(KaCoreApplication::instanceForThread(otherThread), other.application());
    if (!counted)
        std::printf("(no allocator hook in this build: the child's frees were not counted)\n");
}
