#pragma once

// What a process that said nothing in time is doing, read through /proc: the program it
// runs (a child that never reached exec still runs the test's) and, for each thread, its
// state, the kernel function it waits in and its system call. For a test's failure text,
// where no debugger may be at hand; what the reader may not see is left out.

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace kalyx::test {

namespace detail {

inline std::string procText(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The state letter of /proc/.../stat, after the command name (which may hold spaces).
inline std::string procState(const std::string& folder) {
    const std::string stat = procText(folder + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "?" : stat.substr(close + 2, 1);
}

} // namespace detail

inline std::string processStateText(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    char program[512];
    const ssize_t length = readlink((folder + "/exe").c_str(), program, sizeof(program) - 1);
    std::string text = "process " + std::to_string(pid) + ": program " +
                       (length > 0 ? std::string(program, static_cast<std::size_t>(length)) : "(not readable)") +
                       ", state " + detail::procState(folder);
    DIR* tasks = opendir((folder + "/task").c_str());
    if (tasks == nullptr)
        return text + " (gone)";
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = folder + "/task/" + entry->d_name;
        text += "\n  thread " + std::string(entry->d_name) + " (" + detail::procText(task + "/comm") + "): state " +
                detail::procState(task) + ", waits in " + detail::procText(task + "/wchan") + ", system call " +
                detail::procText(task + "/syscall").substr(0, 40);
    }
    closedir(tasks);
    return text;
}

} // namespace kalyx::test
