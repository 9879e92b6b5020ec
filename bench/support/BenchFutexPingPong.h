#pragma once

// The floor of the IPC benchmarks: a round trip between two processes through one word of
// shared memory, each waiting for its turn in the kernel with a futex.

#include <benchmark/benchmark.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <linux/futex.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ka::bench {

namespace futex_detail {

constexpr std::size_t kWordSegmentSize = 4096;

// Turns: the peer's, ours, and the end.
constexpr std::uint32_t kPeerTurn = 1;
constexpr std::uint32_t kParentTurn = 2;
constexpr std::uint32_t kEnd = 0;

// Named after the parent's pid so that the peer finds the parent's word.
inline std::string wordName(const char* prefix, pid_t parent) {
    return std::string(prefix) + std::to_string(parent);
}

inline std::atomic<std::uint32_t>* mapWord(const std::string& name, bool create) {
    const int fd = shm_open(name.c_str(), O_RDWR | (create ? O_CREAT | O_EXCL : 0), 0600);
    if (fd < 0)
        return nullptr;
    if (create && ftruncate(fd, kWordSegmentSize) != 0) {
        close(fd);
        return nullptr;
    }
    void* address = mmap(nullptr, kWordSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return address == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint32_t>*>(address);
}

inline void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, value, nullptr, nullptr, 0);
}

inline void futexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace futex_detail

// The floor's peer: hands every turn back until the parent ends it. The word is the one
// runFutexPingPong made in the parent with the same prefix.
inline int runFutexEcho(const char* prefix, pid_t parent) {
    using namespace futex_detail;
    std::atomic<std::uint32_t>* turn = mapWord(wordName(prefix, parent), false);
    if (turn == nullptr)
        return 2;
    for (;;) {
        std::uint32_t seen = turn->load();
        while (seen != kPeerTurn && seen != kEnd) {
            futexWait(turn, seen);
            seen = turn->load();
        }
        if (seen == kEnd)
            return 0;
        turn->store(kParentTurn);
        futexWake(turn);
    }
}

// The floor's body: spawnEcho starts the peer running runFutexEcho; one iteration is one
// round trip. The word is removed again at the end.
inline void runFutexPingPong(benchmark::State& state, const char* prefix, const std::function<pid_t()>& spawnEcho) {
    using namespace futex_detail;
    const std::string name = wordName(prefix, getpid());
    shm_unlink(name.c_str());
    std::atomic<std::uint32_t>* turn = mapWord(name, true);
    if (turn == nullptr) {
        state.SkipWithError("no shared word");
        return;
    }
    turn->store(kParentTurn);
    const pid_t peer = spawnEcho();
    for (auto _ : state) {
        turn->store(kPeerTurn);
        futexWake(turn);
        std::uint32_t seen = turn->load();
        while (seen != kParentTurn) {
            futexWait(turn, seen);
            seen = turn->load();
        }
    }
    turn->store(kEnd);
    futexWake(turn);
    int status = 0;
    waitpid(peer, &status, 0);
    munmap(turn, kWordSegmentSize);
    shm_unlink(name.c_str());
}

} // namespace ka::bench
