#pragma once

#include "core/types/KaList.h"
#include "core/types/KaString.h"
#include "ipc/RpcRequestSpec.h"

namespace ka::ipc {

// The objects of a domain that expose every procedure of the specs, as
// "<domain>/<object path>", each once, sorted by bytes. A procedure counts as exposed
// when the object has a request-queue row "__rpc__|<capacity>|<procedure>"; with
// matchType its type id must also equal the spec's. With no specs, every object that
// has at least one request queue is listed. Works on a snapshot; never throws.
KaList<KaString> discoverRpcTargets(const KaString& domain, const KaList<RpcRequestSpec>& specs, bool matchType);

} // namespace ka::ipc
