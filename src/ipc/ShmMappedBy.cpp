#include "ipc/ShmMappedBy.h"

#include "ipc/IpcWakeupAddress.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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

// Whether a socket of this machine is bound to the pid's wake-up address, as the kernel
// lists them (/proc/net/unix, open to every account). Every process of the layer that keeps
// rows binds it; unknown when the list cannot be read.
ShmMappedBy::Answer wakeupAddressAnswer(std::uint32_t pid) {
    FILE* list = std::fopen("/proc/net/unix", "re");
    if (list == nullptr)
        return ShmMappedBy::Answer::Unknown;
    const std::string address = " @" + IpcWakeupAddress::name(pid) + "\n";
    ShmMappedBy::Answer answer = ShmMappedBy::Answer::DoesNotMap;
    char line[512];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        const std::size_t length = std::strlen(line);
        if (length >= address.size() && address.compare(0, std::string::npos, line + length - address.size()) == 0) {
            answer = ShmMappedBy::Answer::Unknown;
            break;
        }
    }
    std::fclose(list);
    return answer;
}

} // namespace

ShmMappedBy::Answer ShmMappedBy::process(std::uint32_t pid, const ShmObjectFile& object) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX) || !object.known())
        return Answer::DoesNotMap;
    const std::string path = "/proc/" + std::to_string(pid) + "/maps";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ESRCH)
            return Answer::DoesNotMap;
        // A list closed to this process (another account's, or a process with more
        // privilege than root here, such as a container's init): one that holds no wake-up
        // address is no process of the layer, so it wrote no row.
        return errno == EACCES || errno == EPERM ? wakeupAddressAnswer(pid) : Answer::Unknown;
    }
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

bool ShmMappedBy::anyProcessOf(uid_t account, const ShmObjectFile& object) {
    const auto self = static_cast<std::uint32_t>(getpid());
    if (geteuid() == account && process(self, object) == Answer::Maps)
        return true;
    DIR* listing = opendir("/proc");
    if (listing == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0 || pid == self || pid > INT_MAX)
            continue;
        struct stat info {};
        if (fstatat(dirfd(listing), entry->d_name, &info, 0) != 0 || info.st_uid != account)
            continue;
        if (process(static_cast<std::uint32_t>(pid), object) == Answer::Maps) {
            found = true;
            break;
        }
    }
    closedir(listing);
    return found;
}

} // namespace ka::ipc::detail
