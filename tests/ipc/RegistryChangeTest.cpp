/*
 * Tests the change signal that appears in a domain once something registers there, and the rows a
 * registry snapshot gives for it. Most cases start a child process that registers "obj"/"state",
 * wait for its "registered" line and then look from this process at the shared table and the
 * signal's shared memory. The child's loop must keep running for its heartbeats, and so for the
 * repeated change announcements the follower case counts. Parent and child talk only by lines of
 * text, and each such line marks a step the other side may rely on.
 */
#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonObject.h"
#include "ipc/Registry.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmAccess.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmRole.h"
#include "ipc/Signal.h"
#include "ipc/TypeId.h"

#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace registry_change_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using ChangeSignal = Signal<std::uint64_t>;

const std::uint32_t kSelf = static_cast<std::uint32_t>(getpid());

// Child: registers a text signal "obj"/"state" in the domain and keeps its loop
// (and so its heartbeats) running until told to exit.
KA_IPC_CHILD_ROLE(registerAndBeat) {
    // Declared first so that it is destroyed last: the registry and signal below go while the loop
    // still exists.
    KaCoreApplication loop;
    Registry registry(KaString(argument), "obj");
    Signal<KaString> state(registry, "state");
    // Said only once both registrations are done, so a parent that has read this line can expect
    // the rows in the table.
    childSay("registered");
    return serveCommands(loop, [](const std::string& line) { return line != "exit"; });
}

// Child: announces a change of the domain's registry and ends.
KA_IPC_CHILD_ROLE(announceChange) {
    // No KaCoreApplication is made in this role: the announcement has to work from a process
    // without a loop.
    detail::notifyRegistryChangedBestEffort_(KaString(argument));
    childSay("announced");
    return 0;
}

class RegistryChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop_ = std::make_unique<KaCoreApplication>();
        trackObject(domain_, "obj", "state");
    }
    // The child is told to leave and waited for before the loop goes, so no child outlives its
    // test to touch the domain. Tests that never started one skip this.
    void TearDown() override {
        if (child_ && child_->started()) {
            child_->writeLine("exit");
            child_->wait();
        }
        loop_.reset();
    }
    // The fixture owns the child. A second call in one test would replace it and leave the earlier
    // reference dangling.
    ChildProcess& startChild() {
        child_ = std::make_unique<ChildProcess>(ChildProcess::Options{"registerAndBeat", domain_.name(), {}, false});
        domain_.trackDispatchTable(child_->pid());
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(child_->nextLine(), "registered");
        return *child_;
    }
    // Keyed by signal name alone: two rows with the same signal would collapse into the later one,
    // so the map's size counts distinct signals, not rows.
    std::map<std::string, KaJsonObject> snapshotBySignal() {
        std::map<std::string, KaJsonObject> rows;
        for (const KaJsonValue& entry : detail::RegistryTable::snapshot(domain_.name())) {
            EXPECT_TRUE(entry.isObject());
            rows[std::string(entry.objectValue()["signal"].toString())] = entry.objectValue();
        }
        return rows;
    }

    IpcTestDomain domain_;
    std::unique_ptr<KaCoreApplication> loop_;
    std::unique_ptr<ChildProcess> child_;
};

TEST_F(RegistryChangeTest, RegisteringCreatesTheChangeSignalRowOwnedByTheRegistrant) {
    ChildProcess& child = startChild();
    const auto rows = snapshotBySignal();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows.count("__registryChanged__"), 1u);
    const KaJsonObject& change = rows.at("__registryChanged__");
    EXPECT_EQ(change["object"].toString(), detail::registryEventsObjectName_());
    EXPECT_EQ(change["object"].toString(), "__ka_ipc__");
    EXPECT_EQ(change["pid"].intValue(), child.pid());
    EXPECT_EQ(rows.at("state")["pid"].intValue(), child.pid());
    EXPECT_EQ(change["typeId"].toString(), detail::hex64(detail::type_id<std::uint64_t>()));
    // This is GCC's spelling of the function's signature, with std::uint64_t as the platform's
    // long unsigned int. Another compiler or platform may spell it differently and fail here.
    EXPECT_EQ(change["typeName"].toString(), "KaString ka::ipc::detail::type_name() [with Args = {long unsigned "
                                             "int}]");
    const KaString shmName = detail::make_shm_name(domain_.name(), "__ka_ipc__", "__registryChanged__");
    EXPECT_EQ(change["shmName"].toString(), shmName);
    const auto bytes = shmBytes(shmName);
    // The size and the offsets below pin the segment's binary layout, so a change of layout must
    // be carried over here. Asserting the size first keeps both reads in range.
    ASSERT_EQ(bytes.size(), 4280u);
    EXPECT_EQ(readAt<std::uint64_t>(bytes, 8), detail::type_id<std::uint64_t>());
    EXPECT_GT(readAt<std::uint64_t>(bytes, 104), 1u) << "the registration was announced";
}

// The change signal is every account's, as the domain's tables are: a process whose own
// objects are kept to its account still makes it open to the others.
TEST_F(RegistryChangeTest, ChangeSignalIsMadeOpenToEveryAccount) {
    ChildProcess child(
        ChildProcess::Options{"announceChange", std::string(domain_.name()), {{"KA_IPC_SHM_MODE", "0600"}}, false});
    EXPECT_EQ(child.nextLine(), "announced");
    EXPECT_EQ(child.wait(), 0);
    // The child has already ended; the shared memory object outlives it, so its mode can still be
    // read.
    const auto info = shmStat(detail::make_shm_name(domain_.name(), "__ka_ipc__", "__registryChanged__"));
    ASSERT_TRUE(info);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info->st_mode & 0777, detail::ShmAccess::creationMode(detail::ShmRole::Directory));
    // Holds the test to its point even if the Directory mode itself were ever to become 0600,
    // which the comparison above would accept.
    EXPECT_NE(info->st_mode & 0777, 0600u);
}

