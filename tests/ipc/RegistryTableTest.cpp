/*
 * Tests the shared table that lists a domain's signals, one row for each domain, object and
 * signal. Tests register through the public call, then read or damage rows through the fixture,
 * which opens the mapping and searches it by key. Where the outcome depends on other processes,
 * child roles supply living, dead or simultaneous owners, and a child's line of output tells the
 * parent that its registration is done. Layout checks read the object's raw bytes, so they don't
 * depend on the structure they verify.
 */
#include "ipc/RegistryTable.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryHooks.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutexWord.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/TypeId.h"

#include "support/ipc_child_process.h"
#include "support/ipc_registry_services.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace ka::ipc::detail;
using namespace ka::ipc::test;

// Splits at whitespace and yields no empty pieces: "dom kept" gives {"dom", "kept"}. An empty
// domain or signal therefore cannot be handed to a child this way.
std::vector<std::string> words(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// Returns a pointer into the table's own memory, or null when no counted row has the key. The
// pointer is usable only while the table stays mapped.
const RegistryLayout* findRow(const RegistryTableLayout& table, const KaString& domain, const KaString& object,
                              const KaString& signal) {
    const std::uint64_t key = RegistryTable::rowKey(domain, object, signal);
    // The count lies in shared memory and may be damaged, so kRows bounds the loop as well and
    // keeps it inside the array.
    for (std::uint32_t i = 0; i < table.header.count && i < RegistryTableLayout::kRows; ++i) {
        if (table.rows[i].key == key)
            return &table.rows[i];
    }
    return nullptr;
}

// The type name stays KaString's whatever typeId is passed. Tests pass type_id<int>() to see
// whether a second registration rewrote an existing row.
void registerPlain(const KaString& domain, const KaString& signal, std::uint64_t typeId = type_id<KaString>()) {
    RegistryTable::registerSignal(domain, "obj", signal, make_shm_name(domain, "obj", signal), typeId,
                                  type_name<KaString>());
}

// Child: registers "obj"/signal in the domain, then stays alive until told to exit.
KA_IPC_CHILD_ROLE(registerAndStay) {
    // The child needs its own quiet services: the parent's do not reach into another process, and
    // a row for the change signal would upset the counts the parent checks.
    QuietRegistryServices quiet;
    const auto parts = words(argument);
    registerPlain(KaString(parts.at(0)), KaString(parts.at(1)));
    childSay("registered");
    std::string line;
    // Waiting for a line keeps the process, and with it the owner pid in its row, alive until the
    // parent writes "exit".
    childHear(line);
    return 0;
}

class RegistryTableTest : public ::testing::Test {
protected:
    // Opens the table at each call and keeps the mapping in the fixture, so the returned reference
    // outlives the call.
    RegistryTableLayout& table() {
        mapping_ = RegistryTable::openOrCreate_(domain_.name());
        return *mapping_->layout();
    }
    const RegistryLayout* row(const KaString& signal) { return findRow(table(), domain_.name(), "obj", signal); }

    // The rows of these tests alone, without the change signal's own row.
    QuietRegistryServices quiet_;
    // Members are destroyed in reverse order: the mapping is let go first, then the domain is torn
    // down, and the quiet services end last.
    IpcTestDomain domain_;
    std::shared_ptr<RegistryTable::Mapping> mapping_;
};

// Processes share these bytes, so sizes and offsets are checked as plain numbers. Changing one of
// them changes what every process of a domain must agree on.
TEST_F(RegistryTableTest, RegistryTableAndRowAreLaidOutByteForByte) {
    const KaString& domain = domain_.name();
    registerPlain(domain, "state");
    const KaString name = RegistryTable::tableName(domain);
    EXPECT_EQ(name, "/ka_ipc_registry_" + sanitizeRegistrySuffix_(domain));
    EXPECT_EQ(shmStat(name)->st_mode & 0777, 0666u) << "every account of the domain writes it";

    const auto bytes = shmBytes(name);
    // A 56-byte header and 256 rows of 640 bytes: 56 + 163840 = 163896.
    ASSERT_EQ(bytes.size(), 163896u);
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4)),
              (std::vector<unsigned char>{0x31, 0x47, 0x45, 0x52}));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 4), 2u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 8), 1u);
    EXPECT_EQ((std::vector<unsigned char>(bytes.begin() + 12, bytes.begin() + 16)),
              (std::vector<unsigned char>{0x31, 0x53, 0x4d, 0x54}));

    // The first row follows the header directly. Offsets below count from it: key at 0, type id at
    // 8, time at 16, owner pid at 24, then the texts from 32 on.
    const std::size_t row = 56;
    // The key is the hash of the three names joined by "|", so it depends on neither the type nor
    // the owner.
    EXPECT_EQ(readAt<std::uint64_t>(bytes, row), fnv1a64(domain + "|obj|state"));
    EXPECT_EQ(readAt<std::uint64_t>(bytes, row + 8), type_id<KaString>());
    EXPECT_GT(readAt<std::uint64_t>(bytes, row + 16), 0u);
    EXPECT_LE(readAt<std::uint64_t>(bytes, row + 16), nowMs());
    EXPECT_EQ(readAt<std::uint32_t>(bytes, row + 24), static_cast<std::uint32_t>(getpid()));
    auto textAt = [&](std::size_t offset) { return std::string(reinterpret_cast<const char*>(&bytes[row + offset])); };
    EXPECT_EQ(textAt(32), make_shm_name(domain, "obj", "state"));
    EXPECT_EQ(textAt(96), domain);
    EXPECT_EQ(textAt(160), "obj");
    EXPECT_EQ(textAt(224), "state");
    EXPECT_EQ(textAt(384), "KaString ka::ipc::detail::type_name() [with Args = {KaString}]");
}

