#include "ipc/ShmAccess.h"

#include <cstdlib>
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

} // namespace ka::ipc::detail
