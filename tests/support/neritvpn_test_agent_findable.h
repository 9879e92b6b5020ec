#pragma once

// Whether a console can find the stand-in agent. A console finds an agent only through the
// rows of the domain's registry table, which every registration writes best effort: a
// table that could not be had leaves the agent serving but unfindable. So the agent says
// "ready" only once the table lists its object as this process's.

#include "core/types/KaJsonObject.h"
#include "core/types/KaJsonValue.h"
#include "core/types/KaString.h"
#include "ipc/RegistryTable.h"
#include "ipc/ShmEntry.h"
#include "ipc/ShmNamePrefix.h"

#include <string>
#include <unistd.h>

namespace neritvpn::test {

// Empty when the domain's registry lists the object at objectPath as this process's;
// otherwise why not, naming the registry table and its owner.
inline std::string agentUnfindable(const KaString& domain, const KaString& objectPath) {
    using ka::ipc::detail::RegistryTable;
    const long long self = getpid();
    for (const KaJsonValue& row : RegistryTable::snapshot(domain)) {
        const KaJsonObject& fields = row.objectValue();
        if (fields["object"].toString() == objectPath && fields["pid"].kind() == KaJsonValue::Kind::Int &&
            fields["pid"].intValue() == self)
            return {};
    }
    const KaString table = RegistryTable::tableName(domain);
    std::string failure;
    if (!RegistryTable::Mapping::open(table, &failure))
        return failure;
    return ka::ipc::detail::ShmEntry::objectText(ka::ipc::detail::ShmNamePrefix::systemName(table)) +
           " does not list " + std::string(objectPath) + ", so no console can find this agent";
}

} // namespace neritvpn::test
