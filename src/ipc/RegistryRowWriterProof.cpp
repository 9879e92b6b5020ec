#include "ipc/RegistryRowWriterProof.h"

#include "ipc/ShmMappedBy.h"

namespace ka::ipc::detail {

bool RegistryRowWriterProof::notAWriter(std::uint32_t pid) {
    const auto known = answers_.find(pid);
    if (known != answers_.end())
        return known->second;
    // The first look is always made: on a loaded machine the budget can run out before
    // it, and a table of rows naming one process would then never make room at once.
    if (!answers_.empty() &&
        (answers_.size() >= static_cast<std::size_t>(kLookups) || std::chrono::steady_clock::now() >= deadline_))
        return false;
    const bool notWriter = ShmMappedBy::process(pid, table_) == ShmMappedBy::Answer::DoesNotMap;
    answers_.emplace(pid, notWriter);
    return notWriter;
}

} // namespace ka::ipc::detail
