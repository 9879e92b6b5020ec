// What an account with no privilege can do to objects every account may write, in loops,
// as a program the tests run as that account (setpriv):
//   relink FOLDER PERIOD_MS ROUNDS PATH...
//       each round hard-links every object at the paths (in /dev/shm) into FOLDER (a
//       folder of its own in /dev/shm, made if absent), then zeroes its first 64 bytes;
//       waits PERIOD_MS and goes on for ROUNDS rounds. Prints "round N linked L zeroed Z".
//       With FOLDER "-" nothing is linked: the headers are only zeroed.
//   punch PERIOD_MS ROUNDS PATH...
//       each round punches a hole over the whole of every object at the paths (its pages
//       given back, its size kept: it reads as zeros), then waits PERIOD_MS; for ROUNDS
//       rounds. Prints "punched N" after each tenth round.
//   zero PERIOD_MS PATH
//       zeroes the first 64 bytes of the object at the path every PERIOD_MS, until killed;
//       prints "zeroed N" now and then.
// Objects are opened without following a link or waiting, as the layer opens them.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kHeaderBytes = 64;

bool zeroHeader(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const unsigned char zeros[kHeaderBytes] = {};
    const bool written = pwrite(fd, zeros, sizeof(zeros), 0) == static_cast<ssize_t>(sizeof(zeros));
    close(fd);
    return written;
}

int relink(const std::string& folder, int periodMs, int rounds, const std::vector<std::string>& paths) {
    const bool linking = folder != "-";
    if (linking && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return 2;
    for (int round = 0; round < rounds; ++round) {
        int linked = 0, zeroed = 0;
        for (std::size_t index = 0; index < paths.size(); ++index) {
            const std::string target = folder + "/" + std::to_string(round) + "-" + std::to_string(index);
            linked += linking && link(paths[index].c_str(), target.c_str()) == 0 ? 1 : 0;
            zeroed += zeroHeader(paths[index]) ? 1 : 0;
        }
        std::printf("round %d linked %d zeroed %d\n", round, linked, zeroed);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
    return 0;
}

int punch(int periodMs, int rounds, const std::vector<std::string>& paths) {
    for (int round = 1; round <= rounds; ++round) {
        for (const std::string& path : paths) {
            const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat info {};
            if (fd < 0)
                continue;
            if (fstat(fd, &info) == 0 && info.st_size > 0)
                (void)fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, info.st_size);
            close(fd);
        }
        if (round % 10 == 0) {
            std::printf("punched %d\n", round);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
    return 0;
}

[[noreturn]] void zeroForEver(int periodMs, const std::string& path) {
    for (long zeroed = 0;;) {
        if (zeroHeader(path) && ++zeroed % 10 == 1) {
            std::printf("zeroed %ld\n", zeroed);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "relink" && argc >= 6)
        return relink(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::vector<std::string>(argv + 5, argv + argc));
    if (mode == "punch" && argc >= 5)
        return punch(std::atoi(argv[2]), std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "zero" && argc == 4)
        zeroForEver(std::atoi(argv[2]), argv[3]);
    std::fprintf(
        stderr,
        "usage: %s relink FOLDER PERIOD_MS ROUNDS PATH... | punch PERIOD_MS ROUNDS PATH... | zero PERIOD_MS PATH\n",
        argv[0]);
    return 2;
}
