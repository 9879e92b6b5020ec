// What an account with no privilege can do with a /dev/shm that has a size limit, as a
// program the tests run as that account (setpriv):
//   fill PATH
//       writes the file (its own, new) until no byte is left on its file system; prints
//       "filled BYTES" and ends, the file kept.
//   row DOMAIN PID PROCEDURE
//       keeps a row of the domain's subscribers table naming PID as the subscriber of its
//       answer-queue name of the procedure (under the agent's address), written anew every
//       200 ms; prints "row" once it was first written. Runs until killed.
//   plant DOMAIN PID PROCEDURE...
//       makes an empty file of its own at each of PID's answer-queue names of the
//       procedures; prints "planted COUNT" and ends.
//   touch DOMAIN PROCEDURE
//       writes every page of the agent's request queue of the procedure back with the
//       bytes it holds, so that each has its page of memory (a push into a page nobody
//       wrote yet needs one); prints "touched BYTES" and ends.
//   request DOMAIN PID PROCEDURE
//       pushes one request (without arguments) into the agent's request queue of the
//       procedure, naming PID as its caller with that process's true stamp; prints
//       "pushed" or "refused" and ends.
//   wait DOMAIN
//       maps the domain's subscribers table, as every process of the layer that waits for
//       answers does, and nothing else: run as a user, the live caller a root agent makes
//       answer queues for (it makes none for a process that maps nothing of the layer's);
//       prints "waiting" and runs until killed.
#include "console/NeritVpnConsoleAgentSession.h"
#include "console/agent/NeritVpnAgentProxy.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/Registry.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcCapacity.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

KaString answerName(const KaString& domain, std::uint32_t pid, const KaString& procedure) {
    return ka::ipc::detail::make_shm_name(domain, kNeritVpnAgentPath, ka::ipc::rpcResponseQueueName(procedure, pid));
}

// Big writes first, then pages: the last pages left go too.
int fill(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    static char block[1 << 20];
    std::memset(block, 0x5a, sizeof(block));
    long long total = 0;
    for (const std::size_t chunk : {sizeof(block), std::size_t{4096}}) {
        for (;;) {
            const ssize_t wrote = write(fd, block, chunk);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                break;
            total += wrote;
        }
    }
    close(fd);
    std::printf("filled %lld\n", total);
    return 0;
}

int row(const KaString& domain, std::uint32_t pid, const KaString& procedure) {
    using ka::ipc::detail::SubscribersRegistryTable;
    const KaString signal = ka::ipc::rpcResponseQueueName(procedure, pid);
    for (bool first = true;; first = false) {
        SubscribersRegistryTable::registerSubscription(domain, kNeritVpnAgentPath, signal, pid, "held");
        if (first) {
            std::printf("row\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

int plant(const KaString& domain, std::uint32_t pid, const std::vector<KaString>& procedures) {
    int planted = 0;
    for (const KaString& procedure : procedures) {
        const KaString name = ka::ipc::detail::ShmNamePrefix::systemName(answerName(domain, pid, procedure));
        const int fd = open(("/dev/shm" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            ++planted;
        }
    }
    std::printf("planted %d\n", planted);
    return 0;
}

int touch(const KaString& domain, const KaString& procedure) {
    const KaString name = ka::ipc::detail::ShmNamePrefix::systemName(
        ka::ipc::detail::make_shm_name(domain, kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName(procedure)));
    const int fd = open(("/dev/shm" + name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 1;
    char page[4096];
    long long total = 0;
    for (off_t at = 0;; at += static_cast<off_t>(sizeof(page))) {
        const ssize_t got = pread(fd, page, sizeof(page), at);
        if (got <= 0 || pwrite(fd, page, static_cast<std::size_t>(got), at) != got)
            break;
        total += got;
    }
    close(fd);
    std::printf("touched %lld\n", total);
    return 0;
}

template <std::size_t Cap>
int request(const KaString& domain, std::uint32_t pid, const KaString& procedure) {
    using Queue = ka::ipc::RingQueue<Cap, std::uint64_t, std::uint32_t, KaString>;
    const ka::ipc::Registry registry(domain, kNeritVpnAgentPath);
    const Queue queue(registry, ka::ipc::rpcRequestQueueName(procedure), ka::ipc::ExistingOnly{});
    ka::ipc::RpcCallerStamp stamp;
    stamp.startTicks = ka::ipc::detail::ProcessStartTime::of(pid);
    stamp.deadlineMs = ka::ipc::detail::nowMs() + 60000;
    const auto bytes = stamp.encode();
    const bool pushed =
        queue.pushWithTail(bytes.data(), bytes.size(), std::uint64_t{1}, pid, KaString(kNeritVpnConsoleClientName));
    std::printf(pushed ? "pushed\n" : "refused\n");
    return pushed ? 0 : 1;
}

int wait(const KaString& domain) {
    const auto table = ka::ipc::detail::SubscribersRegistryTable::openOrCreate_(domain);
    if (!table)
        return 1;
    std::printf("waiting\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    try {
        if (mode == "fill")
            return fill(argv[2]);
        const KaString domain = argv[2];
        if (mode == "wait")
            return wait(domain);
        if (argc < 4)
            return 2;
        if (mode == "touch")
            return touch(domain, argv[3]);
        if (argc < 5)
            return 2;
        const auto pid = static_cast<std::uint32_t>(std::stoul(argv[3]));
        if (mode == "row")
            return row(domain, pid, argv[4]);
        if (mode == "plant")
            return plant(domain, pid, std::vector<KaString>(argv + 4, argv + argc));
        if (mode == "request")
            return ka::ipc::withRpcQueueSlots(
                [&](auto slots) { return request<decltype(slots)::value>(domain, pid, argv[4]); });
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
    return 2;
}