TEST_F(RegistryTableTest, SameProcessRefreshesItsRow) {
    registerPlain(domain_.name(), "state");
    // Writes into the shared row itself. With a time of 1, a refresh shows at once, without a wait
    // for the millisecond clock to move on.
    const_cast<RegistryLayout*>(row("state"))->lastSeenMs = 1;
    registerPlain(domain_.name(), "state", type_id<int>());
    // The type id is no part of the key, so registering with another type finds the same row
    // instead of adding a second.
    EXPECT_EQ(table().header.count, 1u);
    EXPECT_GT(row("state")->lastSeenMs, 1u);
    EXPECT_EQ(row("state")->typeId, type_id<int>());
}

TEST_F(RegistryTableTest, LivingFreshOwnerKeepsItsRowAndDeadOwnersLoseIt) {
    const KaString& domain = domain_.name();
    {
        ChildProcess child({"registerAndStay", std::string(domain) + " kept", {}, false});
        ASSERT_EQ(child.nextLine(), "registered");
        // Remembered so that the next registration, made by this process, can be shown to leave
        // the living owner's time alone while it still updates the type.
        const std::uint64_t childTime = row("kept")->lastSeenMs;
        registerPlain(domain, "kept", type_id<int>());
        EXPECT_EQ(row("kept")->ownerPid, static_cast<std::uint32_t>(child.pid()));
        EXPECT_EQ(row("kept")->lastSeenMs, childTime);
        EXPECT_EQ(row("kept")->typeId, type_id<int>());

        child.writeLine("exit");
        // The child must be gone before the next call, or its row would still count as owned and
        // stay with it.
        ASSERT_EQ(child.wait(), 0);
        registerPlain(domain, "kept");
        EXPECT_EQ(row("kept")->ownerPid, static_cast<std::uint32_t>(getpid()));
    }

    // Alive but silent for more than 15 s: taken over. Alive, mapping the table and
    // fresh: kept.
    ChildProcess other({"registerAndStay", std::string(domain) + " other", {}, false});
    ASSERT_EQ(other.nextLine(), "registered");
    // This child's pid is lent to the "silent" row below, so that the age of the row alone decides
    // between keeping and taking over.
    const auto living = static_cast<std::uint32_t>(other.pid());
    registerPlain(domain, "silent");
    auto* silent = const_cast<RegistryLayout*>(row("silent"));
    silent->ownerPid = living;
    // 20000 ms lies beyond the 15000 ms limit, so the row is stale although its owner lives.
    silent->lastSeenMs = nowMs() - 20000;
    registerPlain(domain, "silent");
    EXPECT_EQ(row("silent")->ownerPid, static_cast<std::uint32_t>(getpid()));

    // Same living owner, but now with age 0: the registration must leave the pid as it is.
    silent->ownerPid = living;
    silent->lastSeenMs = nowMs();
    registerPlain(domain, "silent");
    EXPECT_EQ(row("silent")->ownerPid, living);

    // A vanished owner pid of 0 is taken over as well.
    silent->ownerPid = 0;
    registerPlain(domain, "silent");
    EXPECT_EQ(row("silent")->ownerPid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(table().header.count, 3u) << "kept, other and silent";
}

// Collects hook calls in the order they arrive. The mutex orders additions should hooks run on
// several threads.
struct HookLog {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
};

// Installs a logging hook at each listed point and clears them when it goes out of scope. The
// hooks hold a reference to the log, so the log must be declared before this object and outlive
// it. Clearing installs empty functions; hooks present earlier are not brought back.
class InstalledHooks {
public:
    explicit InstalledHooks(HookLog& log) {
        // The name goes into the lambda by an init-capture, because C++17 does not let a lambda
        // capture a structured binding directly.
        for (auto [point, name] : points_)
            RegistryHooks::install(point, [&log, name = name](const KaString& domain) {
                log.add(std::string(name) + ":" + std::string(domain));
            });
    }
    ~InstalledHooks() {
        for (auto [point, name] : points_)
            RegistryHooks::install(point, {});
    }

private:
    // Constructor and destructor both walk this one list, so a point added here is installed and
    // cleared alike.
    static constexpr std::pair<RegistryHooks::Point, const char*> points_[] = {
        {RegistryHooks::Point::RegistryHeartbeat, "registryHeartbeat"},
        {RegistryHooks::Point::SubscribersHeartbeat, "subscribersHeartbeat"},
        {RegistryHooks::Point::ApplicationsProcess, "applications"},
        {RegistryHooks::Point::RegistryChanged, "changed"},
    };
};

// An ordinary registration gives three events, the change signal's own row only two, since
// "changed" is left out. The subscribers' hook is installed too, and its absence from the log
// shows that registering a signal does not run it.
TEST_F(RegistryTableTest, HooksRunInOrderAndTheChangeRowIsNotAnnounced) {
    HookLog log;
    InstalledHooks hooks(log);
    const std::string d = domain_.name();
    registerPlain(domain_.name(), "state");
    RegistryTable::registerSignal(domain_.name(), "__ka_ipc__", "__registryChanged__", "/ka_sig_x",
                                  type_id<std::uint64_t>(), type_name<std::uint64_t>());
    EXPECT_EQ(log.events, (std::vector<std::string>{"registryHeartbeat:" + d, "applications:" + d, "changed:" + d,
                                                    "registryHeartbeat:" + d, "applications:" + d}));

    // A hook that throws changes nothing for the caller.
    RegistryHooks::install(RegistryHooks::Point::RegistryHeartbeat, [](const KaString&) { throw 1; });
    // The hook throws an int, so a handler for std::exception alone would let it through to this
    // caller.
    registerPlain(domain_.name(), "other");
    EXPECT_NE(row("other"), nullptr);
}

TEST_F(RegistryTableTest, FullTableLeavesTheNextSignalUnlisted) {
    HookLog log;
    InstalledHooks hooks(log);
    // Names s0 to s255 fill all 256 rows, each with a key of its own.
    for (int i = 0; i < 256; ++i)
        registerPlain(domain_.name(), "s" + KaString::number(i));
    EXPECT_EQ(table().header.count, 256u);
    // Filling the table announced changes too. They are cleared so that the count below sees only
    // the refused registration.
    log.events.clear();
    registerPlain(domain_.name(), "overflow");
    EXPECT_EQ(table().header.count, 256u);
    EXPECT_EQ(row("overflow"), nullptr);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "changed:" + std::string(domain_.name())), 0);
    // Rows already listed are still refreshed.
    registerPlain(domain_.name(), "s7", type_id<int>());
    EXPECT_EQ(row("s7")->typeId, type_id<int>());
}

