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

ShmAccess::MappedAccess ShmAccess::mappedClosedToOthers(const char* shmName, const ShmObjectFile& mapped) {
    const int fd = shm_open(ShmNamePrefix::systemName(shmName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return MappedAccess::Refused;
    struct stat info {};
    const bool statted = fstat(fd, &info) == 0;
    close(fd);
    if (!statted || !mapped.known())
        return MappedAccess::Refused;
    if (ShmObjectFile{info.st_dev, info.st_ino} != mapped)
        return MappedAccess::Replaced;
    const bool closed = S_ISREG(info.st_mode) && ownerAccepted(info.st_uid) && (info.st_mode & 077) == 0;
    return closed ? MappedAccess::Closed : MappedAccess::Refused;
}

bool ShmAccess::existsAccepted(const char* shmName) {
    const int fd = shm_open(ShmNamePrefix::systemName(shmName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool statted = fstat(fd, &info) == 0;
    close(fd);
    return statted && S_ISREG(info.st_mode) && ownerAccepted(info.st_uid);
}

} // namespace ka::ipc::detail
