// Where the one-console lock lives when the session has no runtime folder (env -i, cron,
// su), with another account's folder already at the old place under /tmp; a domain too
// long for the lock's file name; and a show channel that a program of the user's own
// replaced while the console runs. The tests run as root; the cases under /tmp run in a
// forked child as an unprivileged account (whose /tmp name no real console uses), with
// another uid as the attacker.
#include "console/NeritVpnConsolePrivateFolder.h"
#include "console/NeritVpnConsoleSingleInstance.h"

#include "support/KaAnyLogCapture.h"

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
            GTEST_SKIP() << "needs root to act as two other accounts";
        // The user's old lock folder under /tmp has one name on the machine: these tests run in
        // several processes at once (and other clones' too), so each holds it alone.
        placeLock_ = holdMachineWideLock();
        ASSERT_GE(placeLock_, 0);
        char pattern[] = "/tmp/neritvpn_lockplace_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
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
