// Start of the console to its first painted window, and its resident set at that moment,
// against a minimal Xlib program doing the same: open the display, map a window of the
// size of the console's first window, wait for Expose, fill, sync.
//
// Both run as this program re-executed as a child under the private X server, so both pay
// the same fork, exec and loading. The time runs from the fork to the child's datagram
// saying its window is on the server; with it the child reports its VmRSS, the window's
// size and its processor time. The console child runs the console's own entry (crash
// handling, the windows, the controller and the GUI loop) with an empty HOME and no
// agent; a probe reports its first presented paint. Afterwards the console gets SIGTERM
// and must end with 0 (not timed).
//
// The child is this program re-executed with NERITVPN_BENCH_ROLE set; main() picks it.
//
// To profile one start alone (perf, callgrind), run the child by hand under a display with
// NERITVPN_BENCH_ROLE=console (or xlib), NERITVPN_BENCH_PEER=1 and
// NERITVPN_BENCH_EXIT_AT_PAINT=1: it then ends as soon as its first window is painted, so the
// profile holds the start and nothing after it.

#include "console/NeritVpnConsoleCrashReporting.h"
#include "console/NeritVpnConsoleRun.h"

#include "gui_bench_support.h"
#include "support/BenchDatagramPingPong.h"
#include "support/BenchPeerProcess.h"
#include "support/BenchRun.h"
#include "support/BenchShmCleanup.h"

// Brings in Xlib, whose macros must come after every header of the framework.
#include "support/BenchFirstPaintProbe.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr ka::bench::BenchPeerProcess kChild("NERITVPN_BENCH_ROLE", "NERITVPN_BENCH_PEER");
constexpr ka::bench::BenchDatagramNames kDatagrams("neritvpn_startup_bench_");
// The console's first window is the loading window; the baseline maps one of its size.
constexpr int kBaselineWidth = 340;
constexpr int kBaselineHeight = 300;
constexpr int kReportTimeoutMs = 20000;

// ---- Children ---------------------------------------------------------------------------

void writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t written = write(fd, text.data(), text.size());
        (void)written;
        close(fd);
    }
}

// The console finds its agent by the shared-memory tables of its fixed domain, where the
// tests of other builds on this machine come and go; a private /dev/shm (a user and mount
// namespace of the child's own, the user mapped to itself) keeps their churn out of the
// figures. Both roles pay for it. False where the system allows no such namespace.
bool isolateSharedMemory() {
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return false;
    writeFile("/proc/self/setgroups", "deny");
    writeFile("/proc/self/uid_map", uid + " " + uid + " 1");
    writeFile("/proc/self/gid_map", gid + " " + gid + " 1");
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

// The processor time of the whole process so far (all threads, user and system): on a
// machine shared with other builds it says what the wall time cannot.
double processorMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// "<rss KiB> <width> <height> <private shm> <processor ms>" to the parent's "main" socket.
void reportPainted(pid_t parent, int width, int height, bool isolated) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const std::string text = std::to_string(gui_bench::residentKib()) + " " + std::to_string(width) + " " +
                             std::to_string(height) + " " + (isolated ? "1" : "0") + " " +
                             std::to_string(processorMs());
    sockaddr_un address;
    const socklen_t length = kDatagrams.address(parent, "main", address);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), length);
    close(fd);
    if (std::getenv("NERITVPN_BENCH_EXIT_AT_PAINT") != nullptr)
        _exit(0);
}

// The console's closing lines would fill the benchmark's report.
void silenceStdout() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

