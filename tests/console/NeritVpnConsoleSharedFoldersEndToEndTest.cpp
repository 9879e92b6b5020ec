// The real console program started as `env -i`, cron or a service manager start it, with
// HOME empty or unset and no runtime folder, after another account filled the shared
// temporary folder: the crash folder under it made first with a link to the victim's
// file, a pipe or a folder in place of the log and the markers, and the one-console lock's
// old folder taken. The console starts, writes only into the home the password database
// gives, leaves every file of the victim's as it was, and a second start still finds the
// first.
//
// Started from the shared folder itself (a terminal in /tmp) with the stand-in agent, the
// console's remote object meets another account's "systemConfig" there, as a link or as
// a folder of its own: it follows nothing, reads none of its layers, writes and prunes
// nothing in it, and says so in the runtime log.
//
// Each console runs in a mount namespace of its own in which /tmp is a folder of this
// test's (with the X server's socket folder bound in) and /root, root's home in the
// password database, is another: the machine's real folders are never touched. The test
// runs as root; files of "another account" belong to an unprivileged uid.
#include "console/NeritVpnConsolePrivateFolder.h"
#include "console/NeritVpnConsoleRun.h"
#include "console/NeritVpnConsoleSingleInstance.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/Signal.h"
#include "remote/RpcMethodClient.h"

#include "support/KaProcessStateText.h"
#include "support/KaTestPrivateFolders.h"
#include "support/KaXvfbServer.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_console_shared_folders_end_to_end_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using neritvpn::test::trackConsole;

constexpr uid_t kAttacker = 65534;
constexpr int kNoNamespace = 77;
constexpr std::uintmax_t kVictimSize = 12700000;

// Ends the child, saying which step of the arrangement failed and why.
[[noreturn]] void noNamespace(const char* step) {
    char text[160];
    const int length = std::snprintf(text, sizeof text, "namespace: %s failed (errno %d)\n", step, errno);
    (void)::write(2, text, static_cast<std::size_t>(length));
    ::_exit(kNoNamespace);
}