TEST_F(RegistryChangeTest, SnapshotEntriesCarryExactlyNineKeysOfTheirKinds) {
    const KaString longObject(70, 'o');
    trackObject(domain_, longObject, "state");
    Registry registry(domain_.name(), longObject);
    Signal<int, KaString> signal(registry, "state");
    const auto entries = detail::RegistryTable::snapshot(domain_.name());
    ASSERT_EQ(entries.size(), 2u);
    using Kind = KaJsonValue::Kind;
    const std::map<std::string, Kind> kinds = {
        {"hash", Kind::String},       {"typeId", Kind::String},  {"pid", Kind::Int},
        {"lastSeenMs", Kind::Double}, {"shmName", Kind::String}, {"domain", Kind::String},
        {"object", Kind::String},     {"signal", Kind::String},  {"typeName", Kind::String},
    };
    for (const KaJsonValue& entry : entries) {
        const KaJsonObject& row = entry.objectValue();
        // Equal sizes together with every expected key being present rule out any extra key.
        ASSERT_EQ(row.size(), kinds.size());
        for (const auto& [key, kind] : kinds) {
            ASSERT_TRUE(row.contains(key)) << key;
            EXPECT_EQ(row[key.c_str()].kind(), kind) << key;
        }
        EXPECT_EQ(row["pid"].intValue(), kSelf);
        EXPECT_GT(row["lastSeenMs"].doubleValue(), 0.0);
        // The clock is read after the snapshot was taken, so it can't be behind a correct stamp.
        EXPECT_LE(row["lastSeenMs"].doubleValue(), static_cast<double>(detail::nowMs()));
        EXPECT_EQ(row["domain"].toString(), domain_.name());
    }
    const KaJsonObject& row = entries[0].objectValue();
    EXPECT_EQ(row["signal"].toString(), "state");
    EXPECT_EQ(row["object"].toString(), longObject.substr(0, 63)); // cut at the field width
    // The hash takes the full 70 characters, not the 63 stored, so long names that differ only
    // past the cut still get different hashes.
    EXPECT_EQ(row["hash"].toString(), detail::hex64(detail::fnv1a64(domain_.name() + "|" + longObject + "|state")));
    EXPECT_EQ(row["typeId"].toString(), (detail::hex64(detail::type_id<int, KaString>())));
    EXPECT_EQ(row["shmName"].toString(), signal.shmName());
    // The extra parentheses keep the macro from splitting its arguments at the comma between the
    // template arguments.
    EXPECT_EQ(row["typeName"].toString(), (detail::type_name<int, KaString>()));
}

TEST_F(RegistryChangeTest, SnapshotOfADomainWhoseOnlyProcessDiedIsEmpty) {
    ChildProcess& child = startChild();
    EXPECT_EQ(detail::RegistryTable::snapshot(domain_.name()).size(), 2u);
    const long long pid = child.pid();
    // SIGKILL lets no destructor run in the child, so it cannot take its own rows out: the empty
    // snapshot must come from noticing that the owner is dead.
    child.kill(SIGKILL);
    EXPECT_EQ(child.wait(), -SIGKILL);
    EXPECT_TRUE(detail::RegistryTable::snapshot(domain_.name()).empty());
    // Nor did the dead child leave a row in the root table, which rows of this process's
    // other tests may share.
    for (const KaJsonValue& entry : detail::RegistryTable::snapshot(""))
        EXPECT_NE(entry.objectValue()["pid"].intValue(), pid);
}

TEST_F(RegistryChangeTest, FollowerHearsAChangeAboutOnceASecond) {
    ChildProcess& child = startChild();
    Registry registry(domain_.name(), detail::registryEventsObjectName_());
    ChangeSignal changes(registry, detail::registryEventsSignalName_(), detail::ShmRole::Directory);
    std::vector<std::uint64_t> times;
    // Declared after the vector its callback fills, so it is destroyed before it.
    auto subscription = changes.connect([&times](std::uint64_t time) { times.push_back(time); }, false);
    // Three values give two gaps to measure: 5000, 6000 and 7000, say, give 1000 twice, each above
    // the 900 allowed as the least.
    ASSERT_TRUE(pumpUntil(
        *loop_, [&] { return times.size() >= 3; }, 20s));
    // The values are the publisher's monotonic milliseconds, one heartbeat apart
    // (or more, when a slow follower skipped one).
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 900u) << i;
    EXPECT_LE(times.back(), detail::nowMs());
    // Our own registration of the change signal took no row: the child owns it.
    EXPECT_EQ(snapshotBySignal().at("__registryChanged__")["pid"].intValue(), child.pid());
}

// A plain TEST, without the fixture: no loop and no test domain are set up for it.
TEST(RegistryChangeNotify, EmptyDomainDoesNothing) {
    detail::notifyRegistryChangedBestEffort_("");
    EXPECT_FALSE(shmExists(detail::make_shm_name("", "__ka_ipc__", "__registryChanged__")));
    EXPECT_EQ(detail::registryEventsSignalName_(), "__registryChanged__");
}

} // namespace

} // namespace registry_change_test
