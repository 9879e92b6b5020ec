#include "support/KaTestStopSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalyx::test {

namespace {

std::atomic<int> receivedSignal{0};
std::atomic<bool> stopping{false};
std::atomic<bool> testsParked{false};

std::vector<TestStopSignals::CleanUp>& cleanUps() {
    // Never destroyed: the watching thread may read it while the process exits.
    static auto* list = new std::vector<TestStopSignals::CleanUp>;
    return *list;
}

// The fields of /proc/<pid>/stat after the command name, which may hold spaces and
// parentheses itself; empty when the process is gone.
std::string statFields(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return {};
    const std::size_t close = line.rfind(')');
    return close == std::string::npos ? std::string() : line.substr(close + 1);
}

// Gone, or a zombie that holds nothing any more.
bool ended(pid_t pid) {
    const std::string fields = statFields(std::to_string(pid));
    return fields.size() < 2 || fields[1] == 'Z';
}

// The parent of every process running.
std::map<pid_t, pid_t> parentsOfProcesses() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return parents;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(statFields(entry->d_name).c_str(), " %c %ld", &state, &parent) == 2 && state != 'Z')
            parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
    }
    ::closedir(proc);
    return parents;
}

// Every process below this one that still runs, gathered in one pass before any is
// signalled: a child that ends first hands its own children to another parent.
std::vector<pid_t> descendants() {
    const std::map<pid_t, pid_t> parents = parentsOfProcesses();
    std::vector<pid_t> found{::getpid()};
    for (std::size_t next = 0; next < found.size(); ++next)
        for (const auto& [pid, parent] : parents)
            if (parent == found[next])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

void signalAll(const std::vector<pid_t>& processes, int signal) {
    for (pid_t pid : processes)
        ::kill(pid, signal);
}

// Waits until every process given has ended or the time is up.
void waitForEnd(const std::vector<pid_t>& processes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (pid_t pid : processes)
        while (!ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Once the program is ending, its tests go no further: the thread that runs them stops at
// its next failure or at the end of its test, so that it starts no process and makes no
// object after they were cleared away.
class ParkTheTests : public ::testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const ::testing::TestPartResult&) override { parkWhenStopping(); }
    void OnTestEnd(const ::testing::TestInfo&) override { parkWhenStopping(); }

private:
    static void parkWhenStopping() {
        if (!stopping.load())
            return;
        testsParked.store(true);
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
};

} // namespace

void TestStopSignals::watch(std::initializer_list<CleanUp> given) {
    cleanUps().assign(given.begin(), given.end());
    // Owned by gtest's listener list from here on.
    ::testing::UnitTest::GetInstance()->listeners().Append(new ParkTheTests);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = &TestStopSignals::ownHandler_;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A closed terminal (a program run by hand in it) stops the program the same way.
    ::sigaction(SIGHUP, &action, nullptr);
    followFrameworkStopSignals();
    // Detached: it must neither keep the program from ending nor be joined at exit.
    std::thread(&TestStopSignals::run_).detach();
}

void TestStopSignals::record(int signal) {
    int none = 0;
    receivedSignal.compare_exchange_strong(none, signal);
}

void TestStopSignals::ownHandler_(int signal) {
    record(signal);
}

void TestStopSignals::run_() {
    while (true) {
        if (const int signal = receivedSignal.load())
            end_(signal);
        // A signal in the moment between the framework's installing its handlers and the
        // wrapper's taking over is seen here, without its number: SIGTERM is the likelier.
        if (frameworkStopSignalReached()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int signal = receivedSignal.load();
            end_(signal != 0 ? signal : SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void TestStopSignals::end_(int signal) {
    stopping.store(true);
    std::fprintf(stderr,
                 "\n%s reached test program %d: stopping its tests and child processes, removing its folders "
                 "and shared-memory objects, then ending\n",
                 signal == SIGINT   ? "SIGINT"
                 : signal == SIGHUP ? "SIGHUP"
                                    : "SIGTERM",
                 static_cast<int>(::getpid()));
    std::fflush(stderr);
    // SIGTERM to every process below this one, again for any the test starts meanwhile,
    // until none is left and the test has stopped, or 5 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<pid_t> children = descendants();
    while (!(children.empty() && testsParked.load()) && std::chrono::steady_clock::now() < deadline) {
        signalAll(children, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        children = descendants();
    }
    signalAll(children, SIGKILL);
    waitForEnd(children, std::chrono::seconds(2));
    for (CleanUp cleanUp : cleanUps())
        cleanUp();
    // The program's own threads still run (a test that did not stop, its loops and calls)
    // and may have made something again while the slower clean-ups ran: the last one,
    // which is quick, runs once more just before the end.
    if (!cleanUps().empty())
        cleanUps().back()();
    // Ended by the signal itself, as a program without handlers is.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::kill(::getpid(), signal);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::_exit(128 + signal);
}

// The defaults for a program without the runtime layer: its first handler stays.
[[gnu::weak]] void followFrameworkStopSignals() {}

[[gnu::weak]] bool frameworkStopSignalReached() {
    return false;
}

} // namespace kalyx::test
