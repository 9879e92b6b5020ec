#include "ipc/ShmAccess.h"

#include "ipc/ShmNamePrefix.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

mode_t ShmAccess::creationMode() {
    static const mode_t mode = parseMode(std::getenv("KA_IPC_SHM_MODE"));
    return mode;
}

mode_t ShmAccess::parseMode(const char* text) {
    if (text == nullptr || *text == '\0')
        return kDefaultMode;
    mode_t mode = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '7')
            return kDefaultMode;
        mode = static_cast<mode_t>(mode * 8 + static_cast<mode_t>(*p - '0'));
        if (mode > 0777)
            return kDefaultMode;
    }
    return mode | 0600;
}

bool ShmAccess::ownerAccepted(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

bool ShmAccess::closedToOthers(const char* shmName) {
    const int fd = shm_open(ShmNamePrefix::systemName(shmName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool closed =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ownerAccepted(info.st_uid) && (info.st_mode & 077) == 0;
    close(fd);
    return closed;
}

} // namespace ka::ipc::detail
