#include "ipc/ShmDamageReport.h"

#include "core/types/KaDebugMessage.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace ka::ipc::detail {

namespace {

constexpr const char* kCategory = "ka.ipc.shm";

} // namespace

void ShmDamageReport::once(const KaString& objectName, const char* damage) {
    static std::mutex mutex;
    // Never destroyed: repairs may be reported from exit handlers too.
    static auto* reported = new std::set<std::pair<std::string, std::string>>;
    {
        std::lock_guard lock(mutex);
        if (!reported->emplace(std::string(objectName), std::string(damage)).second)
            return;
    }
    KA_LOG_WARNING(kCategory) << "Repaired shared object " << objectName << ": " << damage;
}

} // namespace ka::ipc::detail
