/*
 * Tells whether a process maps a domain's subscribers table, by device and inode: first the table
 * this process has open, then the object its name holds now.
 */
#include "ipc/RpcAnswerWaiter.h"

#include "ipc/ShmEntry.h"
#include "ipc/ShmMappedBy.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/SubscribersRegistryTable.h"

namespace ka::ipc::detail {

bool RpcAnswerWaiter::waitsIn(std::uint32_t pid, const KaString& domain) {
    ShmObjectFile mapped;
    if (const auto table = SubscribersRegistryTable::openOrCreate_(domain))
        mapped = table->file();
    if (mapped.known() && ShmMappedBy::process(pid, mapped) == ShmMappedBy::Answer::Maps)
        return true;
    const auto named = ShmEntry::status(ShmNamePrefix::systemName(SubscribersRegistryTable::tableName(domain)));
    if (!named || !ShmEntry::isObject(*named))
        return false;
    const ShmObjectFile current{named->st_dev, named->st_ino};
    // When both are the same file the answer is already known from above; any answer but Maps
    // counts as not waiting.
    return current != mapped && ShmMappedBy::process(pid, current) == ShmMappedBy::Answer::Maps;
}

} // namespace ka::ipc::detail
