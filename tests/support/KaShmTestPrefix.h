#pragma once

// A shared-memory name prefix of the test process's own for the IPC layer
// ("KA_IPC_SHM_PREFIX"), so that nothing a test makes meets a real agent or console on
// the machine (nor the production machine-wide tables), and everything it makes is
// removed by that prefix when the process ends. The processes a test starts inherit the
// prefix and so meet the test; only the process that chose the prefix removes the
// objects, once, after every other exit handler has run. When KALYX_TEST_SHM_LEDGER names a
// folder, the prefix is also noted there as an empty file of its name, so that the test
// command can tell its own processes' objects from those of other programs on the machine.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace kalyx::test {

class ShmTestPrefix {
public:
    // Chooses letters + pid + "_" ("kt" for a test program), whatever prefix the environment
    // names, unless this process was started by such a process and runs under that one's
    // prefix (which it then keeps, to meet its parent); what an earlier process of the same
    // pid left under it goes first. True when this process chose the prefix. Call it before
    // the IPC layer is first used, which reads the variable once.
    static bool claim(const char* letters = "kt") {
        const char* given = std::getenv(kVariable);
        const char* chosen = std::getenv(kChosenVariable);
        if (given != nullptr && *given != '\0' && chosen != nullptr && std::strcmp(given, chosen) == 0)
            return false;
        const std::string prefix = letters + std::to_string(static_cast<long>(getpid())) + "_";
        if (setenv(kVariable, prefix.c_str(), 1) != 0 || setenv(kChosenVariable, prefix.c_str(), 1) != 0)
            return false;
        owner() = getpid();
        prefix.copy(chosenPrefix(), std::min<std::size_t>(prefix.size(), kPrefixCapacity - 1));
        note(prefix);
        removeObjects();
        std::atexit(&removeObjects);
        return true;
    }

    // Unlinks every /dev/shm entry under the prefix this process chose; in a forked child
    // (which shares the prefix but not the ownership) and without a claim it does nothing.
    // It reads the prefix kept at the claim, not the environment, which a test may be
    // changing on another thread when a stop signal has this run from there.
    static void removeObjects() {
        if (owner() != getpid())
            return;
        const char* prefix = chosenPrefix();
        if (*prefix == '\0')
            return;
        DIR* directory = opendir("/dev/shm");
        if (directory == nullptr)
            return;
        while (const dirent* entry = readdir(directory)) {
            if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0)
                shm_unlink((std::string("/") + entry->d_name).c_str());
        }
        closedir(directory);
    }

private:
    static constexpr const char* kVariable = "KA_IPC_SHM_PREFIX";
    // The prefix a test process chose, inherited by the processes it starts: a prefix
    // exported by anyone else is not taken, since its objects would outlive the run.
    static constexpr const char* kChosenVariable = "KALYX_TEST_SHM_PREFIX";

    static constexpr const char* kLedgerVariable = "KALYX_TEST_SHM_LEDGER";

    static pid_t& owner() {
        static pid_t pid = 0;
        return pid;
    }

    // Two letters, a pid and "_" fit; zeroed until the claim.
    static constexpr std::size_t kPrefixCapacity = 32;
    static char* chosenPrefix() {
        static char prefix[kPrefixCapacity] = {};
        return prefix;
    }

    static void note(const std::string& prefix) {
        const char* ledger = std::getenv(kLedgerVariable);
        if (ledger == nullptr || *ledger == '\0')
            return;
        const int fd =
            open((std::string(ledger) + "/" + prefix).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            close(fd);
    }
};

} // namespace kalyx::test
