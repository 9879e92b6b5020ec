#pragma once

// How many short-string buffers in a process's main stack hold some text, read through
// /proc: for the tests that look for a secret left behind after its use. A text of up to
// 15 bytes is kept inside the string object (its pointer, 16 bytes before the text, points
// at the text itself), so such a copy stays wherever the object stood.

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kalyx::test {

inline std::size_t shortStringCopiesOnTheStack(pid_t pid, const std::string& needle) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t count = 0;
    std::string line;
    while (memory >= 0 && !needle.empty() && std::getline(maps, line)) {
        if (line.size() < 7 || line.compare(line.size() - 7, 7, "[stack]") != 0)
            continue;
        const auto dash = line.find('-');
        const std::uint64_t start = std::stoull(line.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(line.substr(dash + 1), nullptr, 16);
        std::vector<char> bytes(end - start);
        const ssize_t got = ::pread(memory, bytes.data(), bytes.size(), static_cast<off_t>(start));
        const char* at = bytes.data();
        const char* last = bytes.data() + (got > 0 ? got : 0);
        while (at < last) {
            at =
                static_cast<const char*>(memmem(at, static_cast<std::size_t>(last - at), needle.data(), needle.size()));
            if (at == nullptr)
                break;
            const std::size_t offset = static_cast<std::size_t>(at - bytes.data());
            std::uint64_t pointer = 0;
            if (offset >= 16)
                std::memcpy(&pointer, at - 16, sizeof(pointer));
            count += pointer == start + offset ? 1 : 0;
            at += needle.size();
        }
    }
    if (memory >= 0)
        ::close(memory);
    return count;
}

} // namespace kalyx::test
