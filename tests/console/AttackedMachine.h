#pragma once

// One machine of the lock and row attacks, run side by side with others in one test: a
// name prefix of its own for the IPC layer (so that its machine-wide applications table
// is its own too, and an act on it reaches no other machine), an X server of its own, a
// root agent in the contract's mode (0666), one user's console and the attacker, an
// account with no privilege. Made and ended on the test's main thread (an X server dies
// with the thread that started it); its steps run on a thread of its own.
#include "console/NeritVpnConsoleAgentSession.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryTableHeader.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmObjectHeader.h"
#include "ipc/SubscribersRegistryTable.h"

#include "ConsoleEndToEnd.h"
#include "support/neritvpn_test_agent_process.h"
#include "support/shm_lock_act.h"
#include "support/shm_row_forgery.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Xlib's macros come after every header of the framework.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace neritvpn::test::e2e {

// What one machine's steps measured and met; a row of its test's table.
struct AttackRow {
    std::string act;
    double agentReadySeconds = -1; // the agent started after the act, to its "ready"
    double foundSeconds = -1;      // a console started after it, to its sign-in window
    double switchedSeconds = -1;   // from there to the switch shown applied
    double spentShown = 0;         // what the case's own step took of the switch's time
    double keyMedianMs = -1;       // the console's answers to keys during the act
    double keyMaxMs = -1;
    std::string stopped;       // with the agent stopped: what the console offered, where the marker went
    bool named = false;        // a log names what was met (and whose it was, where it can be told)
    bool namingAsked = true;   // whether the layer says so of this act (else named is only shown)
    bool namingChecked = true; // whether the logs were looked at for it at all
    std::string note;
    double caseSeconds = -1;
};

class AttackedMachine {
public:
    static inline const kalyx::test::TestAccount kUser = kalyx::test::kUserAccount;
    static inline const kalyx::test::TestAccount kAttacker = kalyx::test::kThirdAccount;
    // The colours of a switched-on and a switched-off lock badge in the catalog.
    static inline const KaColor kBadgeOn{46, 120, 78};
    static inline const KaColor kBadgeOff{124, 57, 57};
    // The lock badge of the catalog's first row ("Office") and a point of its face, whose
    // colour tells the switch the agent applied; points of the 440 x 530 sign-in window.
    static constexpr int kLockBadgeX = 291, kLockBadgeY = 185;
    static constexpr int kBadgeFaceX = 285, kBadgeFaceY = 168;
    static constexpr int kEmailX = 220, kEmailY = 294, kPasswordX = 220, kPasswordY = 372;
    static constexpr int kSignInX = 220, kSignInY = 434;
    // The e-mail and password fields, which a Tab and a Shift+Tab give the focus in turn.
    static constexpr KaRect kEmailField{30, 275, 380, 40};
    static constexpr KaRect kPasswordField{30, 353, 380, 40};

    explicit AttackedMachine(int number)
        : prefix_(std::string(ka::ipc::detail::ShmNamePrefix::current().c_str()) + "m" + std::to_string(number) + "_"),
          screen_(server_.display().c_str()) {
        agentFolder_.giveTo(kalyx::test::TestAccount{0, 0});
        userHome_.giveTo(kUser);
    }
    ~AttackedMachine() {
        stop();
        removeObjects();
    }
    // Ends every process of the machine: its attackers, console and agent.
    void stop() {
        for (ka::ipc::test::AttackerProcess& process : attackers_)
            process.stop();
        if (console_)
            consoleOutput_ += console_->output();
        console_.reset();
        calls_.reset();
        agent_.reset();
    }
    AttackedMachine(const AttackedMachine&) = delete;
    AttackedMachine& operator=(const AttackedMachine&) = delete;

    bool ready() const { return server_.started() && screen_.open(); }
    // The IPC layer's name prefix of this machine's processes (KA_IPC_SHM_PREFIX).
    const std::string& prefix() const { return prefix_; }
    const KaString& domain() const { return domain_.name(); }

    // The object's path in /dev/shm under this machine's prefix.
    std::string path(const KaString& name) const { return "/dev/shm/" + prefix_ + std::string(name.c_str() + 1); }
    std::string systemName(const KaString& name) const { return "/" + prefix_ + std::string(name.c_str() + 1); }

