// Where the one-console lock lives for each state of the home and the runtime folder,
// the same for a start with a runtime folder and one without (env -i, cron, su), and under
// /tmp only when no home can hold it; beside a console of an earlier version, which took
// it in the runtime folder first; when the session has no runtime folder, with another
// account's folder already at the old place under /tmp; a domain too long for the lock's
// file name; and a show channel that a program of the user's own replaced while the
// console runs. The tests run as root; the cases under /tmp run in a forked child as an
// unprivileged account (whose /tmp name no real console uses), with another uid as the
// attacker.
#include "console/NeritVpnConsolePrivateFolder.h"
#include "console/NeritVpnConsoleSingleInstance.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaTestPrivateFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65532;
constexpr uid_t kAttacker = 65534;

// The body's text from a forked child (its exit code 0), or "child failed".
std::string inChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string text = body();
        (void)::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed: " + text;
}

// An environment variable set or removed for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class NeritVpnConsoleLockPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: acting as two other accounts";
        // The user's old lock folder under /tmp has one name on the machine: these tests run in
        // several processes at once (and other clones' too), so each holds it alone.
        placeLock_ = holdMachineWideLock();
        ASSERT_GE(placeLock_, 0);
        base_ = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_lockplace");
        ASSERT_FALSE(base_.empty());
        ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
        static int serial = 0;
        domain_ = "lockplace-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!base_.empty())
            fs::remove_all(base_, ignored);
        fs::remove_all(userTmpFolder(), ignored);
        if (placeLock_ >= 0) {
            // Removed while held, so that nothing of the tests stays in /tmp; a waiter that
            // then holds the removed file tries again (holdMachineWideLock).
            ::unlink(kPlaceLockPath);
            ::close(placeLock_);
        }
    }

    static constexpr const char* kPlaceLockPath = "/tmp/neritvpn_lockplace_tests.lock";

    // The machine-wide lock file, held: the one that still has the name once it is held, since
    // the holder before removes the file when it lets go.
    static int holdMachineWideLock() {
        for (;;) {
            const int fd = ::open(kPlaceLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                return -1;
            struct stat held {
            }, named{};
            if (::fstat(fd, &held) == 0 && ::lstat(kPlaceLockPath, &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return fd;
            ::close(fd);
        }
    }

    static fs::path userTmpFolder() { return "/tmp/neritvpn-console-" + std::to_string(kUser); }

    fs::path base_;
    std::string domain_;
    int placeLock_ = -1;
};

void makeFolder(const fs::path& path, uid_t owner, mode_t mode) {
    ASSERT_TRUE(fs::create_directory(path)) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Each state of the home and the runtime folder: the lock goes to the home's folder
// whenever the home can hold it, whatever the runtime folder is; to the runtime folder
// only when the home cannot; under /tmp only when neither can.
TEST_F(NeritVpnConsoleLockPlaceTest, TheHomeHoldsTheLockWhenItCanTheRuntimeFolderElseTmp) {
    enum class Home { Own, ReadOnly, Others };
    enum class Runtime { Own, Others, None };
    enum class Place { Home, Runtime, Tmp };
    struct Case {
        const char* name;
        Home home;
        Runtime runtime;
        Place place;
    };
    const std::vector<Case> cases = {
        {"own home, own runtime folder", Home::Own, Runtime::Own, Place::Home},
        {"own home, no runtime folder", Home::Own, Runtime::None, Place::Home},
        {"own home, another's runtime folder", Home::Own, Runtime::Others, Place::Home},
        {"another's home, own runtime folder", Home::Others, Runtime::Own, Place::Runtime},
        {"read-only home, own runtime folder", Home::ReadOnly, Runtime::Own, Place::Runtime},
        {"read-only home, no runtime folder", Home::ReadOnly, Runtime::None, Place::Tmp},
        {"another's home, no runtime folder", Home::Others, Runtime::None, Place::Tmp},
        {"another's home, another's runtime folder", Home::Others, Runtime::Others, Place::Tmp},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(userTmpFolder(), ignored);
        const fs::path home = base_ / ("home" + std::to_string(++serial));
        makeFolder(home, c.home == Home::Others ? kAttacker : kUser, c.home == Home::ReadOnly ? 0555 : 0755);
        const fs::path runtime = base_ / ("run" + std::to_string(serial));
        makeFolder(runtime, c.runtime == Runtime::Others ? kAttacker : kUser, 0700);
        const std::string domain = domain_;
        const std::string homePath = home.string();
        const std::optional<std::string> runtimePath =
            c.runtime == Runtime::None ? std::nullopt : std::optional<std::string>(runtime.string());
        const std::string result = inChild([&]() -> std::string {
            if (::setegid(kUser) != 0 || ::seteuid(kUser) != 0)
                return "cannot become the user";
            ::setenv("HOME", homePath.c_str(), 1);
            runtimePath ? ::setenv("XDG_RUNTIME_DIR", runtimePath->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
            return NeritVpnConsoleSingleInstance::lockPath(KaString(domain)).toStdString();
        });
        const fs::path folder = c.place == Place::Home      ? home / neritVpnHomePrivateFolderName()
                                : c.place == Place::Runtime ? runtime
                                                            : userTmpFolder();
        EXPECT_EQ(result, (folder / ("NeritVpnConsole-" + domain + ".lock")).string());
    }
}

// A start with a runtime folder and one without (env -i, cron, su) find one lock, either
// first: the second is refused and shows the first, so that one can take back what the
// other left waiting beside it.
TEST_F(NeritVpnConsoleLockPlaceTest, AStartWithARuntimeFolderAndOneWithoutShareOneLock) {
    const fs::path home = base_ / "home";
    makeFolder(home, kUser, 0755);
    const fs::path runtime = base_ / "run";
    makeFolder(runtime, kUser, 0700);
    const std::string domain = domain_;
    const std::string homePath = home.string();
    const std::string runtimePath = runtime.string();
    const std::string result = inChild([&]() -> std::string {
        if (::setegid(kUser) != 0 || ::seteuid(kUser) != 0)
            return "cannot become the user";
        ::setenv("HOME", homePath.c_str(), 1);
        const auto withRuntime = [&](bool set) {
            set ? ::setenv("XDG_RUNTIME_DIR", runtimePath.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
        };
        std::string text;
        for (const bool firstWithRuntime : {true, false}) {
            withRuntime(firstWithRuntime);
            const KaString firstPath = NeritVpnConsoleSingleInstance::lockPath(KaString(domain));
            NeritVpnConsoleSingleInstance first{KaString(domain)};
            withRuntime(!firstWithRuntime);
            const bool samePath = NeritVpnConsoleSingleInstance::lockPath(KaString(domain)) == firstPath;
            NeritVpnConsoleSingleInstance second{KaString(domain)};
            text += std::string(first.locked() ? "first holds" : "first runs without") +
                    (samePath ? ", one path" : ", two paths") +
                    (second.acquired() ? ", second started" : ", second refused") +
                    (NeritVpnConsoleSingleInstance::takeShowRequest() ? ", shown\n" : ", not shown\n");
        }
        return text;
    });
    EXPECT_EQ(result, "first holds, one path, second refused, shown\nfirst holds, one path, second refused, shown\n");
}

// A console of an earlier version took the lock in the runtime folder first: a start
// beside it is refused and asks it to show itself there; and one started while this
// console runs finds that lock held and reaches this console through the channel beside it.
TEST_F(NeritVpnConsoleLockPlaceTest, AConsoleOfAnEarlierVersionAndThisOneNeverRunSideBySide) {
    const fs::path home = base_ / "home";
    makeFolder(home, 0, 0755);
    const fs::path runtime = base_ / "run";
    makeFolder(runtime, 0, 0700);
    ScopedVariable homeVariable("HOME", home.string());
    ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", runtime.string());
    const fs::path lock = runtime / ("NeritVpnConsole-" + domain_ + ".lock");
    const fs::path channel = runtime / ("NeritVpnConsole-" + domain_ + ".show");

    // The earlier console: its lock held and its channel read.
    ASSERT_EQ(::mkfifo(channel.c_str(), 0600), 0);
    const int earlierChannel = ::open(channel.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(earlierChannel, 0);
    const int earlierLock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(earlierLock, 0);
    ASSERT_EQ(::flock(earlierLock, LOCK_EX | LOCK_NB), 0);
    {
        NeritVpnConsoleSingleInstance beside{KaString(domain_)};
        EXPECT_FALSE(beside.acquired());
        char byte = 0;
        EXPECT_EQ(::read(earlierChannel, &byte, 1), 1);
    }
    ::close(earlierLock);

    NeritVpnConsoleSingleInstance console{KaString(domain_)};
    ASSERT_TRUE(console.acquired() && console.locked());
    EXPECT_EQ(console.earlierLockPath().toStdString(), lock.string());
    // An earlier console's start: its lock is held, and it writes into the channel beside it.
    const int laterLock = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(laterLock, 0);
    EXPECT_NE(::flock(laterLock, LOCK_EX | LOCK_NB), 0);
    ::close(laterLock);
    const int request = ::open(channel.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(request, 0);
    EXPECT_EQ(::write(request, "x", 1), 1);
    ::close(request);
    ::close(earlierChannel);
    EXPECT_TRUE(NeritVpnConsoleSingleInstance::takeShowRequest());
}

// The old place under /tmp taken by another account, and no runtime folder: the lock goes
// to the home's folder for this machine, a second start is refused there, and it still is
// after the attacker removes its folder again (the place never depends on it).
TEST_F(NeritVpnConsoleLockPlaceTest, APlantedTmpFolderWithoutARuntimeFolderStillGivesOneConsole) {
    const fs::path home = base_ / "home";
    ASSERT_TRUE(fs::create_directory(home));
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    std::error_code ignored;
    fs::remove_all(userTmpFolder(), ignored);
    ASSERT_TRUE(fs::create_directory(userTmpFolder()));
    ASSERT_EQ(::chown(userTmpFolder().c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::chmod(userTmpFolder().c_str(), 0700), 0);

    const std::string domain = domain_;
    const std::string homePath = home.string();
    const std::string planted = userTmpFolder().string();
    const std::string result = inChild([&]() -> std::string {
        if (::setegid(kUser) != 0 || ::seteuid(kUser) != 0)
            return "cannot become the user";
        ::setenv("HOME", homePath.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        std::string text = NeritVpnConsoleSingleInstance::lockPath(KaString(domain)).toStdString() + "\n";
        NeritVpnConsoleSingleInstance first{KaString(domain)};
        text += first.acquired() && first.locked() ? "first holds\n" : "first runs without the lock\n";
        {
            NeritVpnConsoleSingleInstance second{KaString(domain)};
            text += second.acquired() ? "second started\n" : "second refused\n";
        }
        text += NeritVpnConsoleSingleInstance::takeShowRequest() ? "shown\n" : "not shown\n";
        // The attacker takes its folder away again (root's saved uid stands in for it).
        if (::seteuid(0) != 0 || ::rmdir(planted.c_str()) != 0 || ::seteuid(kUser) != 0)
            return text + "cannot remove the planted folder";
        NeritVpnConsoleSingleInstance third{KaString(domain)};
        text += third.acquired() ? "third started\n" : "third refused\n";
        return text;
    });
    const std::string lock = homePath + "/" + neritVpnHomePrivateFolderName() + "/NeritVpnConsole-" + domain + ".lock";
    EXPECT_EQ(result, lock + "\nfirst holds\nsecond refused\nshown\nthird refused\n");
    const fs::path folder = home / neritVpnHomePrivateFolderName();
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A domain too long for the lock's file name says so, not that a folder is someone else's.
TEST_F(NeritVpnConsoleLockPlaceTest, ADomainTooLongForTheLockNameSaysSo) {
    ScopedVariable runtime("XDG_RUNTIME_DIR", base_.string());
    ScopedVariable home("HOME", base_.string());
    ASSERT_EQ(::chmod(base_.c_str(), 0700), 0);
    KaAnyLogCapture log;
    const std::string domain(300, 'd');
    {
        NeritVpnConsoleSingleInstance instance{KaString(domain)};
        EXPECT_TRUE(instance.acquired());
        EXPECT_FALSE(instance.locked());
    }
    EXPECT_EQ(NeritVpnConsoleSingleInstance::lockPath(KaString(domain)), KaString());
    const auto lines = log.messages("neritvpn.console.instance");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "The IPC domain name is 300 bytes long, too long for the one-console lock's file name (at "
                             "most 234 bytes): the console runs without the lock, and a second one may start.");

    // The longest that fits still gets its lock.
    const std::string longest(234, 'd');
    NeritVpnConsoleSingleInstance fits{KaString(longest)};
    EXPECT_TRUE(fits.locked());
}

// The show channel removed, replaced by another pipe or a file, or opened to others by a
// program of the user's own while the console runs: the console makes it anew, and later
// starts reach it again.
TEST_F(NeritVpnConsoleLockPlaceTest, AReplacedShowChannelIsMadeAnewAndLaterStartsReachTheConsole) {
    ScopedVariable runtime("XDG_RUNTIME_DIR", base_.string());
    ASSERT_EQ(::chmod(base_.c_str(), 0700), 0);
    const fs::path channel = base_ / ("NeritVpnConsole-" + domain_ + ".show");
    const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
        {"removed", [&] { fs::remove(channel); }},
        {"another pipe",
         [&] {
             fs::remove(channel);
             ASSERT_EQ(::mkfifo(channel.c_str(), 0600), 0);
         }},
        {"a file",
         [&] {
             fs::remove(channel);
             std::ofstream(channel) << "x";
         }},
        {"opened to others", [&] { ASSERT_EQ(::chmod(channel.c_str(), 0622), 0); }},
    };
    NeritVpnConsoleSingleInstance console{KaString(domain_)};
    ASSERT_TRUE(console.locked());
    for (const auto& [name, replace] : replacements) {
        SCOPED_TRACE(name);
        replace();
        EXPECT_FALSE(NeritVpnConsoleSingleInstance::takeShowRequest()); // the console's next look
        NeritVpnConsoleSingleInstance later{KaString(domain_)};
        EXPECT_FALSE(later.acquired());
        EXPECT_TRUE(NeritVpnConsoleSingleInstance::takeShowRequest());
        EXPECT_TRUE(fs::is_fifo(channel));
    }
}

} // namespace