int runConsoleChild(pid_t parent) {
    const bool isolated = isolateSharedMemory();
    silenceStdout();
    // A fresh HOME: no remembered identity, no crash report from an earlier run.
    char home[] = "/tmp/neritvpn_startup_bench_XXXXXX";
    if (mkdtemp(home) == nullptr)
        return 2;
    setenv("HOME", home, 1);
    // The one-console lock too: no other console of the user counts as this one's first.
    setenv("XDG_RUNTIME_DIR", home, 1);
    int code = 0;
    {
        ka::bench::BenchFirstPaintProbe probe(
            [parent, isolated](int width, int height) { reportPainted(parent, width, height, isolated); });
        char program[] = "neritvpn-console";
        char* argv[] = {program, nullptr};
        code = neritVpnConsoleMain(1, argv, runNeritVpnConsole);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return code;
}

int runXlibChild(pid_t parent) {
    const bool isolated = isolateSharedMemory();
    Display* display = KaX11ProcessSetup::openDisplay();
    if (display == nullptr)
        return 2;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0xF9F9F9;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, kBaselineWidth, kBaselineHeight, 0,
                                        DefaultDepth(display, screen), InputOutput, DefaultVisual(display, screen),
                                        CWBackPixel | CWEventMask, &attributes);
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose)
            break;
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, 0x3366CC);
    XFillRectangle(display, window, gc, 0, 0, kBaselineWidth, kBaselineHeight);
    XFreeGC(display, gc);
    XSync(display, False);
    reportPainted(parent, kBaselineWidth, kBaselineHeight, isolated);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}

// ---- Parent -------------------------------------------------------------------------------

struct ChildStart {
    pid_t pid = -1;
    double seconds = 0;
    long rssKib = 0;
    int width = 0;
    int height = 0;
    int isolated = 0;
    double processorMs = 0;
};

// Forks the child in role and waits for its report; false when none came in time.
bool startChild(int fd, const char* role, ChildStart& start) {
    const auto begin = std::chrono::steady_clock::now();
    start.pid = kChild.spawn(role);
    if (start.pid <= 0)
        return false;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, kReportTimeoutMs) != 1)
        return false;
    char text[128] = {};
    if (recv(fd, text, sizeof(text) - 1, 0) <= 0)
        return false;
    start.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return std::sscanf(text, "%ld %d %d %d %lf", &start.rssKib, &start.width, &start.height, &start.isolated,
                       &start.processorMs) == 5;
}

// True when the child ended by itself with 0.
bool reapedCleanly(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    ka::bench::unlinkPollerTable(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times role's start to its first painted window; stopSignal (0: none) ends the child after.
void measureStart(benchmark::State& state, const char* role, int stopSignal) {
    gui_bench::ensureServer();
    const int fd = kDatagrams.bind(getpid(), "main");
    if (fd < 0) {
        state.SkipWithError("no report socket");
        return;
    }
    ChildStart start;
    double rssKib = 0;
    double processorMs = 0;
    for (auto _ : state) {
        if (!startChild(fd, role, start)) {
            if (start.pid > 0) {
                kill(start.pid, SIGKILL);
                reapedCleanly(start.pid);
            }
            state.SkipWithError("the child reported no painted window");
            break;
        }
        state.SetIterationTime(start.seconds);
        rssKib += static_cast<double>(start.rssKib);
        processorMs += start.processorMs;
        if (stopSignal != 0)
            kill(start.pid, stopSignal);
        if (!reapedCleanly(start.pid)) {
            state.SkipWithError("the child did not end with 0");
            break;
        }
    }
    close(fd);
    state.counters["rss_kib"] = benchmark::Counter(rssKib, benchmark::Counter::kAvgIterations);
    state.counters["child_cpu_ms"] = benchmark::Counter(processorMs, benchmark::Counter::kAvgIterations);
    state.counters["width"] = start.width;
    state.counters["height"] = start.height;
    state.counters["private_shm"] = start.isolated;
}

void BM_ConsoleStartToFirstPaint(benchmark::State& state) {
    measureStart(state, "console", SIGTERM);
}
BENCHMARK(BM_ConsoleStartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_XlibStartToFirstPaintBaseline(benchmark::State& state) {
    measureStart(state, "xlib", 0);
}
BENCHMARK(BM_XlibStartToFirstPaintBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    if (const char* role = kChild.role()) {
        const pid_t parent = kChild.parent();
        if (std::strcmp(role, "console") == 0) {
            const int code = runConsoleChild(parent);
            ka::bench::unlinkPollerTable(getpid());
            return code;
        }
        return runXlibChild(parent);
    }
    return ka::bench::runRegisteredBenchmarks(argc, argv);
}
