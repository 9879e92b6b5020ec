#include "ipc/RpcResponseQueues.h"

#include "ipc/RegistryUtil.h"
#include "ipc/ShmObjectHeader.h"
#include "ipc/ShmQueueLayout.h"
#include "ipc/TypeId.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ka::ipc::detail {

namespace {

constexpr const char* kShmDirectory = "/dev/shm";
constexpr const char* kObjectPrefix = "ka_sig_";
using QueueOfTen = ShmQueueLayout<kShmPayloadCapacity, 10>;
constexpr std::size_t kTagOffset = offsetof(QueueOfTen, reserved);

struct OwnQueues {
    std::mutex mutex;
    std::set<KaString> names;
    std::set<KaString> purgedDomains;
};

// Never destroyed: the exit clean-up runs after static destructors may have run.
OwnQueues& ownQueues() {
    static auto* queues = new OwnQueues;
    return *queues;
}

void exitCleanup() {
    RpcResponseQueues::unlinkOwn();
}

// The sizes of a response queue of each supported capacity.
bool responseQueueSize(off_t size) {
    for (const std::size_t slots : {10, 25, 50, 100, 200, 500}) {
        if (static_cast<std::size_t>(size) == 128 + slots * sizeof(ShmQueueSlot<kShmPayloadCapacity>) + 64)
            return true;
    }
    return false;
}

} // namespace

std::uint64_t RpcResponseQueues::responseTypeId() {
    return type_id<std::uint64_t, bool, KaString, bool>();
}

void RpcResponseQueues::noteOwn(const KaString& shmName) {
    static std::once_flag installed;
    std::call_once(installed, [] { std::atexit(&exitCleanup); });
    OwnQueues& own = ownQueues();
    std::lock_guard lock(own.mutex);
    own.names.insert(shmName);
}

void RpcResponseQueues::unlinkOwn() noexcept {
    try {
        OwnQueues& own = ownQueues();
        std::lock_guard lock(own.mutex);
        for (const KaString& name : own.names)
            shm_unlink(name.c_str());
        own.names.clear();
    } catch (...) {
    }
}

bool RpcResponseQueues::isDeadResponseQueue(const KaString& shmName) {
    const int fd = shm_open(shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool dead = false;
    struct stat info {};
    unsigned char header[128] = {};
    if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && responseQueueSize(info.st_size) &&
        pread(fd, header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header))) {
        std::uint32_t magic = 0;
        std::uint64_t typeId = 0;
        std::uint64_t tag = 0;
        std::memcpy(&magic, header + offsetof(ShmObjectHeader, magic), sizeof(magic));
        std::memcpy(&typeId, header + offsetof(ShmObjectHeader, typeId), sizeof(typeId));
        std::memcpy(&tag, header + kTagOffset, sizeof(tag));
        dead = magic == QueueOfTen::kMagic && typeId == responseTypeId() && tag != 0 && tag <= 0xffffffffULL &&
               pidStateBestEffort_(static_cast<std::uint32_t>(tag)) == 1;
    }
    close(fd);
    return dead;
}

std::size_t RpcResponseQueues::purgeDead(std::size_t scanLimit) noexcept {
    std::size_t removed = 0;
    try {
        DIR* directory = opendir(kShmDirectory);
        if (directory == nullptr)
            return 0;
        const std::size_t prefixLength = std::strlen(kObjectPrefix);
        std::size_t scanned = 0;
        while (const dirent* entry = readdir(directory)) {
            if (++scanned > scanLimit)
                break;
            if (std::strncmp(entry->d_name, kObjectPrefix, prefixLength) != 0)
                continue;
            const KaString name = KaString("/") + entry->d_name;
            if (isDeadResponseQueue(name) && shm_unlink(name.c_str()) == 0)
                ++removed;
        }
        closedir(directory);
    } catch (...) {
    }
    return removed;
}

void RpcResponseQueues::purgeDeadOnce(const KaString& domain) noexcept {
    try {
        {
            OwnQueues& own = ownQueues();
            std::lock_guard lock(own.mutex);
            if (!own.purgedDomains.insert(domain).second)
                return;
        }
        purgeDead();
    } catch (...) {
    }
}

} // namespace ka::ipc::detail
