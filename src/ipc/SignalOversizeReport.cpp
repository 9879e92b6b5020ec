/*
 * Builds the warning for a publish whose encoded value is too large and hands it to the
 * process-wide LogRate under a key of domain, object and signal name.
 */
#include "ipc/SignalOversizeReport.h"

#include "ipc/LogRate.h"
#include "ipc/ShmObjectHeader.h"

#include <cstdint>
#include <string>

namespace ka::ipc::detail {

namespace {

constexpr LogRate::Kind kOversizeKind{"ka.ipc.signal", "publish", "oversize"};

} // namespace

// A value this process publishes is its own: said once per signal, always.
void SignalOversizeReport::once(const KaString& domain, const KaString& object, const KaString& name) {
    // All three names go into the key, so "d|o1|s" and "d|o2|s" are two signals and one does not
    // silence the other.
    LogRate::process().sayOnce(
        kOversizeKind, std::string(domain.c_str()) + "|" + object.c_str() + "|" + name.c_str(),
        [&] {
            return "Signal \"" + std::string(name.c_str()) + "\" of " + object.c_str() + " (domain " + domain.c_str() +
                   "): a value over " + std::to_string(static_cast<std::uint64_t>(kShmPayloadCapacity)) +
                   " bytes encoded was not published; later ones of this signal are dropped without another warning";
        },
        LogRate::Whose::Own);
}

} // namespace ka::ipc::detail
