#include "ipc/SignalOversizeReport.h"

#include "core/types/KaDebugMessage.h"
#include "ipc/ShmObjectHeader.h"

#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace ka::ipc::detail {

namespace {

constexpr const char* kOversizeCategory = "ka.ipc.signal";

} // namespace

void SignalOversizeReport::once(const KaString& domain, const KaString& object, const KaString& name) {
    static std::mutex mutex;
    // Never destroyed: a publish may come from an exit handler too.
    static auto* reported = new std::set<std::tuple<std::string, std::string, std::string>>;
    {
        std::lock_guard lock(mutex);
        if (!reported->emplace(std::string(domain), std::string(object), std::string(name)).second)
            return;
    }
    KA_LOG_WARNING(kOversizeCategory) << "Signal \"" << name << "\" of " << object << " (domain " << domain
                                      << "): a value over " << static_cast<std::uint64_t>(kShmPayloadCapacity)
                                      << " bytes encoded was not published; later ones of this signal are dropped "
                                         "without another warning";
}

} // namespace ka::ipc::detail