// Arranges, in a forked child before the program runs, the namespace's own /tmp and /root.
// Only system calls: the child of a threaded process.
[[noreturn]] void execInNamespace(const char* sharedTmp, const char* rootHome, const char* workingFolder,
                                  char* const argv[]) {
    const int program = ::open(NERITVPN_CONSOLE_PROGRAM, O_PATH | O_CLOEXEC);
    if (program < 0)
        noNamespace("open the program");
    if (::unshare(CLONE_NEWNS) != 0)
        noNamespace("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        noNamespace("private mounts");
    // Opened in the new namespace: a bind takes its source from the namespace's own mounts.
    const int x11 = ::open("/tmp/.X11-unix", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (x11 < 0)
        noNamespace("open the X socket folder");
    char x11Path[64];
    std::snprintf(x11Path, sizeof x11Path, "/proc/self/fd/%d", x11);
    if (::mount(rootHome, "/root", nullptr, MS_BIND, nullptr) != 0)
        noNamespace("bind /root");
    if (::mount(sharedTmp, "/tmp", nullptr, MS_BIND, nullptr) != 0)
        noNamespace("bind /tmp");
    if (::mount(x11Path, "/tmp/.X11-unix", nullptr, MS_BIND, nullptr) != 0)
        noNamespace("bind the X socket folder");
    if (::chdir(workingFolder) != 0)
        noNamespace("chdir");
    // The program by its descriptor: its path may lie below the folder just covered.
    ::execveat(program, "", argv, environ, AT_EMPTY_PATH);
    ::_exit(127);
}

// One start of the program in its namespace, standard output and error collected.
class NamespacedConsole {
public:
    NamespacedConsole(const fs::path& sharedTmp, const fs::path& rootHome, const fs::path& workingFolder,
                      const std::optional<std::string>& home, const std::optional<std::string>& runtime,
                      const std::string& display, const std::string& domain) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        char program[] = NERITVPN_CONSOLE_PROGRAM;
        char* argv[] = {program, nullptr};
        // The working folder as the program sees it, below the namespace's /tmp.
        const std::string working = "/tmp" / fs::relative(workingFolder, sharedTmp);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
            runtime ? ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv(kNeritVpnConsoleDomainVariable, domain.c_str(), 1);
            execInNamespace(sharedTmp.c_str(), rootHome.c_str(), working.c_str(), argv);
        }
        ::close(out[1]);
        output_ = out[0];
        ::fcntl(output_, F_SETFL, O_NONBLOCK);
    }
    ~NamespacedConsole() {
        if (pid_ > 0 && !ended()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            ::close(output_);
    }
    NamespacedConsole(const NamespacedConsole&) = delete;
    NamespacedConsole& operator=(const NamespacedConsole&) = delete;

    pid_t pid() const { return pid_; }
    bool ended() {
        int status = 0;
        if (!ended_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        return ended_;
    }
    int exitCode() const { return exitCode_; }
    const std::string& output() {
        char buffer[4096];
        for (ssize_t got; (got = ::read(output_, buffer, sizeof buffer)) > 0;)
            text_.append(buffer, static_cast<std::size_t>(got));
        return text_;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool ended_ = false;
    int exitCode_ = -1000;
    std::string text_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool windowShown(const std::string& display, const std::string& title) {
    const std::string command = "DISPLAY=" + display + " xdotool search --name '^" + title + "$' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void makeFolder(const fs::path& path, mode_t mode, uid_t owner) {
    ASSERT_TRUE(fs::create_directory(path)) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

void plantLink(const fs::path& at, const fs::path& target) {
    fs::create_symlink(target, at);
    ASSERT_EQ(::lchown(at.c_str(), kAttacker, kAttacker), 0);
}

void plantPipe(const fs::path& at) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
    ASSERT_EQ(::chown(at.c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry at and below the path, links not followed: kind and mode, owner, and the
// bytes of a file or the target of a link.
std::map<std::string, std::string> snapshot(const fs::path& top) {
    const auto describe = [](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return std::string("gone");
        std::string text = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid);
        if (S_ISREG(info.st_mode)) {
            std::stringstream bytes;
            bytes << std::ifstream(path).rdbuf();
            text += " " + bytes.str();
        }
        if (S_ISLNK(info.st_mode))
            text += " -> " + fs::read_symlink(path).string();
        return text;
    };
    std::map<std::string, std::string> entries{{top.string(), describe(top)}};
    if (fs::is_directory(fs::symlink_status(top))) {
        for (const auto& entry : fs::recursive_directory_iterator(top))
            entries[entry.path().string()] = describe(entry.path());
    }
    return entries;
}

void plantFile(const fs::path& path, const std::string& text, uid_t owner) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

// Another account's configuration tree for the console's "gui" object in the domain: layer
// folders open to all, layers whose keys say where they came from, a user layer cut short
// (a save would keep it aside and prune its copies), and at the names of its kept copies
// two older ones of the user's own and four newer ones of the other account's.
void plantConfiguration(const fs::path& folder, const std::string& domain) {
    makeFolder(folder, 0777, kAttacker);
    for (const char* layer : {"global", "local", "user"})
        makeFolder(folder / layer, 0777, kAttacker);
    const std::string objectFile = domain + "_hollin_gui.json";
    plantFile(folder / "global" / "gui.json", R"({"planted-global": true})", kAttacker);
    plantFile(folder / "local" / objectFile, R"({"planted-local": true})", kAttacker);
    const fs::path user = folder / "user" / objectFile;
    plantFile(user, R"({"planted-user": tr)", kAttacker);
    for (const char* stamp : {"20200101T000000Z", "20200101T000001Z"})
        plantFile(user.string() + ".unreadable-" + stamp, "the user's kept copy", 0);
    for (const char* stamp : {"20300101T000000Z", "20300101T000001Z", "20300101T000002Z", "20300101T000003Z"})
        plantFile(user.string() + ".unreadable-" + stamp, "another account's", kAttacker);
}

// What the console's "gui" object publishes on its configuration signal, held value included.
struct GuiConfigWatch {
    explicit GuiConfigWatch(const std::string& domain)
        : address(KaString(domain), "hollin/gui"), signal(address, KaString("__config__|gui")) {
        subscription = signal.connect(
            [this](unsigned long, const KaString& text) {
                std::lock_guard<std::mutex> lock(mutex);
                texts.push_back(text.toStdString());
            },
            true, 0);
    }
    std::vector<std::string> published() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    ka::ipc::Registry address;
    ka::ipc::Signal<unsigned long, KaString> signal;
    ka::ipc::Signal<unsigned long, KaString>::Subscription subscription;
    std::mutex mutex;
    std::vector<std::string> texts;
};

struct Victim {
    fs::path path;   // as the test sees it
    fs::path inside; // as the console sees it, in its namespace
    std::string start;
    std::uintmax_t size = 0;
};

class NeritVpnConsoleSharedFoldersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a mount namespace and another account's files";
        base_ = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_shared");
        ASSERT_FALSE(base_.empty());
        sharedTmp_ = base_ / "tmp";
        rootHome_ = base_ / "root";
        makeFolder(sharedTmp_, 01777, 0);
        makeFolder(sharedTmp_ / ".X11-unix", 01777, 0);
        makeFolder(rootHome_, 0700, 0);
        working_ = sharedTmp_ / "work";
        makeFolder(working_, 0777, 0);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!base_.empty())
            fs::remove_all(base_, ignored);
    }

    // A file of the victim's (root's) own in its home, with known bytes.
    Victim victimFile(const std::string& name, std::uintmax_t size) {
        Victim victim{rootHome_ / name, fs::path("/root") / name, "the victim's own " + name + "\n", size};
        std::ofstream(victim.path) << victim.start;
        fs::resize_file(victim.path, size);
        return victim;
    }
    static void expectUntouched(const Victim& victim) {
        ASSERT_TRUE(fs::is_regular_file(victim.path)) << victim.path;
        EXPECT_EQ(fs::file_size(victim.path), victim.size) << victim.path;
        std::string start(victim.start.size(), '\0');
        std::ifstream(victim.path).read(start.data(), static_cast<std::streamsize>(start.size()));
        EXPECT_EQ(start, victim.start) << victim.path;
    }

    // The old crash folder under the shared folder, made first by another account, with
    // the log's name planted as a link to a victim's file or as a pipe.
    fs::path plantCrashFolder(bool logAsPipe, const Victim& big, const Victim& other) {
        const fs::path folder = sharedTmp_ / "KaCrashDumps" / "NeritVpnConsole";
        makeFolder(sharedTmp_ / "KaCrashDumps", 0777, kAttacker);
        makeFolder(folder, 0777, kAttacker);
        if (logAsPipe)
            plantPipe(folder / "NeritVpnConsole_runtime.log");
        else
            plantLink(folder / "NeritVpnConsole_runtime.log", big.inside);
        // A folder where the full log would be moved aside: the move fails.
        makeFolder(folder / "NeritVpnConsole_runtime.log.1", 0777, kAttacker);
        plantPipe(folder / "last_crash.txt");
        plantLink(folder / "last_startup_failure.txt", other.inside);
        return folder;
    }

    fs::path base_;
    fs::path sharedTmp_;
    fs::path rootHome_;
    fs::path working_;
};

TEST_F(NeritVpnConsoleSharedFoldersEndToEnd, PlantedLinksPipesAndFoldersLeaveTheVictimsFilesAndOneConsole) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    struct Case {
        const char* name;
        std::optional<std::string> home;
        bool logAsPipe;
        // The runtime folder; a shared one is never used.
        std::optional<std::string> runtime;
    };
    const std::vector<Case> cases = {
        {"HOME empty, the log a link", std::string(), false, std::nullopt},
        {"HOME empty, the log a pipe", std::string(), true, std::nullopt},
        {"HOME unset, the runtime folder a shared one", std::nullopt, false, std::string("/tmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Victim big = victimFile("big.dat", kVictimSize);
        const Victim other = victimFile("other.txt", 253);
        const fs::path planted = plantCrashFolder(c.logAsPipe, big, other);
        const std::vector<std::string> plantedNames = namesIn(planted);
        // The one-console lock's old folder, taken by the other account.
        makeFolder(sharedTmp_ / "neritvpn-console-0", 0700, kAttacker);

        ka::ipc::test::IpcTestDomain domain;
        const std::string domainName = domain.name().toStdString();
        NamespacedConsole first(sharedTmp_, rootHome_, working_, c.home, c.runtime, server.display(), domainName);
        trackConsole(domain, first.pid());
        ASSERT_TRUE(waitFor([&] { return windowShown(server.display(), "NERIT VPN") || first.ended(); }))
            << first.output();
        if (first.ended() && first.exitCode() == kNoNamespace)
            GTEST_SKIP() << "needs root: no mount namespace can be made here: " << first.output();
        ASSERT_FALSE(first.ended()) << "exit " << first.exitCode() << "\n" << first.output();

        NamespacedConsole second(sharedTmp_, rootHome_, working_, c.home, c.runtime, server.display(), domainName);
        trackConsole(domain, second.pid());
        EXPECT_TRUE(waitFor([&] { return second.ended(); }, 30s)) << second.output();
        EXPECT_EQ(second.exitCode(), 0) << second.output();
        EXPECT_NE(second.output().find(kNeritVpnConsoleAlreadyRunning), std::string::npos) << second.output();

        // Written where the password database puts root's home, and only there.
        const fs::path crashFolder = rootHome_ / "KaCrashDumps" / "NeritVpnConsole";
        EXPECT_TRUE(fs::is_directory(crashFolder));
        for (const std::string& name : namesIn(sharedTmp_))
            EXPECT_FALSE(name.starts_with("NeritVpnConsole-")) << name << " in the shared folder";
        EXPECT_TRUE(
            fs::exists(rootHome_ / neritVpnHomePrivateFolderName() / ("NeritVpnConsole-" + domainName + ".lock")));

        ::kill(first.pid(), SIGTERM);
        EXPECT_TRUE(waitFor([&] { return first.ended(); }, 30s));
        EXPECT_EQ(first.exitCode(), 0) << first.output();
        // The settings are saved after a quiet pause, or at the latest when the console ends.
        EXPECT_TRUE(fs::is_directory(rootHome_ / "NERIT" / "NeritVpnConsole"));
        expectUntouched(big);
        expectUntouched(other);
        EXPECT_EQ(namesIn(planted), plantedNames);
        EXPECT_TRUE(fs::is_fifo(planted / "last_crash.txt"));
        EXPECT_TRUE(namesIn(working_).empty()) << "settings or logs in the working folder";
    }
}

} // namespace

// With no folder of the user's own at all (the home another account's, no runtime folder)
// the console still starts, says once on standard error that it runs without a runtime
// log, and writes nothing anywhere.
TEST_F(NeritVpnConsoleSharedFoldersEndToEnd, WithNoFolderOfItsOwnTheConsoleStartsWithoutALogAndSaysSo) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    const Victim big = victimFile("big.dat", kVictimSize);
    const Victim other = victimFile("other.txt", 253);
    const fs::path planted = plantCrashFolder(false, big, other);
    const std::vector<std::string> plantedNames = namesIn(planted);
    ASSERT_EQ(::chown(rootHome_.c_str(), kAttacker, kAttacker), 0);

    ka::ipc::test::IpcTestDomain domain;
    NamespacedConsole console(sharedTmp_, rootHome_, working_, std::string(), std::nullopt, server.display(),
                              domain.name().toStdString());
    trackConsole(domain, console.pid());
    ASSERT_TRUE(waitFor([&] { return windowShown(server.display(), "NERIT VPN") || console.ended(); }))
        << console.output();
    if (console.ended() && console.exitCode() == kNoNamespace)
        GTEST_SKIP() << "needs root: no mount namespace can be made here: " << console.output();
    ASSERT_FALSE(console.ended()) << "exit " << console.exitCode() << "\n" << console.output();
    ::kill(console.pid(), SIGTERM);
    EXPECT_TRUE(waitFor([&] { return console.ended(); }, 30s));
    EXPECT_EQ(console.exitCode(), 0) << console.output();

    const std::string said = "No folder of this user's own can hold the runtime log and crash reports (the home "
                             "folder /root belongs to another account): the console runs without them.\n";
    const std::string& output = console.output();
    EXPECT_NE(output.find(said), std::string::npos) << output;
    EXPECT_EQ(output.find(said), output.rfind(said)) << "said once";
    expectUntouched(big);
    expectUntouched(other);
    EXPECT_EQ(namesIn(planted), plantedNames);
    EXPECT_EQ(namesIn(rootHome_), (std::vector<std::string>{"big.dat", "other.txt"}));
    EXPECT_TRUE(namesIn(working_).empty()) << "settings or logs in the working folder";
}

// Another account made "systemConfig" in the shared folder first, as a link to a tree of
// its own or as that tree itself. The console started there with an agent reads none of
// its layers (its published view holds no planted key), writes nothing into it when a
// configuration comes from elsewhere and its factory procedures run, prunes none of the
// copies there, and says once in the runtime log that it runs with default layers.
TEST_F(NeritVpnConsoleSharedFoldersEndToEnd, AnotherAccountsConfigurationFolderIsNeitherFollowedReadNorPruned) {
    kalyx::test::KaXvfbServer& server = kalyx::test::KaXvfbServer::shared();
    ASSERT_TRUE(server.started()) << server.error();
    KaCoreApplication& loop = *KaCoreApplication::instance(true);
    struct Case {
        const char* name;
        bool asLink;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a link to the other account's tree", true, "/tmp/systemConfig is a link"},
        {"a folder of the other account's", false, "/tmp/systemConfig belongs to another account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ka::ipc::test::IpcTestDomain domain;
        const std::string domainName = domain.name().toStdString();
        const fs::path planted = sharedTmp_ / (c.asLink ? "elsewhere" : "systemConfig");
        plantConfiguration(planted, domainName);
        if (c.asLink) {
            fs::create_symlink("elsewhere", sharedTmp_ / "systemConfig");
            ASSERT_EQ(::lchown((sharedTmp_ / "systemConfig").c_str(), kAttacker, kAttacker), 0);
        }
        const auto plantedBefore = snapshot(planted);
        const auto linkBefore = snapshot(sharedTmp_ / "systemConfig");
        const std::vector<std::string> sharedNames = namesIn(sharedTmp_);

        neritvpn::test::TestAgentProcess agent(domain);
        ASSERT_TRUE(agent.ready());
        GuiConfigWatch watch(domainName);
        NamespacedConsole console(sharedTmp_, rootHome_, sharedTmp_, std::nullopt, std::nullopt, server.display(),
                                  domainName);
        trackConsole(domain, console.pid());
        const auto self = ka::ipc::test::selfPid();
        for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
            ka::ipc::test::trackRpc(domain, "hollin/gui", method, {self});
        // The console's object publishes its view once it has found the agent.
        const bool published = ka::ipc::test::pumpUntil(
            loop, [&] { return !watch.published().empty() || console.ended(); }, std::chrono::seconds(120));
        if (console.ended() && console.exitCode() == kNoNamespace)
            GTEST_SKIP() << "needs root: no mount namespace can be made here: " << console.output();
        ASSERT_TRUE(published && !console.ended()) << console.output() << kalyx::test::processStateText(console.pid());
        for (const std::string& text : watch.published())
            EXPECT_EQ(text.find("planted"), std::string::npos) << text;

        // A view from another process of the user's changes the user layer, which the
        // console would save; the factory procedures fold it into the local layer and
        // flush and remove the user file. Only once the save is refused has the change come.
        ASSERT_EQ(watch.signal.publish(7, KaString(R"({"pushed": 1})")), ka::ipc::SignalPublishResult::Published);
        ka::ipc::RpcMethodClient<bool> save(domain.name(), "hollin/gui", "system/saveAsFactory", "test");
        ka::ipc::RpcMethodClient<bool> reset(domain.name(), "hollin/gui", "system/resetFactory", "test");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool refused = false;
        while (!refused && std::chrono::steady_clock::now() < deadline) {
            refused = !save.call(20000) && save.lastError().empty();
            if (!refused)
                ka::ipc::test::pumpFor(loop, std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(refused) << "the local layer was saved: " << save.lastError().toStdString();
        EXPECT_TRUE(reset.call(20000)) << reset.lastError().toStdString();

        ::kill(console.pid(), SIGTERM);
        EXPECT_TRUE(waitFor([&] { return console.ended(); }, 30s));
        EXPECT_EQ(console.exitCode(), 0) << console.output();
        EXPECT_EQ(snapshot(planted), plantedBefore);
        EXPECT_EQ(snapshot(sharedTmp_ / "systemConfig"), linkBefore);
        EXPECT_EQ(namesIn(sharedTmp_), sharedNames);
        std::stringstream logged;
        logged << std::ifstream(rootHome_ / "KaCrashDumps" / "NeritVpnConsole" / "NeritVpnConsole_runtime.log").rdbuf();
        const std::string said = std::string(c.said) + "; remote objects run with default (empty) layers";
        EXPECT_NE(logged.str().find(said), std::string::npos) << logged.str();
        EXPECT_EQ(logged.str().find(said), logged.str().rfind(said)) << "said once";
    }
}

} // namespace nerit_vpn_console_shared_folders_end_to_end_test
