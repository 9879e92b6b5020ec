#include "ipc/ShmGuardedMapping.h"

#include "core/runtime/KaBusFaultGuard.h"
#include "core/runtime/KaGuardedMappings.h"
#include "ipc/ShmTakeOver.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

// The object's name in /dev/shm as the descriptor tells it, for the guard's record. An
// object made under a private name ("<name>~<16 hex>", ShmTakeOver) has it only until it
// is put at its name: it is named by the name it is used under.
std::string guardedObjectName(int fd) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    std::string name(path, static_cast<std::size_t>(length));
    constexpr const char* kFolder = "/dev/shm";
    if (name.rfind(kFolder, 0) == 0)
        name.erase(0, std::strlen(kFolder));
    const std::string base = ShmTakeOver::baseOfPrivate(name.c_str());
    return base.empty() ? name : base;
}

} // namespace

bool ShmGuardedMapping::guard(void* address, std::size_t size, int fd) {
    KaBusFaultGuard::install();
    return KaGuardedMappings::add(address, size, guardedObjectName(fd).c_str());
}

void ShmGuardedMapping::release(void* address) {
    KaGuardedMappings::remove(address);
}

} // namespace ka::ipc::detail
