// What earlier processes left under private names ("<name>~<16 hex>"): a maker killed before
// its object had its name, or what a take-over could not remove within its budget (a folder
// too big or too deep). A start of a process sweeps some of it within a budget and the rest
// on a thread of its own, so that it is gone within one start that lives on, or a few that
// end at once; an object a live maker is still making stays, and so does what this account
// may not remove. Every start is a real process.

#include "ipc/ShmLeftovers.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmSegment.h"
#include "ipc/ShmSignalLayout.h"
#include "ipc/ShmTakeOver.h"
#include "ipc/TypeId.h"

#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_leftovers_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using kalyx::test::kOtherAccount;
using kalyx::test::kUserAccount;
using kalyx::test::TestAccount;

constexpr std::chrono::seconds kDeadline{30};
// Starts a test gives a sweep to finish what it was given; each sweeps for 50 ms at most.
constexpr int kStartsAtMost = 40;
// Entries of /dev/shm that are no leftover, in a listing a sweep reads through.
constexpr int kOtherEntries = 30000;

// Child: a start of a process of the layer: its first open sweeps.
KA_IPC_CHILD_ROLE(startAndOpen) {
    try {
        ShmMapping::openOrCreate(KaString(argument), type_id<KaString>());
        childSay("started");
    } catch (const std::exception& error) {
        childSay(error.what());
    }
    return 0;
}