TEST_F(RegistryTableTest, PurgeRemovesZeroDeadAndSilentRows) {
    // Once waited for, this child leaves a pid that belonged to a real process and no longer names
    // a living one.
    ChildProcess dead({"exitAtOnceRegistry", "", {}, false});
    ASSERT_EQ(dead.wait(), 0);
    const std::uint64_t now = nowMs();
    struct Seed {
        const char* signal;
        std::uint32_t pid;
        std::uint64_t lastSeen;
        bool survives;
    };
    // Each doomed row breaks one rule only, so a failure points to that rule. The pairs around the
    // limits fix them exactly: 15000 ms old stays while 15001 goes, and a time ahead by just the
    // slack stays.
    const Seed seeds[] = {
        {"zeroTime", 1, 0, false},
        {"zeroPid", 0, now, false},
        {"deadPid", static_cast<std::uint32_t>(dead.pid()), now, false},
        {"silent", 1, now - 15001, false},
        {"justFresh", 1, now - 15000, true},
        {"fresh", static_cast<std::uint32_t>(getpid()), now, true},
        // No writer's clock is ahead of a reader's by more than the slack: a row stamped
        // far ahead was forged to never go stale.
        {"future", 1, now + 100000, false},
        {"justAhead", 1, now + kFutureSlackMs, true},
    };
    for (const auto& seed : seeds)
        registerPlain(domain_.name(), seed.signal);
    // Rows are changed only after all are registered, so no later registration meets a row that is
    // already stale.
    for (const auto& seed : seeds) {
        auto* r = const_cast<RegistryLayout*>(row(seed.signal));
        r->ownerPid = seed.pid;
        r->lastSeenMs = seed.lastSeen;
    }
    RegistryTableLayout& t = table();
    {
        RobustMutex::Guard guard(&t.header.mutex);
        // The caller holds the table's mutex around the purge. It also passes the time in, so ages
        // are judged against the same now the seeds were built from and the 1 ms boundary does not
        // depend on how long the test took.
        RegistryTable::cleanupStale_locked_(&t, now);
    }
    for (const auto& seed : seeds)
        EXPECT_EQ(row(seed.signal) != nullptr, seed.survives) << seed.signal;
    // justFresh, fresh and justAhead remain. findRow looks only at counted rows, so finding them
    // also shows that the purge moved the survivors into the first three places.
    EXPECT_EQ(t.header.count, 3u);

    // The marker is every account's to clear: without it, age still makes a row stale.
    const_cast<RegistryLayout*>(row("justFresh"))->lastSeenMs = now - 100000;
    t.header.marker = 0;
    {
        RobustMutex::Guard guard(&t.header.mutex);
        RegistryTable::cleanupStale_locked_(&t, now);
    }
    EXPECT_EQ(row("justFresh"), nullptr);
    t.header.marker = kRowFormatMarker;
}

