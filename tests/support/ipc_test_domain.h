#pragma once

// A registry domain of its own for one test, and raw access to shared-memory objects.
// The domain name carries the pid and a counter, so parallel runs never meet; every
// object the test makes in /dev/shm is unlinked when the domain goes. The raw helpers
// take the IPC layer's names and reach the objects under this process's name prefix,
// as the layer does.

#include "core/types/KaString.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/RegistryTable.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ka::ipc::test {

// The system's name of an object the layer names so, and its path in /dev/shm.
inline KaString shmSystemName(const KaString& name) {
    return detail::ShmNamePrefix::systemName(name);
}

inline KaString shmPath(const KaString& name) {
    return "/dev/shm" + shmSystemName(name);
}

// What an open of the object (the layer's name) says when it refuses it: the object, its
// owner, and what it is.
inline std::string shmRefusal(const KaString& name, const std::string& what) {
    return std::string(detail::ShmEntry::objectText(shmSystemName(name))) + " is " + what;
}

// What an open says when it refuses an object of another layout or type: the mismatch in
// the words peers say it in, then the object and its owner.
inline std::string shmMismatch(const KaString& name, const char* mismatch) {
    return std::string(mismatch) + ": " + std::string(detail::ShmEntry::objectText(shmSystemName(name)));
}

inline int shmOpen(const KaString& name, int flags, mode_t mode = 0) {
    return shm_open(shmSystemName(name).c_str(), flags, mode);
}

inline int shmUnlink(const KaString& name) {
    return shm_unlink(shmSystemName(name).c_str());
}

inline std::optional<struct stat> shmStat(const KaString& name) {
    struct stat info {};
    if (stat(shmPath(name).c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

inline bool shmExists(const KaString& name) {
    return shmStat(name).has_value();
}

// The object's bytes as they are in /dev/shm (empty when absent).
inline std::vector<unsigned char> shmBytes(const KaString& name) {
    std::vector<unsigned char> bytes;
    const int fd = shmOpen(name, O_RDONLY);
    if (fd < 0)
        return bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t size = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (size <= 0)
                break;
            done += static_cast<std::size_t>(size);
        }
        bytes.resize(done);
    }
    close(fd);
    return bytes;
}

template <typename T>
T readAt(const std::vector<unsigned char>& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Creates (or replaces) an object of the given bytes, owner-only.
inline bool writeShm(const KaString& name, const std::vector<unsigned char>& bytes) {
    shmUnlink(name);
    const int fd = shmOpen(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    if (ok && !bytes.empty())
        ok = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

class IpcTestDomain {
public:
    explicit IpcTestDomain(const std::string& tag = "") {
        static std::atomic<int> counter{0};
        name_ = KaString("kt") + KaString::number(static_cast<int>(getpid())) + "_" + KaString::number(++counter) + tag;
        track(detail::RegistryTable::tableName(name_));
        track(detail::SubscribersRegistryTable::tableName(name_));
        // Every registration in the domain announces itself on this signal.
        track(detail::make_shm_name(name_, "__ka_ipc__", "__registryChanged__"));
    }
    ~IpcTestDomain() {
        for (const auto& object : objects_)
            shmUnlink(object);
    }
    IpcTestDomain(const IpcTestDomain&) = delete;
    IpcTestDomain& operator=(const IpcTestDomain&) = delete;

    const KaString& name() const { return name_; }
    // Another object to unlink at the end.
    const KaString& track(const KaString& object) { return *objects_.insert(object).first; }
    void trackDispatchTable(pid_t pid) {
        track(detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(pid)));
    }
    const std::set<KaString>& objects() const { return objects_; }

private:
    KaString name_;
    std::set<KaString> objects_;
};

// This process's own dispatch table stays in use until the run ends; it is unlinked then.
class DispatchTableCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        shmUnlink(detail::LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(getpid())));
    }
};

inline ::testing::Environment* const kDispatchTableCleanup =
    ::testing::AddGlobalTestEnvironment(new DispatchTableCleanup);

} // namespace ka::ipc::test
