/*
 * Checks how a process enters itself into the shared-memory table of domains, and how its slot and
 * its domain's row go away again. Tests call registerDomain, then domainRow maps the table and
 * finds the row by the domain's key, and pidsOf reads its pids under the table's mutex. Child
 * processes playing joinDomainAndStay supply other living pids. The fixture keeps the mapping in
 * mapping_, which row pointers, locking and TearDown all rely on, so domainRow has to run before a
 * test touches the mutex.
 */
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmNaming.h"

#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace ka::ipc::detail;
using namespace ka::ipc::test;

const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());

// The machine-wide table is shared with every other process on the machine, so these
// tests only look at the row of their own domain.
class AppsTableTest : public ::testing::Test {
protected:
    // Scans without taking the mutex and returns a pointer straight into the mapping that mapping_
    // holds, so the row is live shared memory, not a copy. Null means either that the table could
    // not be mapped or that no row has the domain's key.
    AppLayout* domainRow(const KaString& domain) {
        mapping_ = AppsRegistryTable::openOrCreate_();
        if (!mapping_)
            return nullptr;
        AppsTableLayout& table = *mapping_->layout();
        // count comes from shared memory, so kRows caps the scan as well and a larger count cannot
        // lead past the array.
        for (std::uint32_t i = 0; i < table.header.count && i < AppsTableLayout::kRows; ++i) {
            if (table.rows[i].key == AppsRegistryTable::domainKey(domain))
                return &table.rows[i];
        }
        return nullptr;
    }
    // Returns the pids sorted, so callers compare against a sorted list without depending on slot
    // order. A domain without a row gives an empty list.
    std::vector<std::uint32_t> pidsOf(const KaString& domain) {
        std::vector<std::uint32_t> pids;
        if (AppLayout* row = domainRow(domain)) {
            RobustMutex::Guard guard(&mapping_->layout()->header.mutex);
            for (std::uint32_t k = 0; k < row->pidCount && k < AppLayout::kPidSlots; ++k)
                pids.push_back(row->pids[k]);
        }
        std::sort(pids.begin(), pids.end());
        return pids;
    }
    // Takes this test's domain row out of the shared table again.
    void TearDown() override {
        if (!mapping_)
            return;
        AppsTableLayout& table = *mapping_->layout();
        RobustMutex::Guard guard(&table.header.mutex);
        if (!guard.locked())
            return;
        const std::uint32_t count = rowsInUse(table);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (table.rows[i].key == AppsRegistryTable::domainKey(domain_.name())) {
                removeRow(table, i, count);
                // count was read before the removal, so the loop must not go on with it.
                break;
            }
        }
    }

    IpcTestDomain domain_;
    // Null until domainRow runs; TearDown then leaves the table alone.
    std::shared_ptr<AppsRegistryTable::Mapping> mapping_;
};

TEST_F(AppsTableTest, TableAndDomainRowAreLaidOutByteForByte) {
    AppsRegistryTable::registerDomain(domain_.name());
    const auto bytes = shmBytes("/ka_ipc_registry");
    // 22072 is the 56-byte header plus 64 rows of 344 bytes.
    ASSERT_EQ(bytes.size(), 22072u);
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<unsigned char>{0x31, 0x50, 0x50, 0x41}));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 4), 2u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 12), kRowFormatMarker);

    AppLayout* row = domainRow(domain_.name());
    ASSERT_NE(row, nullptr);
    // The row's index times the row size, after the header: index 3 would start at 56 + 3 * 344 =
    // 1088. The offsets added below follow from the row's fields: 16 pids of 4 bytes run from 24
    // to 88, 16 times of 8 bytes from 88 to 216, then two 64-byte texts at 216 and 280 end the row
    // at 344.
    const std::size_t offset = 56 + static_cast<std::size_t>(row - mapping_->layout()->rows) * 344;
    EXPECT_EQ(readAt<std::uint64_t>(bytes, offset), fnv1a64(domain_.name()));
    EXPECT_GT(readAt<std::uint64_t>(bytes, offset + 8), 0u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, offset + 16), 1u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, offset + 24), kSelf);
    EXPECT_GT(readAt<std::uint64_t>(bytes, offset + 88), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[offset + 216])), domain_.name());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[offset + 280])),
              RegistryTable::tableName(domain_.name()));
}

