#include "remote/KaRemoteResponseSink.h"

#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"

#include <sys/stat.h>

std::optional<ino_t> KaRemoteResponseSinkBase::linkedInode(const ka::ipc::Registry& registry,
                                                           const KaString& queueName) {
    const KaString shmName = ka::ipc::detail::make_shm_name(registry.domain(), registry.object(), queueName);
    struct stat info {};
    if (stat((KaString("/dev/shm") + ka::ipc::detail::ShmNamePrefix::systemName(shmName)).c_str(), &info) != 0)
        return std::nullopt;
    return info.st_ino;
}
