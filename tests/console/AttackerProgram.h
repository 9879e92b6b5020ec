#pragma once

// A program the attack tests run as the attacker, an account with no privilege (setpriv):
// the answer-name, rewrite and full-/dev/shm attackers of tests/console/program.
#include "support/KaChildProcess.h"
#include "support/KaTestAccount.h"

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace neritvpn::test::e2e {

// Starts the program as the account with the arguments, its standard output into the file
// (made anew), in the environment given (the test's own when none). Its pid, or -1.
inline pid_t startAsAccount(const kalyx::test::TestAccount& account, const std::string& program,
                            const std::vector<std::string>& arguments, const std::string& output,
                            const std::optional<std::vector<std::string>>& environment = std::nullopt) {
    std::vector<std::string> words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(account.uid),
                                      "--regid=" + std::to_string(account.gid), "--clear-groups", program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = kalyx::test::detail::pointersTo(words);
    std::vector<std::string> variables = environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp = kalyx::test::detail::pointersTo(variables);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // System calls only: the test process runs threads.
        if (dup2(out, STDOUT_FILENO) < 0)
            _exit(126);
        if (environment)
            execve(argv[0], argv.data(), envp.data());
        else
            execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    return pid;
}

} // namespace neritvpn::test::e2e