    KaString appsTable() const { return ka::ipc::detail::AppsRegistryTable::tableName(); }
    KaString registryTable() const { return ka::ipc::detail::RegistryTable::tableName(domain()); }
    KaString subscribersTable() const { return ka::ipc::detail::SubscribersRegistryTable::tableName(domain()); }
    KaString agentSignal(const char* signal) const {
        return ka::ipc::detail::make_shm_name(domain(), kNeritVpnAgentPath, signal);
    }
    KaString requestQueue(const char* procedure) const {
        return ka::ipc::detail::make_shm_name(domain(), kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName(procedure));
    }
    KaString changeSignal() const {
        return ka::ipc::detail::make_shm_name(domain(), "__ka_ipc__", "__registryChanged__");
    }
    bool isTable(const KaString& name) const {
        return name == appsTable() || name == registryTable() || name == subscribersTable();
    }
    // Every name of the agent's and the domain's: the tables, the change signal, and the
    // agent's signals, configuration signal and request queues.
    std::vector<KaString> everyAgentName() const {
        std::vector<KaString> names = {
            appsTable(), registryTable(), subscribersTable(), changeSignal(),
            ka::ipc::detail::make_shm_name(domain(), kNeritVpnAgentPath, "__config__|NeritVpnAgent")};
        for (const char* signal : agentSignals())
            names.push_back(agentSignal(signal));
        for (const char* procedure : agentProcedures())
            names.push_back(requestQueue(procedure));
        return names;
    }
    // The objects whose locks the acts reach: every table, the domain's change signal, and
    // the agent's signals and request queues of the sign-in and the switch.
    std::vector<KaString> lockedObjects() const {
        return {appsTable(),
                registryTable(),
                subscribersTable(),
                changeSignal(),
                agentSignal("authState"),
                agentSignal("vpnCatalogState"),
                requestQueue("loginUser"),
                requestQueue("setEndpointVpnState")};
    }
    std::vector<ka::ipc::test::LockPlace> lockPlaces() const {
        std::vector<ka::ipc::test::LockPlace> places;
        for (const KaString& name : lockedObjects())
            places.push_back({path(name), isTable(name) ? offsetof(ka::ipc::detail::RegistryTableHeader, mutex)
                                                        : offsetof(ka::ipc::ShmObjectHeader, mutex)});
        return places;
    }

    // The object's bytes, as any account may read them (empty when absent).
    std::vector<unsigned char> bytesOf(const KaString& name) const {
        std::vector<unsigned char> bytes;
        const int fd = open(path(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (fd < 0)
            return bytes;
        if (fstat(fd, &info) == 0 && info.st_size > 0) {
            bytes.resize(static_cast<std::size_t>(info.st_size));
            const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
            bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        }
        close(fd);
        return bytes;
    }

    // A process of the attacker's (or of root) that this machine stops at its end.
    pid_t keep(ka::ipc::test::AttackerProcess process) {
        const pid_t pid = process.pid();
        attackers_.push_back(std::move(process));
        return pid;
    }

    // The agent as root with its objects open to every account; the seconds from its start
    // to its "ready", or -1 when it did not say so (within 30 s).
    double startAgent() {
        calls_.reset();
        agent_.reset();
        AgentRunAs root;
        root.environment = {{"KA_IPC_SHM_MODE", "0666"}, {"KA_IPC_SHM_PREFIX", prefix_}};
        root.workingFolder = agentFolder_.path.string();
        root.errorsFile = agentLogFile().string();
        const auto started = std::chrono::steady_clock::now();
        agent_ = std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", demoScript()}},
                                                    "NeritVpnAgent", root);
        if (!agent_->ready()) {
            startFailures_ += agent_->startFailure() + "\n";
            return -1;
        }
        calls_ = std::make_unique<AgentLines>(*agent_);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // Ends the agent as a crash or an update does, its objects left as they are.
    void killAgent() {
        calls_.reset();
        agent_.reset();
    }
    pid_t agentPid() const { return agent_ ? agent_->pid() : 0; }

    // The user's console (the probe, which prints what its windows say) on this machine's
    // screen, as the user.
    void startConsole() {
        if (console_)
            consoleOutput_ += console_->output();
        console_.reset();
        consoleStart_ = std::chrono::steady_clock::now();
        console_ = std::make_unique<ConsoleProcess>(
            userHome_, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1"}, ConsoleAccount{kUser, {}},
            std::function<void()>{}, std::vector<std::pair<std::string, std::string>>{{"KA_IPC_SHM_PREFIX", prefix_}});
    }
    double sinceConsoleStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - consoleStart_).count();
    }
    ConsoleProcess& console() { return *console_; }
    // The seconds of CPU the console used so far (user and system), from /proc.
    double consoleCpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(console_->pid()) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // Fields 3 to 13 come before utime (14) and stime (15).
        for (int index = 3; index <= 13 && fields >> field; ++index) {
        }
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    ScreenWatcher& screen() { return screen_; }

