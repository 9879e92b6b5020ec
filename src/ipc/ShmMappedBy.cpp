#include "ipc/ShmMappedBy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// The fields of one line of the list: "start-end perms offset major:minor inode path".
bool lineMaps(const char* line, const char* end, unsigned long major, unsigned long minor, unsigned long long inode) {
    const char* field = line;
    for (int skipped = 0; skipped < 3; ++skipped) {
        while (field < end && *field != ' ')
            ++field;
        while (field < end && *field == ' ')
            ++field;
    }
    // strtoul stops at the line's end, whose '\n' is no digit.
    char* after = nullptr;
    if (field >= end || std::strtoul(field, &after, 16) != major || after >= end || *after != ':')
        return false;
    if (std::strtoul(after + 1, &after, 16) != minor || after >= end || *after != ' ')
        return false;
    return std::strtoull(after + 1, nullptr, 10) == inode;
}

} // namespace

ShmMappedBy::Answer ShmMappedBy::process(std::uint32_t pid, const ShmObjectFile& object) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX) || !object.known())
        return Answer::DoesNotMap;
    const std::string path = "/proc/" + std::to_string(pid) + "/maps";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH ? Answer::DoesNotMap : Answer::Unknown;
    const unsigned long major = ::major(object.device);
    const unsigned long minor = ::minor(object.device);
    const auto inode = static_cast<unsigned long long>(object.inode);
    // Lines are read whole: what a read cuts off is carried into the next.
    char buffer[8192];
    std::size_t held = 0;
    Answer answer = Answer::DoesNotMap;
    for (;;) {
        const ssize_t size = read(fd, buffer + held, sizeof(buffer) - held);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0) {
            // An end: the whole list was looked at (a process that is gone has none).
            if (size < 0)
                answer = Answer::Unknown;
            break;
        }
        held += static_cast<std::size_t>(size);
        const char* line = buffer;
        const char* end = buffer + held;
        while (const void* newline = std::memchr(line, '\n', static_cast<std::size_t>(end - line))) {
            const char* lineEnd = static_cast<const char*>(newline);
            if (lineMaps(line, lineEnd, major, minor, inode)) {
                close(fd);
                return Answer::Maps;
            }
            line = lineEnd + 1;
        }
        held = static_cast<std::size_t>(end - line);
        // A line longer than the buffer (a path of that length) is dropped.
        if (held == sizeof(buffer))
            held = 0;
        std::memmove(buffer, line, held);
    }
    close(fd);
    return answer;
}

} // namespace ka::ipc::detail
