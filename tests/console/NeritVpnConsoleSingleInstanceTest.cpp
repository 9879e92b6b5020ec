// The one-console lock against a neighbour who can write where it looks: another
// account's runtime folder or lock file, a folder open to others, a link, and a pid
// rewritten in the lock file. Another account is stood in for by an unprivileged uid, whose
// files only root can plant: without root those tests skip. A "bystander" is a process of this test that is no console;
// it keeps SIGUSR1's default action, which ends it, so a signal sent to it shows.
#include "console/NeritVpnConsoleSingleInstance.h"
#include "console/NeritVpnConsolePrivateFolder.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaTestAccount.h"
#include "support/KaTestPrivateFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kOtherAccount = 65534;
constexpr uid_t kLockedOutAccount = 65533;

// A process that is no console. With a lock file given it holds an flock on it and writes
// its own pid there, as a console of another account (or an attacker) would.
class Bystander {
public:
    explicit Bystander(const std::optional<fs::path>& lockFile = std::nullopt) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            ::signal(SIGUSR1, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (lockFile) {
                const int fd = ::open(lockFile->c_str(), O_RDWR);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                    _exit(2);
                char text[32];
                const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
                (void)::pwrite(fd, text, static_cast<std::size_t>(length), 0);
            }
            (void)::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ready_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Bystander() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Ends it and tells whether it was still there, untouched by any signal before.
    bool untouched() {
        std::this_thread::sleep_for(50ms); // a signal sent by the start has arrived by now
        int status = 0;
        const bool aliveBefore = ::waitpid(pid_, &status, WNOHANG) == 0;
        if (aliveBefore) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        ended_ = true;
        return aliveBefore && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    bool ended_ = false;
};

void writeFile(const fs::path& path, const std::string& text, mode_t mode, uid_t owner) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

class NeritVpnConsoleSingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "HOME"}) {
            const char* before = std::getenv(name);
            variablesBefore_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
        }
        home_ = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_lock_home");
        ASSERT_FALSE(home_.empty());
        ::setenv("HOME", home_.c_str(), 1);
        startCase();
    }
    void TearDown() override {
        endCase();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
        for (const auto& [name, value] : variablesBefore_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // A private runtime folder of this account and a domain of the case's own.
    void startCase() {
        runtime_ = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_lock_test");
        ASSERT_FALSE(runtime_.empty());
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        static int serial = 0;
        domain_ = "locktest-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    }
    void endCase() {
        std::error_code ignored;
        fs::remove_all(runtime_, ignored);
        for (const char* suffix : {".lock", ".show"})
            fs::remove(homeFolder() / ("NeritVpnConsole-" + domain_ + suffix), ignored);
    }

    // Where the lock goes, whatever the runtime folder is: the home's folder for this machine.
    fs::path homeFolder() const { return home_ / neritVpnHomePrivateFolderName(); }
    fs::path lockIn(const fs::path& folder) const { return folder / ("NeritVpnConsole-" + domain_ + ".lock"); }
    KaString domain() const { return KaString(domain_); }

    fs::path runtime_;
    fs::path home_;
    std::vector<std::pair<const char*, std::optional<std::string>>> variablesBefore_;
    std::string domain_;
};

TEST_F(NeritVpnConsoleSingleInstanceTest, ASecondStartAsksTheHolderThroughItsOwnChannelNeverByAPid) {
    EXPECT_EQ(NeritVpnConsoleSingleInstance::lockPath(domain()).toStdString(), lockIn(homeFolder()).string());
    NeritVpnConsoleSingleInstance first(domain());
    ASSERT_TRUE(first.acquired());
    ASSERT_TRUE(first.locked());
    EXPECT_FALSE(NeritVpnConsoleSingleInstance::takeShowRequest());

    // Someone of this account rewrites the pid in the lock file: later starts still reach
    // the console itself, and the process named there gets nothing.
    Bystander bystander;
    ASSERT_TRUE(bystander.ready());
    std::ofstream(lockIn(homeFolder()), std::ios::trunc) << bystander.pid() << "\n";
    for (int start = 0; start < 2; ++start) {
        NeritVpnConsoleSingleInstance later(domain());
        EXPECT_FALSE(later.acquired());
        EXPECT_TRUE(NeritVpnConsoleSingleInstance::takeShowRequest()) << start;
        EXPECT_FALSE(NeritVpnConsoleSingleInstance::takeShowRequest()) << start;
    }
    EXPECT_TRUE(bystander.untouched());
    const fs::path channel =
        NeritVpnConsoleSingleInstance::showChannelPath(KaString(lockIn(homeFolder()).string())).toStdString();
    EXPECT_TRUE(fs::is_fifo(channel)) << channel;
    EXPECT_EQ(fs::status(channel).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The holder writes its display into the lock; a later start reads it, kept to what a
// display name holds: a file rewritten with anything else (a pid, a control character, a
// long text) names no display.
TEST_F(NeritVpnConsoleSingleInstanceTest, ALaterStartReadsTheDisplayTheHolderShowsItsWindowsOn) {
    const char* own = std::getenv("DISPLAY");
    const std::optional<std::string> before = own != nullptr ? std::optional<std::string>(own) : std::nullopt;
    ::setenv("DISPLAY", "host-1.example:12.0", 1);
    {
        NeritVpnConsoleSingleInstance first(domain());
        ASSERT_TRUE(first.acquired());
        EXPECT_EQ(first.holderDisplay(), "");
        NeritVpnConsoleSingleInstance later(domain());
        EXPECT_FALSE(later.acquired());
        EXPECT_EQ(later.holderDisplay(), "host-1.example:12.0");
        EXPECT_TRUE(NeritVpnConsoleSingleInstance::takeShowRequest());
        for (const std::string& text : {std::string("12345\n"), std::string("display=:1\x1b[2J\n"),
                                        "display=" + std::string(300, 'a') + "\n", std::string("display=:3")}) {
            std::ofstream(lockIn(homeFolder()), std::ios::trunc) << text;
            EXPECT_EQ(NeritVpnConsoleSingleInstance(domain()).holderDisplay(), "") << text;
        }
        NeritVpnConsoleSingleInstance::takeShowRequest();
    }
    if (before)
        ::setenv("DISPLAY", before->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

TEST(NeritVpnConsoleSingleInstanceDisplays, TheSameDisplayWhateverItsScreen) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c : {Case{":0", ":0", true}, Case{":0", ":0.0", true}, Case{":0.1", ":0", true},
                          Case{"host:10.0", "host:10", true}, Case{":0", ":1", false}, Case{":1", ":10", false},
                          Case{"host:10", "other:10", false}, Case{"host.example:0", "host.example:0.0", true}})
        EXPECT_EQ(NeritVpnConsoleSingleInstance::sameDisplay(c.a, c.b), c.same) << c.a << " " << c.b;
}

// Each neighbour's doing leaves the runtime folder unusable: the lock stays in the user's
// own folder in the home, where a start takes it without a word; the neighbour's lock,
// held, is not taken for an earlier console's, and the process its file names gets no
// signal.
TEST_F(NeritVpnConsoleSingleInstanceTest, ANeighboursRuntimeFolderOrLockFileIsPassedOverWithoutASignal) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: planting another account's runtime folder and lock files";
    struct Case {
        const char* name;
        std::function<void(const fs::path& runtime, const fs::path& lock)> arrange;
    };
    const std::vector<Case> cases = {
        {"runtime folder open to others",
         [](const fs::path& runtime, const fs::path& lock) {
             ::chmod(runtime.c_str(), 01777);
             writeFile(lock, "", 0666, kOtherAccount);
         }},
        {"runtime folder of another account (su, sudo -E)",
         [](const fs::path& runtime, const fs::path& lock) {
             writeFile(lock, "", 0600, kOtherAccount);
             ::chown(runtime.c_str(), kOtherAccount, kOtherAccount);
         }},
        {"lock file of another account",
         [](const fs::path&, const fs::path& lock) { writeFile(lock, "", 0600, kOtherAccount); }},
        {"lock file open to others", [](const fs::path&, const fs::path& lock) { writeFile(lock, "", 0666, 0); }},
        {"lock file a link to another account's file",
         [](const fs::path& runtime, const fs::path& lock) {
             writeFile(runtime / "elsewhere", "", 0600, kOtherAccount);
             fs::create_symlink(runtime / "elsewhere", lock);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        endCase();
        startCase();
        const fs::path lock = lockIn(runtime_);
        c.arrange(runtime_, lock);
        Bystander holder(lock);
        ASSERT_TRUE(holder.ready());
        KaAnyLogCapture log;
        {
            EXPECT_EQ(NeritVpnConsoleSingleInstance::lockPath(domain()).toStdString(), lockIn(homeFolder()).string());
            NeritVpnConsoleSingleInstance instance(domain());
            EXPECT_TRUE(instance.acquired());
            EXPECT_TRUE(instance.locked());
            NeritVpnConsoleSingleInstance second(domain());
            EXPECT_FALSE(second.acquired());
            EXPECT_TRUE(NeritVpnConsoleSingleInstance::takeShowRequest());
        }
        EXPECT_TRUE(holder.untouched());
        EXPECT_TRUE(log.messages("neritvpn.console.instance").empty());
    }
}

// A show channel that is not the user's own private FIFO gets no request: whatever reads
// it is not this user's console.
TEST_F(NeritVpnConsoleSingleInstanceTest, AShowChannelOpenToOthersGetsNoRequest) {
    NeritVpnConsoleSingleInstance first(domain());
    ASSERT_TRUE(first.acquired());
    const fs::path channel =
        NeritVpnConsoleSingleInstance::showChannelPath(KaString(lockIn(homeFolder()).string())).toStdString();
    ASSERT_EQ(::chmod(channel.c_str(), 0622), 0);
    NeritVpnConsoleSingleInstance later(domain());
    EXPECT_FALSE(later.acquired());
    EXPECT_FALSE(NeritVpnConsoleSingleInstance::takeShowRequest());
}

// When neither the runtime folder, the home nor the folder under /tmp is usable, the
// console says so on standard error and in the log and runs without a lock. Run in a
// child under an account whose home is another's and whose /tmp folder another account
// has taken.
TEST_F(NeritVpnConsoleSingleInstanceTest, NoUsableFolderIsSaidOnStandardErrorAndRunsWithoutALock) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: another account's folders and a switch to a third account";
    // The console's own place under /tmp, so it goes however the test ends.
    const fs::path taken = "/tmp/neritvpn-console-" + std::to_string(kLockedOutAccount);
    std::error_code ignored;
    fs::remove_all(taken, ignored);
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removeTaken(&taken, [](const fs::path* path) {
        std::error_code ignored;
        fs::remove_all(*path, ignored);
    });
    ASSERT_TRUE(fs::create_directory(taken));
    ASSERT_EQ(::chown(taken.c_str(), kOtherAccount, kOtherAccount), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0700), 0);

    const fs::path logFile = runtime_.string() + "-runtime.log";
    writeFile(logFile, "", 0600, kLockedOutAccount);
    int errorPipe[2];
    ASSERT_EQ(pipe(errorPipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::dup2(errorPipe[1], 2);
        if (::seteuid(kLockedOutAccount) != 0)
            _exit(3);
        KaDebug::instance().setLogFilePath(logFile.string());
        KaDebug::instance().setFileLoggingEnabled(true);
        NeritVpnConsoleSingleInstance instance(KaString("locktest-nowhere"));
        _exit(instance.acquired() && !instance.locked() ? 0 : 1);
    }
    ::close(errorPipe[1]);
    std::string errors;
    char buffer[512];
    for (ssize_t got; (got = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;)
        errors.append(buffer, static_cast<std::size_t>(got));
    ::close(errorPipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove_all(taken, ignored);
    std::stringstream logged;
    logged << std::ifstream(logFile).rdbuf();
    fs::remove(logFile, ignored);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(errors.find("can hold the one-console lock"), std::string::npos) << errors;
    EXPECT_NE(errors.find("a second one may start"), std::string::npos) << errors;
    EXPECT_NE(logged.str().find("can hold the one-console lock"), std::string::npos) << logged.str();
}

} // namespace