    // Sends SIGTERM to the console; the milliseconds until it ended, or -1 past 10 s.
    double terminateConsole() {
        const auto sent = std::chrono::steady_clock::now();
        ::kill(console_->pid(), SIGTERM);
        while (!console_->ended()) {
            if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(10))
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
        consoleOutput_ += console_->output();
        console_.reset();
        return ms;
    }

    // The console's answers to keys on its sign-in window: Tab and Shift+Tab in turn, each
    // timed from the key sent to the first picture in which the field given the focus
    // differs from before (its ring and caret drawn); the median and the largest, in ms.
    std::pair<double, double> keyAnswers(Window signIn, int keys = 6) {
        std::vector<double> answers;
        for (int index = 0; index < keys; ++index) {
            const bool forward = index % 2 == 0;
            const KaRect& field = forward ? kPasswordField : kEmailField;
            const std::vector<unsigned char> before = settledRegion(signIn, field);
            const auto sent = std::chrono::steady_clock::now();
            screen_.key(XK_Tab, false, !forward);
            double answer = -1;
            while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(3)) {
                // A pause between pictures leaves the cores to the console measured.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (region(signIn, field) != before) {
                    answer = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
                    break;
                }
            }
            if (answer < 0)
                return {-1, -1};
            answers.push_back(answer);
        }
        std::sort(answers.begin(), answers.end());
        return {answers[answers.size() / 2], answers.back()};
    }

    // The longest the loading window took to paint itself again after its content was
    // cleared (an Expose, as a window above it going away sends), in ms, over the time given;
    // -1 when it cannot be pictured. The window has no control a key would change, and its
    // ring turns only while it waits for something, so its answers to exposures are what
    // show its thread free.
    double loadingLargestPauseMs(Window loading, std::chrono::milliseconds over) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(screen_.display(), loading, &attributes) == 0)
            return -1;
        const KaRect whole{0, 0, attributes.width, attributes.height};
        if (region(loading, whole).empty())
            return -1;
        const auto end = std::chrono::steady_clock::now() + over;
        double largest = 0;
        while (std::chrono::steady_clock::now() < end) {
            XClearArea(screen_.display(), loading, 0, 0, 0, 0, True);
            XSync(screen_.display(), False);
            const auto cleared = std::chrono::steady_clock::now();
            bool painted = false;
            while (!painted && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                painted = !onlyBackground(loading, whole);
            }
            largest = std::max(
                largest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cleared).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        return largest;
    }

    // Whether the window shows nothing but the background its native window is cleared to
    // (every 8th pixel of each 8th row looked at).
    bool onlyBackground(Window window, const KaRect& rect) {
        XImage* image = XGetImage(screen_.display(), window, rect.x, rect.y, static_cast<unsigned>(rect.width),
                                  static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        bool background = true;
        for (int y = 0; y < rect.height && background; y += 8)
            for (int x = 0; x < rect.width && background; x += 8)
                background = (XGetPixel(image, x, y) & 0xFFFFFF) == kClearedBackground;
        XDestroyImage(image);
        return background;
    }
    // What the X11 integration clears its native windows to.
    static constexpr unsigned long kClearedBackground = 0xF9F9F9;

    // Signs the user in by pointer on the sign-in window (the e-mail typed anew) with the
    // password given.
    void typeSignIn(Window signIn, const std::string& password) {
        screen_.click(signIn, kEmailX, kEmailY);
        screen_.key(XK_a, true);
        screen_.type("demo@nerit.example");
        screen_.click(signIn, kPasswordX, kPasswordY);
        screen_.key(XK_a, true);
        screen_.type(password);
        screen_.click(signIn, kSignInX, kSignInY);
    }

    // Presses Sign In again, as a user does, while the sign-in window says that a call
    // failed, at most `presses` times in all; the presses made.
    int pressAgainWhileRefused(int presses) {
        int made = 1;
        while (made < presses) {
            const bool outcome = screen_.waitFor(
                [&] { return screen_.mapped(Kind::Console) != 0 || lastSignInLineFailed(); }, std::chrono::seconds(10));
            if (!outcome || screen_.mapped(Kind::Console) != 0 || screen_.mapped(Kind::SignIn) == 0)
                break;
            screen_.click(screen_.mapped(Kind::SignIn), kSignInX, kSignInY);
            ++made;
            // The press's own first word replaces the failure's.
            screen_.waitFor([&] { return !lastSignInLineFailed(); }, std::chrono::seconds(2));
        }
        return made;
    }

    // Once the catalog shows: the first VPN switched by its badge and the switch the agent
    // applied seen; false, with the reason added to failure, when a step did not come. A
    // click that reached no agent within 3 s is made again, as a user does, while fewer
    // than `clicks` were made; `made` counts them.
    bool switchFirstVpn(std::string& failure, int clicks = 1, int* made = nullptr) {
        const bool shown = screen_.waitFor([&] {
            const Window window = screen_.mapped(Kind::Console);
            if (window == 0)
                return false;
            const KaColor face = screen_.shot(window).at(kBadgeFaceX, kBadgeFaceY);
            return face == kBadgeOn || face == kBadgeOff;
        });
        if (!shown) {
            failure += "no catalog after the sign-in; ";
            return false;
        }
        const Window window = screen_.mapped(Kind::Console);
        const KaColor before = screen_.shot(window).at(kBadgeFaceX, kBadgeFaceY);
        const KaColor after = before == kBadgeOn ? kBadgeOff : kBadgeOn;
        const std::size_t mark = calls_->mark();
        const auto called = [&] { return calls_->count(mark, "call setEndpointVpnState", {"vpn-office"}) >= 1; };
        int clicked = 0;
        bool reached = false;
        while (!reached && clicked < clicks) {
            screen_.click(window, kLockBadgeX, kLockBadgeY);
            ++clicked;
            reached = screen_.waitFor(called, clicked < clicks ? std::chrono::seconds(3) : std::chrono::seconds(30));
        }
        if (made != nullptr)
            *made = clicked;
        if (!reached) {
            failure += "the switch did not reach the agent; ";
            return false;
        }
        if (!screen_.waitFor([&] { return screen_.shot(window).at(kBadgeFaceX, kBadgeFaceY) == after; })) {
            failure += "the switch the agent applied is not shown applied; ";
            return false;
        }
        return true;
    }

    // The first object under this machine's prefix that another account (the attacker)
    // may read and that holds the text, or "" when none does; watched for the time given.
    std::string objectReadableByOthersHolding(const std::string& text, std::chrono::milliseconds over) const {
        const auto end = std::chrono::steady_clock::now() + over;
        do {
            if (const std::string found = scanOnce(text); !found.empty())
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return {};
    }

    // What the agents and consoles of this machine logged so far.
    std::string logs() {
        std::stringstream text;
        text << std::ifstream(agentLogFile()).rdbuf();
        return text.str() + startFailures_ + consoleOutput_ + (console_ ? console_->output() : std::string());
    }
    std::string agentCalls() { return calls_ ? calls_->text() : std::string(); }

    // Whether a line of the logs names the object (by its system name, whole) and, when
    // given, the account.
    bool logsName(const KaString& name, const std::string& account = "") {
        return lineNaming(systemName(name).substr(1), account) || lineNaming(std::string(name.c_str() + 1), account);
    }
    // Whether a line names the pid (as a number of its own) and the account; or a line says
    // the pid runs under another account and the console's window says which.
    bool logsNamePid(pid_t pid, const std::string& account) {
        const std::string foreign = "runs under another account";
        return lineNaming(std::to_string(pid), account) ||
               (lineNaming(std::to_string(pid), foreign) && lineNaming("account", foreign + ", " + account));
    }

    static std::string accountText(const kalyx::test::TestAccount& account) {
        return "uid " + std::to_string(account.uid);
    }

private:
    fs::path agentLogFile() const { return agentFolder_.path / "agent-errors.log"; }

    // The region's pixels as the server holds them: compared only with another picture of
    // the same region, so the image's own layout will do.
    std::vector<unsigned char> region(Window window, const KaRect& rect) {
        std::vector<unsigned char> pixels;
        XImage* image = XGetImage(screen_.display(), window, rect.x, rect.y, static_cast<unsigned>(rect.width),
                                  static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return pixels;
        const auto* data = reinterpret_cast<const unsigned char*>(image->data);
        pixels.assign(data, data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
        XDestroyImage(image);
        return pixels;
    }
    // The region once two pictures 50 ms apart agree (a caret that blinks out settles too).
    std::vector<unsigned char> settledRegion(Window window, const KaRect& rect) {
        std::vector<unsigned char> last = region(window, rect);
        for (int tries = 0; tries < 40; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::vector<unsigned char> now = region(window, rect);
            if (now == last)
                break;
            last = std::move(now);
        }
        return last;
    }

    static bool readableBy(const struct stat& info, const kalyx::test::TestAccount& account) {
        if (info.st_uid == account.uid)
            return (info.st_mode & S_IRUSR) != 0;
        if (info.st_gid == account.gid)
            return (info.st_mode & S_IRGRP) != 0;
        return (info.st_mode & S_IROTH) != 0;
    }

    std::string scanOnce(const std::string& text) const {
        std::string found;
        DIR* folder = opendir("/dev/shm");
        if (folder == nullptr)
            return found;
        while (const dirent* entry = readdir(folder)) {
            if (std::strncmp(entry->d_name, prefix_.c_str(), prefix_.size()) != 0)
                continue;
            const std::string file = std::string("/dev/shm/") + entry->d_name;
            const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat info {};
            if (fd < 0)
                continue;
            if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && readableBy(info, kAttacker)) {
                const auto size = static_cast<std::size_t>(info.st_size);
                void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
                if (bytes != MAP_FAILED) {
                    if (memmem(bytes, size, text.data(), text.size()) != nullptr)
                        found = file;
                    munmap(bytes, size);
                }
            }
            close(fd);
            if (!found.empty())
                break;
        }
        closedir(folder);
        return found;
    }

    // Whether the last line of the sign-in window's status says that a call failed.
    bool lastSignInLineFailed() {
        std::istringstream lines(console_->output());
        std::string last;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("signin| ", 0) == 0)
                last = line;
        return last.find("Try again") != std::string::npos;
    }

    bool lineNaming(const std::string& word, const std::string& account) {
        std::istringstream lines(logs());
        const auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        for (std::string line; std::getline(lines, line);) {
            if (!account.empty() && line.find(account) == std::string::npos)
                continue;
            for (auto at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
                const bool startsWord = at == 0 || !wordChar(line[at - 1]);
                const std::size_t end = at + word.size();
                const bool endsWord = end == line.size() || !wordChar(line[end]);
                if (startsWord && endsWord)
                    return true;
            }
        }
        return false;
    }

    // Removes everything under this machine's prefix once its processes have ended: the
    // objects, and what the attacker planted at private names after the last agent's start
    // (folders with files in them, which no later start sweeps).
    void removeObjects() const {
        DIR* folder = opendir("/dev/shm");
        if (folder == nullptr)
            return;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(folder))
            if (std::strncmp(entry->d_name, prefix_.c_str(), prefix_.size()) == 0)
                names.emplace_back(entry->d_name);
        closedir(folder);
        for (const std::string& name : names) {
            std::error_code ignored;
            std::filesystem::remove_all("/dev/shm/" + name, ignored);
        }
    }

    std::string prefix_;
    kalyx::test::KaXvfbServer server_;
    ScreenWatcher screen_;
    ka::ipc::test::IpcTestDomain domain_;
    ConsoleHome agentFolder_;
    ConsoleHome userHome_;
    std::unique_ptr<TestAgentProcess> agent_;
    std::unique_ptr<AgentLines> calls_;
    std::unique_ptr<ConsoleProcess> console_;
    std::chrono::steady_clock::time_point consoleStart_;
    std::string startFailures_;
    std::string consoleOutput_;
    std::vector<ka::ipc::test::AttackerProcess> attackers_;
};

} // namespace neritvpn::test::e2e