// Registers the domain, reports it, then blocks on reading a line so that its pid stays alive
// until the parent writes one.
KA_IPC_CHILD_ROLE(joinDomainAndStay) {
    AppsRegistryTable::registerDomain(KaString(argument));
    childSay("joined");
    std::string line;
    childHear(line);
    return 0;
}

// Registering twice from one process must not add a second slot. After the child has exited, the
// next registerDomain is what drops its pid.
TEST_F(AppsTableTest, EachProcessOfADomainHoldsOneSlotUntilItDies) {
    ChildProcess child({"joinDomainAndStay", domain_.name(), {}, false});
    ASSERT_EQ(child.nextLine(), "joined");
    AppsRegistryTable::registerDomain(domain_.name());
    AppsRegistryTable::registerDomain(domain_.name());
    std::vector<std::uint32_t> expected{kSelf, static_cast<std::uint32_t>(child.pid())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pidsOf(domain_.name()), expected);

    child.writeLine("exit");
    ASSERT_EQ(child.wait(), 0);
    AppsRegistryTable::registerDomain(domain_.name());
    EXPECT_EQ(pidsOf(domain_.name()), (std::vector<std::uint32_t>{kSelf}));
}

TEST_F(AppsTableTest, StaleSlotsGoAndAFullRowTakesNoMorePids) {
    // A living process that maps the table: its slots cannot be proven forged.
    ChildProcess member({"joinDomainAndStay", domain_.name(), {}, false});
    ASSERT_EQ(member.nextLine(), "joined");
    const auto living = static_cast<std::uint32_t>(member.pid());
    AppsRegistryTable::registerDomain(domain_.name());
    AppLayout* row = domainRow(domain_.name());
    ASSERT_NE(row, nullptr);
    const std::uint64_t now = nowMs();
    {
        // The guard's block closes before pidsOf, which locks the same mutex.
        RobustMutex::Guard guard(&mapping_->layout()->header.mutex);
        // Sixteen living foreign slots, ours not among them.
        row->pidCount = 16;
        for (std::uint32_t k = 0; k < 16; ++k) {
            row->pids[k] = living;
            row->pidLastSeenMs[k] = now;
        }
    }
    AppsRegistryTable::registerDomain(domain_.name());
    // Sixteen slots fill the row, so the registration just made leaves this process out and
    // displaces none of the living entries.
    EXPECT_EQ(pidsOf(domain_.name()), std::vector<std::uint32_t>(16, living));

    {
        RobustMutex::Guard guard(&mapping_->layout()->header.mutex);
        row->pidLastSeenMs[0] = 0;           // never refreshed
        row->pids[1] = 0;                    // no pid
        row->pidLastSeenMs[2] = now - 20000; // silent
        // Runs under the guard held here and gets the same now as the untouched slots, whose age
        // is therefore zero. Three of sixteen slots were spoiled, each in a different way, so 13
        // remain.
        AppsRegistryTable::cleanupStale_locked_(mapping_->layout(), now);
    }
    EXPECT_EQ(pidsOf(domain_.name()), std::vector<std::uint32_t>(13, living));

    // A row left without slots leaves the table.
    {
        RobustMutex::Guard guard(&mapping_->layout()->header.mutex);
        for (std::uint32_t k = 0; k < 16; ++k)
            row->pidLastSeenMs[k] = 0;
        AppsRegistryTable::cleanupStale_locked_(mapping_->layout(), now);
    }
    EXPECT_EQ(domainRow(domain_.name()), nullptr);
}

TEST_F(AppsTableTest, HashedSuffixRegistryNameIsCutInTheRow) {
    // Forty extra characters make the registry name 66 long, while the row's 64-byte field keeps
    // 63 of them.
    const KaString longDomain = domain_.name() + KaString(40, 'L');
    AppsRegistryTable::registerDomain(longDomain);
    AppLayout* row = domainRow(longDomain);
    ASSERT_NE(row, nullptr);
    const KaString fullName = RegistryTable::tableName(longDomain);
    EXPECT_EQ(fullName.size(), 17u + 49u);
    EXPECT_EQ(fieldText(row->registryName, 64), fullName.substr(0, 63));
    {
        // TearDown looks only for the fixture's own domain name, so the row of the longer name has
        // to be removed here.
        RobustMutex::Guard guard(&mapping_->layout()->header.mutex);
        removeRow(*mapping_->layout(), static_cast<std::uint32_t>(row - mapping_->layout()->rows),
                  rowsInUse(*mapping_->layout()));
    }
}

} // namespace