// Ends without touching the registry; its parent only needs the pid it leaves behind.
KA_IPC_CHILD_ROLE(exitAtOnceRegistry) {
    return argument.empty() ? 0 : 1;
}

TEST_F(RegistryTableTest, ForeignVersionIsWipedAndMissingMarkerEmptiesRows) {
    // A table of another version: wiped and made current, its mutex initialised anew.
    std::vector<unsigned char> foreign(sizeof(RegistryTableLayout), 0x77);
    // The header is laid over the buffer, so only the fields set here differ from the 0x77
    // filling, and the mutex bytes are rubbish too.
    auto* header = reinterpret_cast<RegistryTableHeader*>(foreign.data());
    header->magic = RegistryTableLayout::kMagic;
    header->version = 1;
    ASSERT_TRUE(writeShm(RegistryTable::tableName(domain_.name()), foreign));
    registerPlain(domain_.name(), "state");
    EXPECT_EQ(table().header.version, 2u);
    EXPECT_EQ(table().header.count, 1u);
    EXPECT_EQ(table().header.marker, kRowFormatMarker);
    // Only the first row is in use after one registration; a zero key in the second shows that the
    // filling was wiped from the rows behind it.
    EXPECT_EQ(table().rows[1].key, 0u);

    // Right header without the marker: rows emptied, the mutex left as it was (here a
    // plain, non-robust one, which the wipe above would have replaced) but for its kind,
    // which its first taking made robust.
    IpcTestDomain other;
    std::vector<unsigned char> unmarked(sizeof(RegistryTableLayout), 0x55);
    header = reinterpret_cast<RegistryTableHeader*>(unmarked.data());
    header->magic = RegistryTableLayout::kMagic;
    header->version = RegistryTableLayout::kVersion;
    // Nine rows of filling are claimed. Had they been kept, the registration below would have
    // brought the count to 10 instead of 1.
    header->count = 9;
    header->marker = 0;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&header->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    ASSERT_TRUE(writeShm(RegistryTable::tableName(other.name()), unmarked));
    // Set only in the local copy, after the object was written: the expected bytes are those of
    // the plain mutex with its kind alone changed.
    header->mutex.__data.__kind = RobustMutexWord::kRobustKind;
    const std::vector<unsigned char> mutexBytes(unmarked.begin() + 16, unmarked.begin() + 56);

    registerPlain(other.name(), "state");
    const auto bytes = shmBytes(RegistryTable::tableName(other.name()));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 8), 1u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 12), kRowFormatMarker);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 16, bytes.begin() + 56), mutexBytes);
    // Offset 696 is the key of the second row, which held filling before.
    EXPECT_EQ(readAt<std::uint64_t>(bytes, 56 + 640), 0u);
}

