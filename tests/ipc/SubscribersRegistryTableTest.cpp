/*
 * Tests a shared memory table in which processes record that a pid subscribes to a signal of an
 * object in a domain. The fixture registers and lists through the public calls, then opens the
 * same table itself to read or damage its rows, so each claim can be checked both as a result and
 * as stored bytes. Rows are found by a hash of the full names, while listing goes by the stored
 * text, and several tests turn on that difference. Child processes supply what one process cannot:
 * a subscriber that is gone and a lock holder that hangs or is killed.
 */
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/ScopedSubscriberObject.h"
#include "ipc/ShmNaming.h"

#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace subscribers_registry_table_test {

namespace {

using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using Pids = std::vector<std::uint32_t>;

const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());

class SubscribersTableTest : public ::testing::Test {
protected:
    // Opens the table anew and stores the mapping in mapping_, which replaces the earlier one. Use
    // a reference or row pointer obtained this way before the next call of table() or row().
    SubscribersTableLayout& table() {
        mapping_ = SubscribersRegistryTable::openOrCreate_(domain_.name());
        return *mapping_->layout();
    }
    void subscribe(const KaString& signal, std::uint32_t pid = kSelf, const KaString& subscriber = "") {
        SubscribersRegistryTable::registerSubscription(domain_.name(), "obj", signal, pid, subscriber);
    }
    void unsubscribe(const KaString& signal, std::uint32_t pid = kSelf, const KaString& subscriber = "") {
        SubscribersRegistryTable::unregisterSubscription(domain_.name(), "obj", signal, pid, subscriber);
    }
    // The vector starts with a bogus 12345, so an expected empty result also proves that listing
    // clears what the caller passed in.
    Pids pids(const KaString& signal) {
        Pids result{12345};
        SubscribersRegistryTable::listSubscriberPids(domain_.name(), "obj", signal, result);
        return result;
    }
    // Looks the row up by its key without taking the table lock, and returns null if there is
    // none. The kRows bound keeps the scan inside the array even when a test has put a false count
    // in the header.
    const SubscribersLayout* row(const KaString& signal, std::uint32_t pid = kSelf, const KaString& subscriber = "") {
        const auto key = SubscribersRegistryTable::subscriptionHash_(domain_.name(), "obj", signal, pid, subscriber);
        SubscribersTableLayout& t = table();
        for (std::uint32_t i = 0; i < t.header.count && i < SubscribersTableLayout::kRows; ++i) {
            if (t.rows[i].key == key)
                return &t.rows[i];
        }
        return nullptr;
    }

    // Declared before mapping_, so it is destroyed after it: the mapping is let go while the
    // domain object still exists.
    IpcTestDomain domain_;
    std::shared_ptr<SubscribersRegistryTable::Mapping> mapping_;
};

TEST_F(SubscribersTableTest, TableAndRowAreLaidOutByteForByte) {
    subscribe("state", kSelf, "viewer");
    const KaString name = SubscribersRegistryTable::tableName(domain_.name());
    EXPECT_EQ(name, "/ka_ipc_subs_" + sanitizeRegistrySuffix_(domain_.name()));
    EXPECT_EQ(shmStat(name)->st_mode & 0777, 0666u) << "every account of the domain writes it";
    const auto bytes = shmBytes(name);
    // A 56 byte header and 512 rows of 312 bytes: 56 + 512 * 312 = 159800. A row is 152 bytes of
    // fixed fields followed by 160 bytes of names.
    ASSERT_EQ(bytes.size(), 159800u);
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<unsigned char>{0x31, 0x42, 0x55, 0x53}));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 4), 1u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 8), 1u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 12), kRowFormatMarker);

    const std::size_t row = 56;
    const std::string key =
        std::string(domain_.name()) + "|obj|state|sub|" + std::to_string(kSelf) + "|subObject|viewer";
    EXPECT_EQ(readAt<std::uint64_t>(bytes, row), fnv1a64(KaString(key)));
    EXPECT_GT(readAt<std::uint64_t>(bytes, row + 8), 0u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, row + 16), kSelf);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, row + 20), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[row + 24])), domain_.name());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[row + 88])), "obj");
    // Both names share one field, each ended by a NUL: 5 + 1 + 6 + 1 = 13 bytes. The length is
    // given explicitly because the text would otherwise end at the first NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[row + 152]), 13), std::string("state\0viewer\0", 13));

    // Without a subscriber object the key has no "|subObject|" part.
    EXPECT_EQ(SubscribersRegistryTable::subscriptionHash_("d", "o", "s", 7, ""), fnv1a64(KaString("d|o|s|sub|7")));
}

