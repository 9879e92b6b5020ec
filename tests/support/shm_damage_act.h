#pragma once

// What another process may do to a shared object that a process maps, done by a real
// second process: shrink it to nothing or to half, grow it, zero or garble its header.
// A test binary defines the child role that does the act (doShmAct) and names it to
// actOnShm.

#include "core/types/KaString.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <algorithm>
#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::test {

// The log lines of the layer's damage reports that name the object, in either report's
// form ("object <name> ..." or "object <name>: ...").
inline int reportsNaming(const KaAnyLogCapture& log, const std::string& name) {
    int count = 0;
    for (const std::string& message : log.messages("ka.ipc.shm")) {
        if (message.find("object " + name + " ") != std::string::npos ||
            message.find("object " + name + ":") != std::string::npos)
            ++count;
    }
    return count;
}

// The log lines of the layer's shm reports that hold the words.
inline int reportsSaying(const KaAnyLogCapture& log, const std::string& words) {
    const std::vector<std::string> lines = log.messages("ka.ipc.shm");
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(words) != std::string::npos; }));
}

enum class ShmAct { TruncateToZero, TruncateToHalf, Grow, ZeroHeader, GarbageHeader };

inline constexpr ShmAct kEveryShmAct[] = {ShmAct::TruncateToZero, ShmAct::TruncateToHalf, ShmAct::Grow,
                                          ShmAct::ZeroHeader, ShmAct::GarbageHeader};

inline const char* shmActWord(ShmAct act) {
    switch (act) {
    case ShmAct::TruncateToZero:
        return "truncate0";
    case ShmAct::TruncateToHalf:
        return "half";
    case ShmAct::Grow:
        return "grow";
    case ShmAct::ZeroHeader:
        return "zero";
    case ShmAct::GarbageHeader:
        break;
    }
    return "garbage";
}

// Child side: "<act> <layout size> <path>" done to the object at the path, as `truncate`
// or a write into the file does it. The exit code: 0 when done.
inline int doShmAct(const std::string& argument) {
    const auto words = splitWords(argument);
    if (words.size() != 3)
        return 2;
    const std::string& act = words[0];
    const auto size = static_cast<off_t>(std::stoul(words[1]));
    const int fd = open(words[2].c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 3;
    bool done = false;
    if (act == "truncate0") {
        done = ftruncate(fd, 0) == 0;
    } else if (act == "half") {
        done = ftruncate(fd, size / 2) == 0;
    } else if (act == "grow") {
        done = ftruncate(fd, size + 4096) == 0;
    } else {
        // Zeros over the magic, version and type (or count and marker) of every layout;
        // garbage over those and the lock words behind them.
        const std::size_t length = act == "zero" ? 16 : std::min<std::size_t>(static_cast<std::size_t>(size), 64);
        const std::vector<unsigned char> header(length, act == "zero" ? 0x00 : 0xa5);
        done = pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
    }
    close(fd);
    return done ? 0 : 4;
}

// Parent side: the act on the object (the layer's name), by a child of the role given,
// of another account when the object lets one in. The child's exit code.
inline int actOnShm(const char* role, const KaString& name, std::size_t size, ShmAct act) {
    const auto object = shmStat(name);
    if (!object)
        return -1;
    std::optional<kalyx::test::TestAccount> account;
    if (kalyx::test::canSwitchAccounts() && (object->st_mode & 0002) != 0)
        account = kalyx::test::kOtherAccount;
    ChildProcess actor(
        {role, std::string(shmActWord(act)) + " " + std::to_string(size) + " " + std::string(shmPath(name)), {}, false},
        account);
    return actor.wait();
}

} // namespace ka::ipc::test
