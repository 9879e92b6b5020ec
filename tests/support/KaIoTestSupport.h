#pragma once

// Helpers of the file, directory, settings and crash-handler suites: a
// temporary folder, whole-file reads and writes, scoped environment and
// working-directory changes, and a forked child whose result comes back
// through a pipe.

#include "support/KaChildProcess.h"
#include "support/KaTestPrivateFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalyx::test {

// A fresh folder in the test's own folder (KaTestPrivateFolders.h), removed with its content.
class TempDir {
public:
    TempDir() : path_(TestPrivateFolders::makeScratch("kalyx_io")) {}
    ~TempDir() {
        if (path_.empty())
            return;
        std::error_code ignored;
        // Folders a test made read-only would stop the clean-up.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& child) const { return path_ + "/" + child; }
    bool valid() const { return !path_.empty(); }

private:
    std::string path_;
};

inline bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool pathExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

inline mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Sets (or with nullopt removes) an environment variable and restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = std::string(old);
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the working directory for one scope.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::string& path) {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof(buffer)) != nullptr)
            old_ = buffer;
        changed_ = ::chdir(path.c_str()) == 0;
    }
    ~ScopedWorkingDirectory() {
        if (!old_.empty())
            (void)::chdir(old_.c_str());
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    bool changed() const { return changed_; }

private:
    std::string old_;
    bool changed_ = false;
};

struct ForkResult {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string output; // what the child's body returned

    std::string describe() const {
        return (exited ? "exited with " + std::to_string(exitCode) : "ended by signal " + std::to_string(signal)) +
               ", output: " + output;
    }
};

// Runs body in a forked child, which ends with _exit(0) after handing the
// returned text back (or by whatever the body does, such as a signal). The
// child is always reaped. Process-wide state the body changes stays in the child.
inline ForkResult runInForkedChild(const std::function<std::string()>& body) {
    ForkResult result;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return result;
    }
    if (pid == 0) {
        ::close(channel[0]);
        std::string text;
        try {
            text = body();
        } catch (...) {
            text = "exception in child";
        }
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t written = ::write(channel[1], data, left);
            if (written <= 0)
                break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    detail::reapChild(pid, result);
    return result;
}

} // namespace kalyx::test