// A table this process creates is zero-filled by the system already: opening it must not
// write its rows (every start of a first process would fault in and allocate them all).
TEST_F(RegistryTableTest, FreshTableIsReadyWithoutItsRowsWritten) {
    const RegistryTableLayout& fresh = table();
    EXPECT_EQ(fresh.header.magic, RegistryTableLayout::kMagic);
    EXPECT_EQ(fresh.header.version, RegistryTableLayout::kVersion);
    EXPECT_EQ(fresh.header.marker, kRowFormatMarker);
    EXPECT_EQ(fresh.header.count, 0u);

    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 163896 bytes take 41. The check below makes
    // sure a limit of two pages still tells a fresh table from a fully written one.
    const std::size_t pages = (sizeof(RegistryTableLayout) + page - 1) / page;
    ASSERT_GT(pages, 8u);
    std::vector<unsigned char> resident(pages);
    // mincore sets the lowest bit of a page's byte when the page is in memory, so pages not yet
    // touched show as 0.
    ASSERT_EQ(mincore(const_cast<RegistryTableLayout*>(&fresh), sizeof(RegistryTableLayout), resident.data()), 0);
    const auto written = std::count_if(resident.begin(), resident.end(), [](unsigned char bits) { return bits & 1; });
    // The header's page (and a row page a registration of the domain's change signal may
    // take); never the whole table.
    EXPECT_LE(written, 2) << "of " << pages << " pages";
    // Read only after the pages were counted, because reading this row brings its page into
    // memory.
    EXPECT_EQ(fresh.rows[RegistryTableLayout::kRows - 1].key, 0u);
}

// A table is every account's: one left short (by whoever may write it) is made whole, its
// bytes not taken for rows, so that nobody's short file keeps the domain from its table.
TEST_F(RegistryTableTest, UndersizedTableIsMadeWholeAndUsed) {
    const KaString name = RegistryTable::tableName(domain_.name());
    // 1000 bytes of value 1 are shorter than the table and carry no valid magic either.
    ASSERT_TRUE(writeShm(name, std::vector<unsigned char>(1000, 1)));
    registerPlain(domain_.name(), "state");
    ASSERT_NE(RegistryTable::openOrCreate_(domain_.name()), nullptr);
    const auto bytes = shmBytes(name);
    ASSERT_EQ(bytes.size(), 163896u);
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 0), 0x52454731u);
    // Its rows are this process's own, none made of the short file's bytes.
    bool state = false;
    // Any row made from the old bytes would show a foreign pid, so every entry is checked, not
    // just the one looked for.
    for (const auto& row : RegistryTable::snapshot(domain_.name())) {
        EXPECT_EQ(row.toObject()["pid"].intValue(), getpid());
        state = state || row.toObject()["signal"].toString() == "state";
    }
    EXPECT_TRUE(state);
}

