// The readers of a domain's registry table after a peer wrote hostile bytes into its
// header and rows: the snapshot, RPC discovery, the stale-row clean-up, the purge of dead
// response queues (which trusts nothing the rows say) and a registration. The lock and
// condition bytes are left alone, as in the delivery target. Nothing may crash or hang,
// the snapshot never lists more rows than the table has, and a registration made after
// the damage is listed.
//
// Input: patches of (u32 offset, u8 length, bytes), the offset taken modulo the table's
// size.

#include "core/types/KaString.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcDiscovery.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmNamePrefix.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/FuzzCheck.h"
#include "support/FuzzPatches.h"
#include "support/KaShmTestPrefix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace ka::ipc;

constexpr std::size_t kTableLockStart = 16;
constexpr std::size_t kTableLockEnd = 56;

KaString fuzzDomain() {
    return KaString("kfzrg") + KaString::number(static_cast<int>(getpid()));
}

void unlinkObjects() {
    const KaString domain = fuzzDomain();
    for (const KaString& name :
         {detail::make_shm_name(domain, "__ka_ipc__", "__registryChanged__"), detail::RegistryTable::tableName(domain),
          detail::SubscribersRegistryTable::tableName(domain)})
        shm_unlink(detail::ShmNamePrefix::systemName(name).c_str());
}

std::shared_ptr<detail::RegistryTable::Mapping>& table() {
    static auto* made = new std::shared_ptr<detail::RegistryTable::Mapping>([] {
        std::atexit(&unlinkObjects);
        return detail::RegistryTable::openOrCreate_(fuzzDomain());
    }());
    return *made;
}

void patch(unsigned char* object, std::size_t size, const std::uint8_t* data, std::size_t length) {
    fuzzPatchOutsideLock(object, size, kTableLockStart, kTableLockEnd, data, length);
}

} // namespace

// Every object under a name prefix of this process's own, all removed at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalyx::test::ShmTestPrefix::claim();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& mapping = table();
    KALYX_FUZZ_CHECK(mapping != nullptr);
    auto& layout = *mapping->layout();
    layout.header.count = 0;
    std::memset(static_cast<void*>(layout.rows), 0, sizeof(layout.rows));
    patch(reinterpret_cast<unsigned char*>(&layout), sizeof(layout), data, size);

    const KaString domain = fuzzDomain();
    KALYX_FUZZ_CHECK(detail::RegistryTable::snapshot(domain).size() <= detail::RegistryTableLayout::kRows);
    discoverRpcTargets(domain, {}, false);
    detail::RpcResponseQueues::purgeDead(domain, std::chrono::milliseconds(0));

    // Room is made for the registration when the damage filled every row.
    if (layout.header.count >= detail::RegistryTableLayout::kRows)
        layout.header.count = detail::RegistryTableLayout::kRows - 1;
    detail::RegistryTable::registerSignal(domain, "fuzz", "after", "/ka_sig_fuzz_after", 1, "t");
    bool listed = false;
    for (const KaJsonValue& row : detail::RegistryTable::snapshot(domain))
        listed = listed || row.objectValue().at("signal").stringValue() == "after";
    KALYX_FUZZ_CHECK(listed);
    return 0;
}
