#include "console/NeritVpnConsoleSingleInstance.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_showRequested{false};

void onShowRequest(int) {
    g_showRequested.store(true);
}

bool ownPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

std::string runtimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat info {};
        if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
            return runtime;
    }
    // No session runtime folder: one of this user's own, refused when someone else made it.
    const std::string fallback = "/tmp/neritvpn-console-" + std::to_string(::getuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return ownPrivateFolder(fallback) ? fallback : std::string();
}

pid_t holderPid(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
    if (got <= 0)
        return -1;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 1 && end != text ? static_cast<pid_t>(pid) : -1;
}

} // namespace

KaString NeritVpnConsoleSingleInstance::lockPath(const KaString& domain) {
    const std::string folder = runtimeFolder();
    if (folder.empty())
        return {};
    std::string name = domain.toStdString();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return KaString(folder + "/NeritVpnConsole-" + name + ".lock");
}

bool NeritVpnConsoleSingleInstance::takeShowRequest() {
    return g_showRequested.exchange(false);
}

NeritVpnConsoleSingleInstance::NeritVpnConsoleSingleInstance(const KaString& domain) {
    const KaString path = lockPath(domain);
    if (path.empty())
        return; // nowhere to keep a lock: this console runs without one
    // Ready for a request before the lock (and with it the pid) can be seen.
    struct sigaction action {};
    action.sa_handler = onShowRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);

    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd_, 0) == 0)
            (void)::pwrite(fd_, pid.data(), pid.size(), 0);
        return;
    }
    acquired_ = false;
    if (const pid_t holder = holderPid(fd_); holder > 0)
        ::kill(holder, SIGUSR1);
    ::close(fd_);
    fd_ = -1;
}

NeritVpnConsoleSingleInstance::~NeritVpnConsoleSingleInstance() {
    if (fd_ >= 0)
        ::close(fd_);
}