// Child: a start of a process that lives on, as an agent's: its first open sweeps, and it
// says how long that open took, in milliseconds; it ends when told.
KA_IPC_CHILD_ROLE(startAndStay) {
    const auto started = std::chrono::steady_clock::now();
    try {
        ShmMapping::openOrCreate(KaString(argument), type_id<KaString>());
    } catch (const std::exception& error) {
        childSay(error.what());
        return 2;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    childSay("started " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::string line;
    childHear(line, kDeadline * 4);
    return 0;
}

// Child: makes the object and stops while it prepares it, before it has its name, until
// it is killed.
KA_IPC_CHILD_ROLE(makeAndStopWhilePreparing) {
    ShmSegment::openOrCreate(
        KaString(argument), sizeof(ShmSignalLayout), {ShmSignalLayout::kMagic, ShmSignalLayout::kVersion},
        [](void*, bool created) {
            if (!created)
                return;
            childSay("preparing");
            for (;;)
                pause();
        },
        nullptr);
    return 2;
}

std::vector<std::string> entriesStartingWith(const std::string& start) {
    std::vector<std::string> found;
    DIR* folder = opendir("/dev/shm");
    while (const dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0)
            found.emplace_back(entry->d_name);
    }
    if (folder != nullptr)
        closedir(folder);
    return found;
}

class ShmLeftoversTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ignored;
        for (const std::string& entry : entriesStartingWith(base(""))) {
            std::filesystem::remove_all("/dev/shm/" + entry, ignored);
        }
    }

    // The entry of a layer name of this test under the process's prefix.
    std::string base(const std::string& tag) {
        return std::string(shmSystemName(make_shm_name(domain_.name(), "obj", "left"))).substr(1) + tag;
    }
    // A private name of the tag's layer name, as a maker gives one.
    std::string privateName(const std::string& tag) {
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), "~%016llx", static_cast<unsigned long long>(++counter_ * 0x9e3779b9ULL));
        return base(tag) + suffix;
    }

    static std::string path(const std::string& entry) { return "/dev/shm/" + entry; }

    // Changed an hour ago: no maker takes that long.
    static void age(const std::string& entry) {
        const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(entry).c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << entry;
    }

    static void giveTo(const std::string& entry, const TestAccount& account) {
        std::error_code ignored;
        for (const auto& inner : std::filesystem::recursive_directory_iterator(path(entry), ignored))
            ASSERT_EQ(lchown(inner.path().c_str(), account.uid, account.gid), 0);
        ASSERT_EQ(lchown(path(entry).c_str(), account.uid, account.gid), 0);
    }

    std::string oldObject(const std::string& tag) {
        const std::string entry = privateName(tag);
        const int fd = open(path(entry).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, 4280), 0);
        close(fd);
        age(entry);
        return entry;
    }

    // A folder of `wide` files in each of `deep` nested folders.
    std::string folder(const std::string& tag, int deep, int wide) {
        const std::string entry = privateName(tag);
        std::string at = path(entry);
        for (int level = 0; level < deep; ++level) {
            EXPECT_EQ(mkdir(at.c_str(), 0700), 0);
            for (int i = 0; i < wide; ++i)
                close(open((at + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            at += "/d";
        }
        age(entry);
        return entry;
    }

    // Starts processes of the account (this one's when none) until none of the entries is
    // left or the starts run out; how many starts it took (0: none was needed).
    int startUntilGone(const std::vector<std::string>& entries, std::optional<TestAccount> account = std::nullopt) {
        const KaString name = domain_.track(make_shm_name(domain_.name(), "obj", "starter"));
        for (int start = 0; start < kStartsAtMost; ++start) {
            if (leftOf(entries).empty())
                return start;
            ChildProcess child({"startAndOpen", std::string(name), {}, false}, account);
            EXPECT_EQ(child.nextLine(kDeadline), "started");
            EXPECT_EQ(child.wait(kDeadline), 0);
        }
        return kStartsAtMost;
    }

    // Waits while any of the entries, or what a sweep moved up from them, is there; what
    // is left then.
    std::vector<std::string> leftAfterWaiting(const std::vector<std::string>& entries, std::chrono::seconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!leftOf(entries).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return leftOf(entries);
    }

    // The entries, and what a sweep moved up from them, still there.
    std::vector<std::string> leftOf(const std::vector<std::string>& entries) {
        std::vector<std::string> left;
        for (const std::string& entry : entries) {
            const std::string start = ShmTakeOver::baseOfPrivate(entry.c_str()) + "~";
            for (const std::string& found : entriesStartingWith(start))
                left.push_back(found);
        }
        return left;
    }

    IpcTestDomain domain_;
    unsigned long long counter_ = 0;
};

TEST_F(ShmLeftoversTest, LaterStartsSweepWhatEarlierOnesLeftUntilItIsGone) {
    // Big and deep enough that one sweep's budget may not reach the end on a slow machine;
    // the deep one is more levels than one walk goes.
    const std::vector<std::string> left = {oldObject("object"), folder("wide", 1, 20000), folder("deep", 60, 2)};
    const int starts = startUntilGone(left);
    EXPECT_LT(starts, kStartsAtMost) << "left: " << leftOf(left).size();
    EXPECT_GE(starts, 1);
    EXPECT_EQ(leftOf(left), std::vector<std::string>{});
}

// What interrupted take-overs leave can be hundreds of thousands of entries: more than
// many starts' budgets. A start that lives on sweeps them all in the background, and its
// first open is not held up by them.
TEST_F(ShmLeftoversTest, ABigLeftoverGoesWithinOneStartThatLivesOn) {
    const std::vector<std::string> left = {folder("wide1", 1, 20000), folder("wide2", 1, 20000), folder("deep", 60, 2),
                                           oldObject("object")};
    const KaString name = domain_.track(make_shm_name(domain_.name(), "obj", "stayer"));
    ChildProcess stayer({"startAndStay", std::string(name), {}, false});
    const std::string started = stayer.nextLine(kDeadline);
    ASSERT_EQ(started.rfind("started ", 0), 0u) << started;
    // The sweep's share of a start is 50 ms; a loaded machine under the sanitizers may
    // stop the process far longer, but never for what is left.
    EXPECT_LT(std::stol(started.substr(8)), 2000) << "the first open waited for the leftovers";
    EXPECT_EQ(leftAfterWaiting(left, kDeadline * 2), std::vector<std::string>{});
    stayer.writeLine("quit");
    EXPECT_EQ(stayer.wait(kDeadline), 0);
}

// Lets a process run only now and then, as a busy machine runs a thread of the lowest
// priority: stopped for most of the time, run for a moment, until this ends.
class NowAndThen {
public:
    static constexpr std::chrono::milliseconds kStopped{300};
    static constexpr std::chrono::milliseconds kRunning{10};

    explicit NowAndThen(pid_t pid)
        : thread_([this, pid] {
              while (!done_.load()) {
                  kill(pid, SIGSTOP);
                  std::this_thread::sleep_for(kStopped);
                  kill(pid, SIGCONT);
                  std::this_thread::sleep_for(kRunning);
              }
          }) {}
    ~NowAndThen() {
        done_.store(true);
        thread_.join();
    }
    NowAndThen(const NowAndThen&) = delete;
    NowAndThen& operator=(const NowAndThen&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A pass of the background sweep whose time ran out before it reached a leftover says
// nothing of what is left: the sweep goes on until a pass reads the whole listing. A
// /dev/shm of many other entries, listed before the leftover, takes a process that runs
// only now and then many moments to read.
TEST_F(ShmLeftoversTest, ALeftoverGoesFromAProcessThatRunsOnlyNowAndThen) {
    const std::vector<std::string> left = {oldObject("object"), folder("folder", 1, 20)};
    // Made after the leftover: tmpfs lists the newest first.
    for (int i = 0; i < kOtherEntries; ++i)
        ASSERT_EQ(
            close(open(path(base("other" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)),
            0);
    const KaString name = domain_.track(make_shm_name(domain_.name(), "obj", "now-and-then"));
    ChildProcess stayer({"startAndStay", std::string(name), {}, true});
    {
        const NowAndThen slowly(stayer.pid());
        stayer.release();
        const std::string started = stayer.nextLine(kDeadline);
        ASSERT_EQ(started.rfind("started ", 0), 0u) << started;
        EXPECT_EQ(leftAfterWaiting(left, kDeadline), std::vector<std::string>{});
    }
    stayer.writeLine("quit");
    EXPECT_EQ(stayer.wait(kDeadline), 0);
}

TEST_F(ShmLeftoversTest, ALiveMakersObjectAndWhatIsNoLeftoverOfTheLayerStay) {
    const KaString making = domain_.track(make_shm_name(domain_.name(), "obj", "making"));
    ChildProcess maker({"makeAndStopWhilePreparing", std::string(making), {}, false});
    ASSERT_EQ(maker.nextLine(kDeadline), "preparing");
    const std::vector<std::string> makersObject =
        entriesStartingWith(std::string(shmSystemName(making)).substr(1) + "~");
    ASSERT_EQ(makersObject.size(), 1u);
    // Not a name of the layer, though shaped like a private one.
    const std::string foreign = std::string(ka::ipc::detail::ShmNamePrefix::current()) + "notours~0123456789abcdef";
    ASSERT_EQ(close(open(path(foreign).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)), 0);
    age(foreign);
    const std::string old = oldObject("old");

    EXPECT_EQ(startUntilGone({old}), 1);
    EXPECT_TRUE(std::filesystem::exists(path(makersObject[0]))) << "a maker's object was removed while it made it";
    EXPECT_TRUE(std::filesystem::exists(path(foreign)));
    maker.kill(SIGKILL);
    maker.wait();
    std::filesystem::remove(path(foreign));
}

TEST_F(ShmLeftoversTest, ANormalAccountSweepsOnlyItsOwnAndRootSweepsEveryAccounts) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: leftovers of several accounts";
    const std::string users = oldObject("users");
    giveTo(users, kUserAccount);
    const std::string others = folder("others", 3, 5);
    giveTo(others, kOtherAccount);

    EXPECT_EQ(startUntilGone({users}, kUserAccount), 1);
    EXPECT_EQ(leftOf({others}), std::vector<std::string>{others}) << "another account's leftover stays";
    EXPECT_EQ(startUntilGone({others}), 1);
}

// Child (root): opens the signal under the name, taking the plant there over, and stays
// until told to end.
KA_IPC_CHILD_ROLE(takeOverAndStay) {
    try {
        ShmMapping::openOrCreate(KaString(argument), type_id<KaString>());
        childSay("<opened>");
    } catch (const std::exception& error) {
        childSay(error.what());
    }
    std::string line;
    childHear(line, kDeadline * 4);
    return 0;
}

TEST_F(ShmLeftoversTest, WhatATakeOverCouldNotRemoveGoesInTheBackground) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: taking over another account's folder";
    const KaString name = domain_.track(make_shm_name(domain_.name(), "obj", "planted"));
    // Another account's folder under the name, deeper than a walk goes.
    std::string at = std::string(shmPath(name));
    for (int level = 0; level < 40; ++level) {
        ASSERT_EQ(mkdir(at.c_str(), 0777), 0);
        close(open((at + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        at += "/d";
    }
    std::error_code ignored;
    for (const auto& inner : std::filesystem::recursive_directory_iterator(std::string(shmPath(name)), ignored))
        ASSERT_EQ(lchown(inner.path().c_str(), kOtherAccount.uid, kOtherAccount.gid), 0);
    ASSERT_EQ(lchown(std::string(shmPath(name)).c_str(), kOtherAccount.uid, kOtherAccount.gid), 0);

    // A walk of that depth leaves parts under private names, which the process that took
    // the name over sweeps after its open.
    ChildProcess root({"takeOverAndStay", std::string(name), {}, false});
    EXPECT_EQ(root.nextLine(kDeadline), "<opened>");
    struct stat held {};
    ASSERT_EQ(lstat(std::string(shmPath(name)).c_str(), &held), 0);
    EXPECT_TRUE(S_ISREG(held.st_mode));
    const std::string start = std::string(shmSystemName(name)).substr(1) + "~";
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!entriesStartingWith(start).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entriesStartingWith(start), std::vector<std::string>{});
    root.writeLine("quit");
    EXPECT_EQ(root.wait(kDeadline), 0);
}

} // namespace

} // namespace shm_leftovers_test