TEST_F(SubscribersTableTest, ReferenceCountsAndOneRowPerSubscriberObject) {
    subscribe("state");
    subscribe("state");
    EXPECT_EQ(row("state")->refCount, 2u);
    unsubscribe("state");
    EXPECT_EQ(row("state")->refCount, 1u);
    unsubscribe("state");
    EXPECT_EQ(row("state"), nullptr);
    unsubscribe("state"); // a missing row changes nothing
    EXPECT_EQ(table().header.count, 0u);

    subscribe("state", kSelf, "a");
    subscribe("state", kSelf, "b");
    subscribe("other");
    // The subscriber object is part of the key, so "a" and "b" have a row each and the same pid is
    // listed twice.
    EXPECT_EQ(pids("state"), (Pids{kSelf, kSelf}));
    EXPECT_EQ(pids("other"), (Pids{kSelf}));
    EXPECT_EQ(pids("nothing"), Pids{});
}

TEST_F(SubscribersTableTest, NameFieldsAreCutAtTheirLimits) {
    const KaString name159(159, 'n');
    // 159 characters and the NUL fill all 160 bytes, so nothing of "sub" is stored. The row is
    // still found because the key hashes the uncut names.
    subscribe(name159, kSelf, "sub");
    const SubscribersLayout* full = row(name159, kSelf, "sub");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->names[159], '\0');
    EXPECT_EQ(pids(name159), (Pids{kSelf}));

    const KaString name200(200, 'm');
    subscribe(name200);
    // The hash of all 200 characters finds the row, but its text holds only 159. Listing compares
    // that text, so the full name finds nothing and the cut one does.
    EXPECT_EQ(fieldText(row(name200)->names, 160), KaString(159, 'm'));
    EXPECT_EQ(pids(name200), Pids{});
    EXPECT_EQ(pids(KaString(159, 'm')), (Pids{kSelf}));

    // The subscriber object gets what is left after the signal name and its NUL.
    const KaString name150(150, 'k');
    // 150 characters and a NUL take 151 bytes. Of the 9 left, 8 hold the start of the subscriber
    // and the last one its NUL.
    subscribe(name150, kSelf, KaString(20, 's'));
    const SubscribersLayout* cut = row(name150, kSelf, KaString(20, 's'));
    EXPECT_EQ(fieldText(cut->names + 151, 9), KaString(8, 's'));
    EXPECT_EQ(cut->names[159], '\0');

    // A domain or object path of 64 bytes or more is stored cut, so it is never listed.
    const KaString longObject(64, 'o');
    SubscribersRegistryTable::registerSubscription(domain_.name(), longObject, "state", kSelf, "");
    Pids found;
    SubscribersRegistryTable::listSubscriberPids(domain_.name(), longObject, "state", found);
    EXPECT_EQ(found, Pids{});
    const KaString longDomain = domain_.name() + KaString(64, 'd');
    domain_.track(SubscribersRegistryTable::tableName(longDomain));
    domain_.track(RegistryTable::tableName(longDomain));
    SubscribersRegistryTable::registerSubscription(longDomain, "obj", "state", kSelf, "");
    SubscribersRegistryTable::listSubscriberPids(longDomain, "obj", "state", found);
    EXPECT_EQ(found, Pids{});
}

KA_IPC_CHILD_ROLE(subscribeAndExit) {
    // Registers under the child's own pid and exits without unregistering, which leaves a row
    // whose process is gone.
    SubscribersRegistryTable::registerSubscription(KaString(argument), "obj", "state",
                                                   static_cast<std::uint32_t>(getpid()), "");
    return 0;
}

