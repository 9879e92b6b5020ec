#pragma once

// The whole console as a user meets it: the real program as a child process in a HOME
// and runtime folder of its own, looking for its agent in a test domain; the stand-in
// agent; the private Xvfb; input through XTEST; and a watcher of the server's MapNotify
// and UnmapNotify for the console's top-level windows. Waits are for events (a window
// mapped, a line printed, a process ended), each with a generous upper bound.
#include "console/NeritVpnConsoleRun.h"
#include "gui/platform/KaX11ProcessSetup.h"

#include "support/KaChildProcess.h"
#include "support/KaTestAccount.h"
#include "support/KaTestPrivateFolders.h"
#include "support/KaXvfbServer.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Xlib's macros come after every header of the framework.
#include "ConsoleReadability.h"
#include "support/KaX11CloseRequest.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace neritvpn::test::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A HOME that is also the runtime folder (the one-console lock lives there), in the test's
// own folder.
struct ConsoleHome {
    fs::path path;
    ConsoleHome() { path = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_e2e"); }
    ~ConsoleHome() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // The runtime folder, when it is not the home (a home the console cannot write into).
    fs::path runtime;
    fs::path runtimeFolder() const { return runtime.empty() ? path : runtime; }
    fs::path crashFolder() const { return path / "KaCrashDumps" / "NeritVpnConsole"; }
    fs::path startupMarker() const { return crashFolder() / "last_startup_failure.txt"; }
    fs::path settingsFile() const { return path / "NERIT" / "NeritVpnConsole" / "settings.json"; }
    // Puts the text in place as the settings file, as an earlier run of the console left it.
    void writeSettings(const std::string& text) const {
        fs::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << text;
    }
    std::string settingsText() const {
        std::stringstream text;
        text << std::ifstream(settingsFile()).rdbuf();
        return text.str();
    }
    // Makes the folder the account's own, as a user's home is.
    void giveTo(const kalyx::test::TestAccount& account) const {
        EXPECT_EQ(chown(path.c_str(), account.uid, account.gid), 0);
    }
    void leaveStartupFailure() const {
        fs::create_directories(crashFolder());
        fs::permissions(crashFolder(), fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(startupMarker()) << "time=20260101_000000\nstage=opening\nmessage=Earlier failure\nlog=\n";
        fs::permissions(startupMarker(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
};

// The account a console runs under, when not the test's own: its uid, gid and groups.
struct ConsoleAccount {
    kalyx::test::TestAccount account;
    std::vector<gid_t> groups;
};

// The real neritvpn-console with its standard output and error collected; or another
// program of it (the probe, with its options) in the same setting; as another account
// when one is given (its home must be that account's). inChild, when given, runs in the
// child just before the program starts: system calls only (the parent has threads),
// ending the child with _exit when it cannot arrange what it should. environment: more
// variables the program gets (a user's FONTCONFIG_FILE).
class ConsoleProcess {
public:
    ConsoleProcess(const ConsoleHome& home, const std::string& display, ka::ipc::test::IpcTestDomain& domain,
                   const std::string& program = NERITVPN_CONSOLE_PROGRAM, std::vector<std::string> options = {},
                   std::optional<ConsoleAccount> account = std::nullopt, const std::function<void()>& inChild = {},
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        // Made before the fork: the child only execs.
        std::vector<std::string> words = {program};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        kalyx::test::ChildProcessOptions settings;
        settings.environment = {{"HOME", home.path.string()},
                                {"XDG_RUNTIME_DIR", home.runtimeFolder().string()},
                                {"DISPLAY", display},
                                {kNeritVpnConsoleDomainVariable, std::string(domain.name().c_str())}};
        for (const auto& [name, value] : environment)
            settings.environment.emplace_back(name, value);
        std::vector<std::string> variables = kalyx::test::detail::childEnvironment(settings);
        std::vector<char*> envp = kalyx::test::detail::pointersTo(variables);
        // Opened now: another account may not reach the folder the program is in.
        const int executable = open(program.c_str(), O_RDONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            if (inChild)
                inChild();
            if (account) {
                if (!kalyx::test::becomeAccount(account->account, account->groups) || chdir(home.path.c_str()) != 0)
                    _exit(126);
                fexecve(executable, argv.data(), envp.data());
                _exit(127);
            }
            execve(words.front().c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (executable >= 0)
            close(executable);
        close(out[1]);
        output_ = out[0];
        fcntl(output_, F_SETFL, O_NONBLOCK);
        // What the console leaves in the domain goes with the domain.
        trackConsole(domain, pid_);
    }
    ~ConsoleProcess() {
        if (pid_ > 0 && !ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            close(output_);
    }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True once the process has ended; its code (or -signal) is then exitCode().
    bool ended() {
        if (exited_)
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        return exited_;
    }
    int exitCode() const { return exitCode_; }
    const std::string& output() {
        char buffer[4096];
        for (ssize_t got; (got = read(output_, buffer, sizeof buffer)) > 0;)
            output_text_.append(buffer, static_cast<std::size_t>(got));
        return output_text_;
    }
    int countOf(const std::string& needle) {
        const std::string& text = output();
        int count = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string output_text_;
    bool exited_ = false;
    int exitCode_ = -1000;
};

// The console's top-level windows by title and size.
enum class Kind { Other, Console, SignIn, Loading, Report };

inline const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Console:
        return "console";
    case Kind::SignIn:
        return "sign-in";
    case Kind::Loading:
        return "loading";
    case Kind::Report:
        return "report";
    default:
        return "other";
    }
}

// A connection of its own to the server that sees every top-level window mapped and
// unmapped, and drives the pointer and keyboard through XTEST.
class ScreenWatcher {
public:
    struct Change {
        Kind kind;
        bool mapped;
    };

    // On the display named, the test's own when none is.
    explicit ScreenWatcher(const char* displayName = nullptr) : display_(KaX11ProcessSetup::openDisplay(displayName)) {
        if (display_ == nullptr)
            return;
        // A window can go between the event that named it and the request about it
        // (a picture of a window just unmapped): such a request simply fails.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~ScreenWatcher() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    ScreenWatcher(const ScreenWatcher&) = delete;
    ScreenWatcher& operator=(const ScreenWatcher&) = delete;

    bool open() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    // Every map and unmap of a console window seen so far, in order.
    const std::vector<Change>& changes() const { return changes_; }
    std::size_t mark() const { return changes_.size(); }
    // How often a window of that kind was mapped after the mark.
    int mapsSince(std::size_t mark, Kind kind) const {
        int count = 0;
        for (std::size_t index = mark; index < changes_.size(); ++index)
            count += changes_[index].kind == kind && changes_[index].mapped ? 1 : 0;
        return count;
    }
    int unmapsSince(std::size_t mark, Kind kind) const {
        int count = 0;
        for (std::size_t index = mark; index < changes_.size(); ++index)
            count += changes_[index].kind == kind && !changes_[index].mapped ? 1 : 0;
        return count;
    }

    // Reads what the server sent, waiting up to the limit for the first event.
    void pump(std::chrono::milliseconds limit) {
        XFlush(display_);
        if (XPending(display_) == 0) {
            pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
            poll(&descriptor, 1, static_cast<int>(limit.count()));
        }
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type == MapNotify)
                record(event.xmap.window, true);
            else if (event.type == UnmapNotify)
                record(event.xunmap.window, false);
            else if (event.type == DestroyNotify)
                mapped_.erase(event.xdestroywindow.window);
        }
    }
    // Pumps until done answers true; false when the limit passed first.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            pump(50ms);
        }
        return true;
    }
    // The mapped window of that kind (the topmost when several), or 0.
    Window mapped(Kind kind) {
        pump(0ms);
        Window found = 0;
        for (Window window : stackingOrder())
            if (auto at = mapped_.find(window); at != mapped_.end() && at->second == kind)
                found = window;
        return found;
    }
    bool waitMapped(Kind kind, std::chrono::seconds limit = 30s) {
        return waitFor([&] { return mapped(kind) != 0; }, limit);
    }
    bool waitUnmapped(Kind kind, std::chrono::seconds limit = 30s) {
        return waitFor([&] { return mapped(kind) == 0; }, limit);
    }
    // Top-level windows from the bottom of the stack to its top.
    std::vector<Window> stackingOrder() const {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<Window> order;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
            order.assign(children, children + count);
            XFree(children);
        }
        return order;
    }
    // The topmost mapped window that is none of the console's own (a menu, a popup
    // list, a dialog), or 0.
    Window topmostOther() {
        pump(0ms);
        Window found = 0;
        for (Window window : stackingOrder())
            if (auto at = mapped_.find(window); at != mapped_.end())
                found = at->second == Kind::Other ? window : 0;
        return found;
    }
    std::string describeStack() {
        std::string text = "stack (bottom first):";
        for (Window window : stackingOrder()) {
            const auto at = mapped_.find(window);
            if (at != mapped_.end())
                text += " " + std::to_string(window) + "=" + kindName(at->second);
        }
        return text;
    }
    bool above(Window upper, Window lower) const {
        const std::vector<Window> order = stackingOrder();
        int upperAt = -1;
        int lowerAt = -1;
        for (std::size_t index = 0; index < order.size(); ++index) {
            upperAt = order[index] == upper ? static_cast<int>(index) : upperAt;
            lowerAt = order[index] == lower ? static_cast<int>(index) : lowerAt;
        }
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }

    ConsoleScreenshot shot(Window window) const {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        return ConsoleScreenshot(display_, window, attributes.width, attributes.height);
    }
    // A picture of the window once two in a row agree on the region: what a later picture
    // is compared with must not catch a repaint halfway.
    ConsoleScreenshot settledShot(Window window, const KaRect& rect) {
        ConsoleScreenshot picture = shot(window);
        waitFor([&] {
            ConsoleScreenshot next = shot(window);
            const bool same = sameRegion(next, picture, rect);
            picture = std::move(next);
            return same;
        });
        return picture;
    }
    // Saves the window beside the test program as e2e-<name>.ppm once it shows text and two
    // shots in a row agree (a window just mapped, or one half through a repaint on a
    // loaded machine, shows unpainted black; a window with an animation never agrees, so
    // the tenth changed shot in a row does too when it shows text), and holds the saved
    // file to the contrast minimum: every screen a test passes through is checked as it
    // was saved. The scan of a picture is costly under the sanitizers and the machine is
    // shared with the console under test, so each picture is scanned once: a shot equal to
    // the one before shares its scan, and the file read back must equal the picture.
    ConsoleScreenshot save(Window window, const std::string& name) {
        ConsoleScreenshot picture = shot(window);
        std::optional<ConsoleReadability> scanned;
        int changedShots = 0;
        const bool drawn = waitFor([&] {
            ConsoleScreenshot next = shot(window);
            if (!next.samePixels(picture)) {
                picture = std::move(next);
                scanned.reset();
                if (++changedShots < 10)
                    return false;
            }
            if (!scanned)
                scanned = readabilityOf(picture);
            if (scanned->lines == 0) {
                changedShots = 0;
                return false;
            }
            return true;
        });
        EXPECT_TRUE(drawn) << name << ": no text drawn";
        const std::string file = picture.save("e2e-" + name);
        const ConsoleScreenshot saved = ConsoleScreenshot::load(file);
        EXPECT_TRUE(saved.valid() && saved.samePixels(picture)) << file << ": the file does not hold the picture";
        const ConsoleReadability readability = scanned ? *scanned : readabilityOf(picture);
        EXPECT_GT(readability.lines, 0) << file;
        for (const std::string& fault : readability.faults)
            ADD_FAILURE() << file << ": " << fault;
        return picture;
    }

    void click(Window window, int x, int y) {
        clickAt(display_, window, x, y);
        XSync(display_, False);
    }
    void pointTo(Window window, int x, int y) {
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
        XSync(display_, False);
    }
    // With shiftHeld Shift is pressed even for a symbol of the key's first level.
    void key(KeySym symbol, bool ctrl = false, bool shiftHeld = false, bool alt = false) {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        const bool shift = shiftHeld || XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
        const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
        const KeyCode ctrlCode = XKeysymToKeycode(display_, XK_Control_L);
        const KeyCode altCode = XKeysymToKeycode(display_, XK_Alt_L);
        if (ctrl)
            XTestFakeKeyEvent(display_, ctrlCode, True, CurrentTime);
        if (alt)
            XTestFakeKeyEvent(display_, altCode, True, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
        if (alt)
            XTestFakeKeyEvent(display_, altCode, False, CurrentTime);
        if (ctrl)
            XTestFakeKeyEvent(display_, ctrlCode, False, CurrentTime);
        XSync(display_, False);
    }
    void type(const std::string& text) {
        for (char c : text)
            key(static_cast<KeySym>(static_cast<unsigned char>(c)));
    }
    // Signs in with keys alone: the pointer rests on the sign-in window's header, away from
    // every control (keys go to the window under it), and the e-mail field has the focus.
    void signInByKeyboard(Window window, const std::string& email, const std::string& password) {
        pointTo(window, 220, 40);
        type(email);
        key(XK_Tab);
        type(password);
        key(XK_Return);
    }
    // Waits until the console window shows the catalog with its first row's lock badge.
    bool waitCatalogShown(Window console) {
        return waitFor([&] { return shot(console).at(285, 168) == KaColor{124, 57, 57}; });
    }

private:
    Kind classify(Window window) const {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        if (title == "NERIT VPN Console")
            return Kind::Console;
        if (title == "NERIT VPN") {
            // By the smallest size each tells the window manager: a window grown for a
            // larger font is no longer as wide as it opens with the fonts' own sizes.
            XSizeHints hints{};
            long supplied = 0;
            if (XGetWMNormalHints(display_, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0 &&
                hints.min_height == 500)
                return Kind::SignIn;
            if ((hints.flags & PMinSize) != 0 && hints.min_height == 300)
                return Kind::Loading;
            return attributes.width == 440 ? Kind::SignIn : attributes.width == 340 ? Kind::Loading : Kind::Other;
        }
        if (title.rfind("NERIT VPN Console crash report", 0) == 0 ||
            title.rfind("NERIT VPN Console startup failure", 0) == 0)
            return Kind::Report;
        return Kind::Other;
    }
    void record(Window window, bool mapped) {
        const Kind kind = mapped ? classify(window) : kindOf(window);
        if (mapped)
            mapped_[window] = kind;
        else
            mapped_.erase(window);
        if (kind != Kind::Other)
            changes_.push_back({kind, mapped});
    }
    Kind kindOf(Window window) const {
        const auto at = mapped_.find(window);
        return at == mapped_.end() ? Kind::Other : at->second;
    }

    Display* display_ = nullptr;
    std::map<Window, Kind> mapped_;
    std::vector<Change> changes_;
};

// One screen size: its own X server, watcher and IPC domain.
struct SizedScreen {
    SizedScreen(int width, int height)
        : width(width), height(height),
          server(std::vector<std::string>{std::to_string(width) + "x" + std::to_string(height) + "x24"}) {}
    const int width;
    const int height;
    kalyx::test::KaXvfbServer server;
    ka::ipc::test::IpcTestDomain domain;
    ScreenWatcher screen;
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The stand-in agent's printed lines, collected while the screen is watched. drain() may
// also run on a thread of its own (the agent stops when its output is not read, as under a
// flood of calls); lines() is for a test that drains on one thread.
class AgentLines {
public:
    explicit AgentLines(TestAgentProcess& agent) : agent_(agent) {}
    void drain() {
        std::lock_guard lock(mutex_);
        drainLocked_();
    }
    std::size_t mark() {
        std::lock_guard lock(mutex_);
        drainLocked_();
        return lines_.size();
    }
    // Lines after the mark that start with prefix and contain every one of parts.
    int count(std::size_t mark, const std::string& prefix, const std::vector<std::string>& parts = {}) {
        std::lock_guard lock(mutex_);
        drainLocked_();
        int found = 0;
        for (std::size_t index = mark; index < lines_.size(); ++index) {
            const std::string& line = lines_[index];
            bool match = line.rfind(prefix, 0) == 0;
            for (const std::string& part : parts)
                match = match && line.find(part) != std::string::npos;
            found += match ? 1 : 0;
        }
        return found;
    }
    const std::vector<std::string>& lines() {
        drain();
        return lines_;
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        drainLocked_();
        std::string all;
        for (const std::string& line : lines_)
            all += line + "\n";
        return all;
    }

private:
    // At most a bounded batch: under a flood of calls the lines never pause.
    void drainLocked_() {
        std::string line;
        for (int taken = 0; taken < 2000 && !(line = agent_.nextLine(3ms)).empty(); ++taken)
            lines_.push_back(line);
    }

    TestAgentProcess& agent_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Has the agent publish a signal; the call lines it prints meanwhile are passed over.
inline bool publish(TestAgentProcess& agent, const std::string& command) {
    std::string answer = agent.command(command);
    for (int lines = 0; lines < 100 && answer.rfind("call ", 0) == 0; ++lines)
        answer = agent.nextLine();
    return answer == "ok";
}

// The red of an error word in the Monitor log, its anti-aliased edges left out.
inline bool errorRed(const KaColor& colour) {
    return colour.red >= 150 && colour.red - colour.green >= 70 && colour.red - colour.blue >= 70;
}

// The rows of the log that hold red ink, each as its top, bottom and leftmost red column.
struct RedRow {
    int top;
    int bottom;
    int left;
};
inline std::vector<RedRow> redRows(const ConsoleScreenshot& picture, const KaRect& region) {
    std::vector<RedRow> rows;
    for (int y = region.y; y < region.y + region.height; ++y) {
        int left = -1;
        for (int x = region.x; x < region.x + region.width && left < 0; ++x)
            left = errorRed(picture.at(x, y)) ? x : -1;
        if (left < 0)
            continue;
        if (!rows.empty() && rows.back().bottom >= y - 2) {
            rows.back().bottom = y;
            rows.back().left = std::min(rows.back().left, left);
        } else {
            rows.push_back({y, y, left});
        }
    }
    return rows;
}

// The demo session of console/demo/agent-demo.json, optionally with more top-level keys.
inline std::string demoScript(const std::string& extraKeys = "") {
    std::stringstream text;
    text << std::ifstream(NERITVPN_AGENT_DEMO_SCRIPT).rdbuf();
    std::string script = text.str();
    if (!extraKeys.empty())
        script.insert(script.find('{') + 1, extraKeys + ",");
    return script;
}

// The demo session with the pause of each of its steps (a sign-in's outcome, a catalog's
// list) set to ms instead of the demo's own: a repeated key of a script counts once.
inline std::string demoScriptWithStepDelay(int ms) {
    std::string script = demoScript();
    const std::string own = "\"stepDelayMs\": 400";
    if (const auto at = script.find(own); at != std::string::npos)
        script.replace(at, own.size(), "\"stepDelayMs\": " + std::to_string(ms));
    return script;
}

// Points of the 440 x 530 sign-in window.
struct SignInPoints {
    static constexpr int kBaseUrlX = 220, kBaseUrlY = 173;
    static constexpr int kCustomX = 56, kCustomY = 224;
    static constexpr int kEmailX = 220, kEmailY = 294;
    static constexpr int kPasswordX = 220, kPasswordY = 372;
    static constexpr int kSignInX = 220, kSignInY = 434;
};

// A test of the real console on the shared private Xvfb: an IPC domain of its own, a
// watcher of the console's windows and the ways the tests sign in.
class ConsoleOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started()) << server_.error();
        ASSERT_TRUE(screen_.open());
    }

    // The real console in the test's domain on the shared server.
    std::unique_ptr<ConsoleProcess> startConsole(const ConsoleHome& home) {
        return std::make_unique<ConsoleProcess>(home, server_.display(), domain_);
    }
    // The probe (the real program that also prints what the window says, as "log| ",
    // "status| ", "loading| " and the other prefixes of neritvpn_console_probe.cpp) in the
    // test's domain.
    std::unique_ptr<ConsoleProcess> startProbeConsole(const ConsoleHome& home,
                                                      std::optional<ConsoleAccount> account = std::nullopt,
                                                      const std::string& display = "") {
        return std::make_unique<ConsoleProcess>(
            home, display.empty() ? server_.display() : display, domain_, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1"}, std::move(account));
    }
    // The probe, with work done in its process just before it starts (see ConsoleProcess).
    std::unique_ptr<ConsoleProcess> startProbeConsole(const ConsoleHome& home, const std::function<void()>& inChild) {
        return std::make_unique<ConsoleProcess>(
            home, server_.display(), domain_, NERITVPN_CONSOLE_PROBE,
            std::vector<std::string>{"--domain", domain_.name(), "--print-texts", "1"}, std::nullopt, inChild);
    }
    // The probe's printed lines that start with the prefix, without it, in order.
    static std::vector<std::string> printedTexts(ConsoleProcess& console, const std::string& prefix) {
        std::vector<std::string> found;
        std::istringstream lines(console.output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line.substr(prefix.size()));
        return found;
    }
    // How many lines the probe has printed so far: a mark for printedSince.
    static std::size_t printedCount(ConsoleProcess& console) {
        const std::string& text = console.output();
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // The lines with the prefix printed after the mark (a count of lines), without it, in order.
    static std::vector<std::string> printedSince(ConsoleProcess& console, std::size_t mark, const std::string& prefix) {
        std::vector<std::string> found;
        std::istringstream lines(console.output());
        std::size_t index = 0;
        for (std::string line; std::getline(lines, line); ++index)
            if (index >= mark && line.rfind(prefix, 0) == 0)
                found.push_back(line.substr(prefix.size()));
        return found;
    }
    // Waits until the agent has taken no call for 5.5 s: for an agent that serves one call
    // at a time, 5 s each, the call it took last is answered and one sent now is taken at once.
    void waitAgentIdle(AgentLines& calls, std::chrono::seconds limit) {
        std::size_t seen = 0;
        auto lastCall = std::chrono::steady_clock::now();
        ASSERT_TRUE(screen_.waitFor(
            [&] {
                const std::vector<std::string>& lines = calls.lines();
                for (; seen < lines.size(); ++seen)
                    if (lines[seen].rfind("call ", 0) == 0)
                        lastCall = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - lastCall >= 5500ms;
            },
            limit))
            << calls.text();
    }
    // Waits until a printed line starts with the prefix and the start given; the last such
    // line, or "" when none came in time.
    std::string waitPrintedText(ConsoleProcess& console, const std::string& prefix, const std::string& start,
                                std::chrono::seconds limit = 30s) {
        std::string found;
        screen_.waitFor(
            [&] {
                for (const std::string& line : printedTexts(console, prefix))
                    if (line.rfind(start, 0) == 0)
                        found = line;
                return !found.empty();
            },
            limit);
        return found;
    }
    std::unique_ptr<TestAgentProcess> startAgent(const std::string& script = demoScript()) {
        auto agent = std::make_unique<TestAgentProcess>(domain_, script);
        EXPECT_TRUE(agent->ready()) << agent->startFailure();
        return agent;
    }
    bool waitExit(ConsoleProcess& console, std::chrono::seconds limit = 30s) {
        return screen_.waitFor([&] { return console.ended(); }, limit);
    }
    // Closes the window as a user does and waits until the console has ended well.
    void closeConsole(ConsoleProcess& console, Window window) {
        kalyx::test::sendCloseRequest(screen_.display(), window);
        ASSERT_TRUE(waitExit(console)) << console.output();
        EXPECT_EQ(console.exitCode(), 0) << console.output();
    }
    // Kills the agent as kill -9 does and, once the console shows its loading window,
    // starts another with the script; the window of the kind once it shows (the console
    // window by default), or 0.
    Window replaceAgent(ConsoleProcess& console, std::unique_ptr<TestAgentProcess>& agent, const std::string& script,
                        Kind shown = Kind::Console) {
        agent->kill(SIGKILL);
        agent->wait();
        const bool loading = screen_.waitMapped(Kind::Loading);
        EXPECT_TRUE(loading) << console.output();
        if (!loading)
            return 0;
        agent = startAgent(script);
        const bool back = screen_.waitMapped(shown);
        EXPECT_TRUE(back) << screen_.describeStack() << console.output();
        return back ? screen_.mapped(shown) : 0;
    }

    // Types into the sign-in window's fields by pointer: e-mail, password, then Sign In.
    void signInByPointer(Window window, const std::string& email, const std::string& password) {
        screen_.click(window, SignInPoints::kEmailX, SignInPoints::kEmailY);
        screen_.key(XK_a, true);
        screen_.type(email);
        screen_.click(window, SignInPoints::kPasswordX, SignInPoints::kPasswordY);
        screen_.type(password);
        screen_.click(window, SignInPoints::kSignInX, SignInPoints::kSignInY);
    }
    // Waits until the region differs from before and two pictures in a row agree on it.
    bool waitChanged(Window window, const ConsoleScreenshot& before, const KaRect& rect) {
        return screen_.waitFor([&] {
            const ConsoleScreenshot now = screen_.shot(window);
            return !sameRegion(now, before, rect) && sameRegion(now, screen_.shot(window), rect);
        });
    }
    // Signs the demo user in by pointer and gives the console window once its catalog
    // shows; 0 when a step did not come.
    Window consoleSignedInByPointer(ConsoleProcess& console) {
        if (!waitSignInWindow(console))
            return 0;
        signInByPointer(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
        return withCatalogShown(waitConsoleWindow(console));
    }
    // Signs the demo user in with keys alone, rests the pointer on the status bar, away
    // from every control, and gives the console window once its catalog shows; 0 when a
    // step did not come.
    Window consoleSignedInByKeyboard(ConsoleProcess& console) {
        if (!waitSignInWindow(console))
            return 0;
        screen_.signInByKeyboard(screen_.mapped(Kind::SignIn), "demo@nerit.example", "demo");
        const Window window = waitConsoleWindow(console);
        if (window != 0)
            screen_.pointTo(window, 700, 812);
        return withCatalogShown(window);
    }

    kalyx::test::KaXvfbServer& server_ = kalyx::test::KaXvfbServer::shared();
    ka::ipc::test::IpcTestDomain domain_;
    ScreenWatcher screen_;

private:
    bool waitSignInWindow(ConsoleProcess& console) {
        const bool mapped = screen_.waitMapped(Kind::SignIn);
        EXPECT_TRUE(mapped) << "no sign-in window\n" << console.output();
        return mapped;
    }
    Window waitConsoleWindow(ConsoleProcess& console) {
        const bool mapped = screen_.waitMapped(Kind::Console);
        EXPECT_TRUE(mapped) << "no console window\n" << console.output();
        return mapped ? screen_.mapped(Kind::Console) : 0;
    }
    Window withCatalogShown(Window console) {
        if (console == 0)
            return 0;
        const bool shown = screen_.waitCatalogShown(console);
        EXPECT_TRUE(shown) << "the catalog did not show";
        return shown ? console : 0;
    }
};

} // namespace neritvpn::test::e2e