// Child: waits for the common start time, then registers its own signal in the domain.
KA_IPC_CHILD_ROLE(registerAt) {
    const auto parts = words(argument);
    // The start time passes between processes as a count of nanoseconds. This works because on
    // Linux the steady clock is the same for all processes of the machine.
    const auto start = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::stoll(parts.at(2))));
    std::this_thread::sleep_until(start);
    registerPlain(KaString(parts.at(0)), KaString(parts.at(1)));
    return 0;
}

TEST_F(RegistryTableTest, ProcessesCreatingOneDomainAtOnceShareOneTable) {
    // Half a second lets the children start up first, so that they meet at creating the table
    // rather than arrive one by one.
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    const std::string startText = std::to_string(std::chrono::nanoseconds(start.time_since_epoch()).count());
    constexpr int kChildren = 6;
    std::vector<std::unique_ptr<ChildProcess>> children;
    // All children are started before any is waited for; waiting inside this loop would run them
    // one after another.
    for (int i = 0; i < kChildren; ++i) {
        const std::string argument = std::string(domain_.name()) + " s" + std::to_string(i) + " " + startText;
        children.push_back(std::make_unique<ChildProcess>(ChildProcess::Options{"registerAt", argument, {}, false}));
    }
    for (auto& child : children)
        EXPECT_EQ(child->wait(), 0);
    const auto bytes = shmBytes(RegistryTable::tableName(domain_.name()));
    ASSERT_EQ(bytes.size(), sizeof(RegistryTableLayout));
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 0), RegistryTableLayout::kMagic);
    // The children announce their registrations, so the change signal has a row too.
    EXPECT_EQ(readAt<std::uint32_t>(bytes, 8), static_cast<std::uint32_t>(kChildren + 1));
    // A row for each child shows that no registration was lost to a second table or overwritten by
    // a neighbour's.
    for (int i = 0; i < kChildren; ++i)
        EXPECT_NE(row("s" + KaString::number(i)), nullptr) << i;
    EXPECT_NE(findRow(table(), domain_.name(), "__ka_ipc__", "__registryChanged__"), nullptr);
}

TEST(RegistryEmptyDomain, UsesTheRootTablesAndStillWorks) {
    // Used for its cleanup only. The root tables do not carry this domain's name, so they are
    // tracked by hand.
    IpcTestDomain cleanup;
    cleanup.track(RegistryTable::tableName(""));
    cleanup.track(SubscribersRegistryTable::tableName(""));
    EXPECT_EQ(RegistryTable::tableName(""), "/ka_ipc_registry_root");
    RegistryTable::registerSignal("", "", "", make_shm_name("", "", ""), type_id<KaString>(), type_name<KaString>());
    const auto mapping = RegistryTable::openOrCreate_("");
    ASSERT_TRUE(mapping);
    EXPECT_NE(findRow(*mapping->layout(), "", "", ""), nullptr);
    SubscribersRegistryTable::registerSubscription("", "", "", static_cast<std::uint32_t>(getpid()), "");
    std::vector<std::uint32_t> pids;
    SubscribersRegistryTable::listSubscriberPids("", "", "", pids);
    EXPECT_EQ(pids, std::vector<std::uint32_t>{static_cast<std::uint32_t>(getpid())});
    // Takes back the subscription made above, with the same names and pid.
    SubscribersRegistryTable::unregisterSubscription("", "", "", static_cast<std::uint32_t>(getpid()), "");
}

TEST(RegistryShmHygiene, EveryObjectOfADomainIsGoneAfterTeardown) {
    std::set<KaString> objects;
    {
        IpcTestDomain domain;
        // Checked first, so that the objects found after the two registrations are known to come
        // from them.
        for (const auto& object : domain.objects())
            EXPECT_FALSE(shmExists(object)) << object;
        registerPlain(domain.name(), "state");
        SubscribersRegistryTable::registerSubscription(domain.name(), "obj", "state", 1, "");
        for (const auto& object : domain.objects())
            EXPECT_TRUE(shmExists(object)) << object;
        // Copied out because the domain, and its list with it, ends with this scope.
        objects = domain.objects();
    }
    for (const auto& object : objects)
        EXPECT_FALSE(shmExists(object)) << object;
}

} // namespace
