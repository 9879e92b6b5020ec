// The tests' private X server leaves the files of a server that took its display number
// after it alone: many test processes start and end servers at once, and a removed socket
// file fails whatever looks for it (the watchdog's probe, a test of the files' life).
#include <gtest/gtest.h>

#include "support/KaXvfbServer.h"

#include <csignal>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using kalyx::test::KaXvfbServer;
using namespace std::chrono_literals;

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A listening socket file at path, as a newer server makes it.
int listenAt(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(KaXvfbServer, EndingAServerThatExitedLeavesTheNextServersSocketFile) {
    KaXvfbServer server;
    ASSERT_TRUE(server.started()) << server.error();
    const std::string path = "/tmp/.X11-unix/X" + server.display().substr(1);
    ASSERT_TRUE(exists(path));
    // The server exits on SIGTERM and removes its file; the next server on its number makes
    // one at the same path (on ext4 often with the same inode) before end() looks.
    ::kill(server.pid(), SIGTERM);
    for (int tries = 0; tries < 500 && exists(path); ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(exists(path));
    const int next = listenAt(path);
    ASSERT_GE(next, 0);
    server.end();
    EXPECT_TRUE(exists(path)) << "the next server's socket file was removed";
    ::close(next);
    ::unlink(path.c_str());
}

} // namespace
