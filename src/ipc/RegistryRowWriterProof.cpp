#include "ipc/RegistryRowWriterProof.h"

#include "ipc/ShmMappedBy.h"

namespace ka::ipc::detail {

bool RegistryRowWriterProof::notAWriter(std::uint32_t pid) {
    const auto known = answers_.find(pid);
    if (known != answers_.end())
        return known->second;
    if (answers_.size() >= static_cast<std::size_t>(kLookups) || std::chrono::steady_clock::now() >= deadline_)
        return false;
    const bool notWriter = ShmMappedBy::process(pid, table_) == ShmMappedBy::Answer::DoesNotMap;
    answers_.emplace(pid, notWriter);
    return notWriter;
}

} // namespace ka::ipc::detail