TEST_F(SubscribersTableTest, RowsOfDeadOrBrokenSubscribersArePurged) {
    ChildProcess child({"subscribeAndExit", domain_.name(), {}, false});
    ASSERT_EQ(child.wait(), 0);
    const auto childPid = static_cast<std::uint32_t>(child.pid());
    ASSERT_NE(row("state", childPid), nullptr);

    const std::uint64_t now = nowMs();
    subscribe("zeroTime");
    subscribe("zeroPid");
    subscribe("zeroRefs");
    // Pid 1 is a living process, so "silent" and "fresh" differ only in age: the first is set back
    // 20 seconds below and must go, the second must stay.
    subscribe("silent", 1);
    subscribe("fresh", 1);
    // Each edit spoils one field and leaves the key alone, so row() can still find the row.
    const_cast<SubscribersLayout*>(row("zeroTime"))->lastSeenMs = 0;
    const_cast<SubscribersLayout*>(row("zeroPid"))->pid = 0;
    const_cast<SubscribersLayout*>(row("zeroRefs"))->refCount = 0;
    const_cast<SubscribersLayout*>(row("silent", 1))->lastSeenMs = now - 20000;

    // Listing one signal clears stale rows of the others too: of six rows only "fresh" remains.
    EXPECT_EQ(pids("state"), Pids{});
    EXPECT_EQ(row("state", childPid), nullptr);
    EXPECT_EQ(table().header.count, 1u);
    EXPECT_EQ(pids("fresh"), (Pids{1}));
}

TEST_F(SubscribersTableTest, FullTableDropsTheNextRowSilently) {
    for (int i = 0; i < 512; ++i)
        subscribe("s" + KaString::number(i));
    EXPECT_EQ(table().header.count, 512u);
    subscribe("overflow");
    EXPECT_EQ(table().header.count, 512u);
    EXPECT_EQ(pids("overflow"), Pids{});
    // A full table still accepts a subscription that has a row already, since only its count
    // rises, here from 1 to 2.
    subscribe("s3");
    EXPECT_EQ(row("s3")->refCount, 2u);

    // A stored count past the capacity is never followed past the last row.
    table().header.count = 100000;
    EXPECT_EQ(pids("s511"), (Pids{kSelf}));
    EXPECT_EQ(table().header.count, 512u);
}

TEST_F(SubscribersTableTest, ForeignVersionIsWiped) {
    // The size is right and only the content is foreign, with a stored count of 0x33333333. A
    // count of 1 afterwards shows that none of it was kept.
    std::vector<unsigned char> foreign(sizeof(SubscribersTableLayout), 0x33);
    ASSERT_TRUE(writeShm(SubscribersRegistryTable::tableName(domain_.name()), foreign));
    subscribe("state");
    EXPECT_EQ(table().header.magic, SubscribersTableLayout::kMagic);
    EXPECT_EQ(table().header.count, 1u);
    EXPECT_EQ(pids("state"), (Pids{kSelf}));
}

// Child: takes the table lock and keeps it until it is killed.
KA_IPC_CHILD_ROLE(holdSubscribersLock) {
    // The mapping stays in scope during the endless loop, so the locked mutex remains mapped in
    // this process.
    const auto mapping = SubscribersRegistryTable::openOrCreate_(KaString(argument));
    if (!mapping || !RobustMutex::lock(&mapping->layout()->header.mutex))
        return 2;
    // Sent only once the lock is held; the parent waits for this line, so its subscribe cannot get
    // in first.
    childSay("locked");
    for (;;)
        pause();
}

TEST_F(SubscribersTableTest, LockHolderThatStopsOrDiesNeverHangsOthers) {
    ChildProcess holder({"holdSubscribersLock", domain_.name(), {}, false});
    ASSERT_EQ(holder.nextLine(), "locked");

    // Held by a living process that keeps it: the operation breaks it after the bound and
    // goes on, and so do the next ones.
    const auto before = std::chrono::steady_clock::now();
    subscribe("held");
    // A generous ceiling for a slow machine, not the bound itself.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(pids("held"), (Pids{kSelf}));
    EXPECT_EQ(table().header.count, 1u);

    // Killed while holding it: the next locker takes it over.
    holder.kill(SIGKILL);
    // wait() reports death by a signal as the negated signal number, and a normal exit as its
    // code.
    EXPECT_EQ(holder.wait(), -SIGKILL);
    subscribe("recovered");
    EXPECT_EQ(pids("recovered"), (Pids{kSelf}));
}

} // namespace

} // namespace subscribers_registry_table_test
