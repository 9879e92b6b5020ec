#include "ipc/RpcDiscovery.h"

#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace ka::ipc {

namespace {

constexpr const char* kRequestPrefix = "__rpc__|";

using TypeIdsByProcedure = std::map<KaString, std::uint64_t>;

// The procedure of a request-queue name: the text after the capacity field and
// its "|". False for other names, and for a request name without a capacity
// field, which this system never writes.
bool procedureOf(const KaString& signal, KaString& procedure) {
    const KaString prefix(kRequestPrefix);
    if (!signal.startsWith(prefix))
        return false;
    const auto bar = signal.find('|', prefix.size());
    if (bar == KaString::npos)
        return false;
    procedure = signal.substr(bar + 1);
    return true;
}

bool exposesAll(const TypeIdsByProcedure& recorded, const TypeIdsByProcedure& required, bool matchType) {
    for (const auto& [procedure, typeId] : required) {
        const auto found = recorded.find(procedure);
        if (found == recorded.end() || (matchType && found->second != typeId))
            return false;
    }
    return true;
}

} // namespace

KaList<KaString> discoverRpcTargets(const KaString& domain, const KaList<RpcRequestSpec>& specs, bool matchType) {
    KaList<KaString> targets;
    try {
        if (domain.empty())
            return targets;
        TypeIdsByProcedure required;
        for (const RpcRequestSpec& spec : specs)
            required[spec.method] = spec.typeId;

        // The rows as they lie in the table: a pass runs at changes of the registry, and a
        // JSON object per row cost it most of its time.
        std::map<KaString, TypeIdsByProcedure> recordedByObject;
        for (const detail::RegistryLayout& row : detail::RegistryTable::liveRows(domain)) {
            KaString procedure;
            if (!procedureOf(detail::fieldText(row.signal, sizeof(row.signal)), procedure))
                continue;
            if (required.empty() || required.count(procedure) != 0)
                recordedByObject[detail::fieldText(row.object, sizeof(row.object))][procedure] = row.typeId;
        }
        for (const auto& [object, recorded] : recordedByObject) {
            if (required.empty() || exposesAll(recorded, required, matchType))
                targets.append(domain + "/" + object);
        }
        std::sort(targets.begin(), targets.end());
    } catch (...) {
        targets.clear();
    }
    return targets;
}

} // namespace ka::ipc
