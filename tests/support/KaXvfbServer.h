#pragma once

// A private X server for one test process: starts Xvfb on a display number it
// picks itself (-displayfd), points DISPLAY at it and ends it by pid at the end,
// so that parallel test processes never share windows or selections. A server
// that cannot start is reported through started() and error(): GUI tests fail on
// it, they never skip.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalyx::test {

class KaXvfbServer {
public:
    // Each entry is one screen, "WIDTHxHEIGHTxDEPTH".
    explicit KaXvfbServer(std::vector<std::string> screens = {"1280x1024x24"}) { start_(screens); }

    ~KaXvfbServer() { stop(); }

    KaXvfbServer(const KaXvfbServer&) = delete;
    KaXvfbServer& operator=(const KaXvfbServer&) = delete;

    bool started() const { return !display_.empty(); }
    // ":N", the value DISPLAY was given.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_.load(); }

    // Ends the server and gives DISPLAY its old value back.
    void stop() {
        end();
        if (!display_.empty()) {
            if (previousDisplay_)
                ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
            else
                ::unsetenv("DISPLAY");
            display_.clear();
        }
    }

    // Ends the server: SIGTERM (and SIGCONT, should it be stopped), on which it removes its
    // socket and lock files itself; SIGKILL once the grace has passed. Whatever files of its
    // own it left are removed then. DISPLAY stays as it is, so any thread may call it (a
    // watchdog that is about to end the process).
    void end(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        const pid_t pid = pid_.exchange(-1);
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
        std::optional<int> status = waitForExit_(pid, grace);
        if (!status) {
            ::kill(pid, SIGKILL);
            status = waitForExit_(pid, std::chrono::seconds(5));
        }
        // A server that exited removed its files itself; looking for them then could only find
        // those of a server that took the display number since.
        if (!status || !WIFEXITED(*status))
            removeLeftFiles_(pid);
    }

    // The server of this test process, started on first use and killed at exit. Call
    // it first from the main thread: the server is also killed when the thread that
    // started it ends (PR_SET_PDEATHSIG follows the thread), so a crashed test
    // process never leaves it behind.
    static KaXvfbServer& shared() {
        static KaXvfbServer server;
        return server;
    }

private:
    void start_(const std::vector<std::string>& screens) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
        for (std::size_t index = 0; index < screens.size(); ++index) {
            arguments.insert(arguments.end(), {"-screen", std::to_string(index), screens[index]});
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec. The server dies with this process.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execvp("Xvfb", argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            error_ = "fork failed";
            return;
        }
        pid_.store(pid);
        const std::string number = readDisplayNumber_(fds[0]);
        ::close(fds[0]);
        if (number.empty()) {
            error_ = "Xvfb did not report a display (is it installed?)";
            stop();
            return;
        }
        const char* previous = std::getenv("DISPLAY");
        if (previous != nullptr)
            previousDisplay_ = previous;
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        socketPath_ = "/tmp/.X11-unix/X" + number;
        lockPath_ = "/tmp/.X" + number + "-lock";
        struct stat info {};
        if (::stat(socketPath_.c_str(), &info) == 0)
            socketFile_ = identity_(info);
    }

    // A file's identity: the inode with the time it was made, since the file system (ext4
    // under /tmp) gives a new socket file the inode number of one removed a moment before.
    static std::tuple<dev_t, ino_t, time_t, long> identity_(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    }

    // A server killed by a signal it cannot catch leaves its socket file, and its lock file
    // when it made one. Removed only while they are still this server's: another server may
    // have taken the display number since.
    void removeLeftFiles_(pid_t pid) const {
        struct stat info {};
        if (std::get<1>(socketFile_) != 0 && ::stat(socketPath_.c_str(), &info) == 0 && identity_(info) == socketFile_)
            ::unlink(socketPath_.c_str());
        // The lock file holds the server's pid as text.
        const int lock = ::open(lockPath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock >= 0) {
            char text[16] = {};
            const ssize_t count = ::read(lock, text, sizeof text - 1);
            ::close(lock);
            if (count > 0 && std::atol(text) == pid)
                ::unlink(lockPath_.c_str());
        }
    }

    // The server writes its display number and a newline once it accepts clients.
    static std::string readDisplayNumber_(int fd) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd descriptor{fd, POLLIN, 0};
            const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return "";
            char buffer[32];
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return "";
            text.append(buffer, static_cast<std::size_t>(count));
        }
        text.resize(text.find('\n'));
        return text;
    }

    // The server's wait status once it ended (-1 when that could not be had), or nothing
    // when it was still running at the limit.
    static std::optional<int> waitForExit_(pid_t pid, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return status;
            if (done < 0 && errno != EINTR)
                return -1;
            ::usleep(2000);
        }
        return std::nullopt;
    }

    std::atomic<pid_t> pid_{-1};
    std::string display_;
    std::string socketPath_;
    std::string lockPath_;
    std::tuple<dev_t, ino_t, time_t, long> socketFile_{0, 0, 0, 0};
    std::string error_;
    std::optional<std::string> previousDisplay_;
};

} // namespace kalyx::test
