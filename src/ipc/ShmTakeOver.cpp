#include "ipc/ShmTakeOver.h"

#include "ipc/ShmAccess.h"
#include "ipc/ShmNamePrefix.h"

#include <sys/mman.h>
#include <sys/stat.h>

namespace ka::ipc::detail {

bool ShmTakeOver::removeDamaged(const KaString& shmName, const ShmObjectFile& damaged) {
    if (!damaged.known() || !ShmAccess::servesEveryAccount())
        return false;
    const KaString systemName = ShmNamePrefix::systemName(shmName);
    struct stat info {};
    if (lstat(("/dev/shm" + systemName).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != damaged.device || info.st_ino != damaged.inode)
        return false;
    return shm_unlink(systemName.c_str()) == 0;
}

} // namespace ka::ipc::detail
