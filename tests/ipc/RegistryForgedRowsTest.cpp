// What another account writes into the domain's tables, which every account may write:
// rows that would never go stale (stamped far ahead, or naming a live process that never
// wrote them), tables filled to their capacity with them, and header counts that lie. A
// process that starts afterwards still registers its rows and is found; the rows a
// living process of the layer did not write in its own name go at its next heartbeat. The
// forger is a real process of another account where the test can switch, and so is the
// process that registers.

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonObject.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/ShmNaming.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"
#include "ipc/TypeId.h"

#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace registry_forged_rows_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using namespace std::chrono_literals;

// A fresh forged row of a process the registering one cannot look at gives way after
// kEvictableSilenceMs and a heartbeat; the limit is far past that.
constexpr std::chrono::seconds kFoundWithin{15};
// A row of a living process's rewritten in place is written back at its next heartbeat
// (each second); the limit is generous, and well short of the time a row goes stale
// (kStaleAfterMs), after which it would be put back anyway.
constexpr std::chrono::seconds kRewrittenWithin{8};

// What the forger writes into every row it fills.
enum class Stamp { Future, Now };
enum class Writer { PidOne, Forger, Given };

template <typename Layout>
Layout* mapTable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* address = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return address == MAP_FAILED ? nullptr : static_cast<Layout*>(address);
}

// The forgery of one act on one table; the subscriber rows of the given process it
// rewrote (rewrite-given, take-given), else 0.
int forgeTable(const std::string& kind, const std::string& act, const std::string& path, std::uint32_t pid,
               std::uint64_t stamp) {
    const auto texts = [](auto& row, std::uint32_t i) {
        copyTrunc(row.domain, sizeof(row.domain), "forged");
        copyTrunc(row.object, sizeof(row.object), "forged/" + KaString::number(static_cast<int>(i)));
    };
    if (kind == "registry") {
        auto* table = mapTable<RegistryTableLayout>(path);
        if (table == nullptr)
            return 0;
        if (act == "rewrite-given") {
            // The rows of the process given keep their key, owner and time, but no longer
            // say what it publishes.
            for (std::uint32_t i = 0; i < rowsInUse(*table); ++i) {
                if (table->rows[i].ownerPid == pid) {
                    table->rows[i].typeId = 0xdeadULL;
                    copyTrunc(table->rows[i].signal, sizeof(table->rows[i].signal), "forged");
                }
            }
            return 0;
        }
        if (act == "take-given")
            return 0;
        if (act == "count-low") {
            table->header.count = 0;
            return 0;
        }
        for (std::uint32_t i = 0; i < RegistryTableLayout::kRows && act != "count-high"; ++i) {
            RegistryLayout& row = table->rows[i];
            std::memset(static_cast<void*>(&row), 0, sizeof(row));
            row.key = 0xf0f0000000000000ULL + i;
            row.lastSeenMs = stamp;
            row.ownerPid = pid;
            texts(row, i);
        }
        table->header.count = act == "count-high" ? 0xFFFFFFFFu : RegistryTableLayout::kRows;
    } else if (kind == "subscribers") {
        auto* table = mapTable<SubscribersTableLayout>(path);
        if (table == nullptr || act == "count-low")
            return 0;
        if (act == "rewrite-given" || act == "take-given") {
            int rewritten = 0;
            // The given process's rows keep their key, but list another signal with a
            // reference count far past any, or name the forger as the subscriber.
            for (std::uint32_t i = 0; i < rowsInUse(*table); ++i) {
                SubscribersLayout& row = table->rows[i];
                if (row.pid != pid)
                    continue;
                ++rewritten;
                if (act == "take-given") {
                    row.pid = static_cast<std::uint32_t>(getpid());
                } else {
                    SubscribersRegistryTable::writeNames(row.names, "forged", "forged");
                    row.refCount = 0x7fffffff;
                }
            }
            return rewritten;
        }
        for (std::uint32_t i = 0; i < SubscribersTableLayout::kRows && act != "count-high"; ++i) {
            SubscribersLayout& row = table->rows[i];
            std::memset(static_cast<void*>(&row), 0, sizeof(row));
            row.key = 0xf0f0000000000000ULL + i;
            row.lastSeenMs = stamp;
            row.pid = pid;
            row.refCount = 1;
            texts(row, i);
        }
        table->header.count = act == "count-high" ? 0xFFFFFFFFu : SubscribersTableLayout::kRows;
    } else {
        auto* table = mapTable<AppsTableLayout>(path);
        if (table == nullptr || act == "count-low" || act == "rewrite-given" || act == "take-given")
            return 0;
        for (std::uint32_t i = 0; i < AppsTableLayout::kRows && act != "count-high"; ++i) {
            AppLayout& row = table->rows[i];
            std::memset(static_cast<void*>(&row), 0, sizeof(row));
            row.key = 0xf0f0000000000000ULL + i;
            row.lastSeenMs = stamp;
            // A slot count past the slots, in rows whose every slot is filled.
            row.pidCount = 0xFFFFFFFFu;
            for (std::uint32_t k = 0; k < AppLayout::kPidSlots; ++k) {
                row.pids[k] = pid;
                row.pidLastSeenMs[k] = stamp;
            }
            copyTrunc(row.domain, sizeof(row.domain), "forged" + KaString::number(static_cast<int>(i)));
        }
        table->header.count = act == "count-high" ? 0xFFFFFFFFu : AppsTableLayout::kRows;
    }
    return 0;
}

// Child: another account's one-shot forgery of the domain's registry and subscribers
// tables and the applications table, without their locks; then it stays (its pid alive,
// the tables mapped) until told to go. "<act> <registry> <subscribers> <apps> [pid]":
// future (every row filled, stamped a year ahead, naming pid 1), now-pid1, now-forger,
// now-given (filled, stamped now, naming that process), count-high (a count past the
// capacity), count-low (the registry's count 0 with rows behind it), rewrite-given (the
// given process's registry rows say another type and signal, its subscriber rows another
// signal) or take-given (its subscriber rows name the forger).
KA_IPC_CHILD_ROLE(forgeRows) {
    const auto words = splitWords(argument);
    const std::string& act = words[0];
    const std::uint64_t now = nowMs();
    const std::uint64_t stamp = act == "future" ? now + 1000ULL * 3600 * 24 * 365 : now;
    const std::uint32_t pid = act == "now-forger" ? static_cast<std::uint32_t>(getpid())
                              : act == "now-given" || act == "rewrite-given" || act == "take-given"
                                  ? static_cast<std::uint32_t>(std::stoul(words[4]))
                                  : 1;
    forgeTable("registry", act, words[1], pid, stamp);
    const int given = forgeTable("subscribers", act, words[2], pid, stamp);
    forgeTable("apps", act, words[3], pid, stamp);
    childSay(given == 0 && (act == "rewrite-given" || act == "take-given") ? "no rows of the given process" : "forged");
    std::string line;
    childHear(line, 60s);
    return 0;
}

// Child: a process that starts in the domain: it publishes a signal and subscribes to
// it, then looks whether the registry lists its signal as its own, the subscribers table
// its subscription and the applications table its pid. It says "found at once" when its
// registrations alone did it, before any heartbeat ran; else it serves its loop (and so
// its heartbeats) and says "found later" once they did, or "missing <what>" after the
// limit.
KA_IPC_CHILD_ROLE(registerAndLook) {
    KaCoreApplication loop;
    const KaString domain(argument);
    const auto self = static_cast<std::uint32_t>(getpid());
    Registry registry(domain, "obj");
    Signal<KaString> signal(registry, "mine");
    auto subscription = signal.connect([](const KaString&) {});
    std::string missing;
    const auto look = [&] {
        missing.clear();
        bool listed = false;
        for (const KaJsonValue& row : RegistryTable::snapshot(domain)) {
            const KaJsonObject& fields = row.objectValue();
            listed = listed || (fields["signal"].toString() == "mine" &&
                                fields["pid"].intValue() == static_cast<std::int64_t>(self));
        }
        std::vector<std::uint32_t> pids;
        SubscribersRegistryTable::listSubscriberPids(domain, "obj", "mine", pids);
        bool inApps = false;
        if (const auto apps = AppsRegistryTable::openOrCreate_()) {
            const AppsTableLayout& table = *apps->layout();
            for (std::uint32_t i = 0; i < rowsInUse(table); ++i) {
                const AppLayout& row = table.rows[i];
                for (std::uint32_t k = 0; row.key == AppsRegistryTable::domainKey(domain) &&
                                          k < std::min(row.pidCount, AppLayout::kPidSlots);
                     ++k)
                    inApps = inApps || row.pids[k] == self;
            }
        }
        if (!listed)
            missing += " registry";
        if (std::find(pids.begin(), pids.end(), self) == pids.end())
            missing += " subscribers";
        if (!inApps)
            missing += " apps";
        return missing.empty();
    };
    if (look())
        childSay("found at once");
    else
        childSay(pumpUntil(loop, look, kFoundWithin) ? "found later" : "missing" + missing);
    return 0;
}

// Child: a living process of the layer in the domain (publishes, subscribes, beats),
// until told to go.
KA_IPC_CHILD_ROLE(bystander) {
    KaCoreApplication loop;
    Registry registry(KaString(argument), "obj");
    Signal<KaString> signal(registry, "bystander");
    auto subscription = signal.connect([](const KaString&) {});
    childSay("joined");
    return serveCommands(loop, [](const std::string& line) { return line != "exit"; });
}

class RegistryForgedRowsTest : public ::testing::Test {
protected:
    static std::optional<kalyx::test::TestAccount> other() {
        return kalyx::test::canSwitchAccounts() ? std::optional(kalyx::test::kOtherAccount) : std::nullopt;
    }
    static std::optional<kalyx::test::TestAccount> user() {
        return kalyx::test::canSwitchAccounts() ? std::optional(kalyx::test::kUserAccount) : std::nullopt;
    }

    // The table's path, the table made first (by this process, as a table every account
    // writes) so that the forger finds it.
    std::string tablePath(const std::string& kind) {
        if (kind == "registry") {
            EXPECT_TRUE(RegistryTable::Mapping::open(RegistryTable::tableName(domain_.name())));
            return std::string(shmPath(RegistryTable::tableName(domain_.name())));
        }
        if (kind == "subscribers") {
            EXPECT_TRUE(SubscribersRegistryTable::Mapping::open(SubscribersRegistryTable::tableName(domain_.name())));
            return std::string(shmPath(SubscribersRegistryTable::tableName(domain_.name())));
        }
        EXPECT_TRUE(AppsRegistryTable::openOrCreate_());
        return std::string(shmPath(AppsRegistryTable::tableName()));
    }

    // Has the forger do the act on the tables and stay; then a process of the starter's
    // account (this one's when none) starts and looks for its rows. What it said, with
    // the time it took.
    std::string forgeThenStart(const std::string& act, std::optional<kalyx::test::TestAccount> starterAccount = user(),
                               const std::string& given = "") {
        ChildProcess forger(
            {"forgeRows",
             act + " " + tablePath("registry") + " " + tablePath("subscribers") + " " + tablePath("apps") + " " + given,
             {},
             false},
            other());
        EXPECT_EQ(forger.nextLine(), "forged");
        ChildProcess starter({"registerAndLook", std::string(domain_.name()), {}, false}, starterAccount);
        domain_.trackDispatchTable(starter.pid());
        const std::string said = starter.nextLine(kFoundWithin + 20s);
        EXPECT_EQ(starter.wait(), 0);
        forger.writeLine("go");
        forger.wait();
        return said;
    }

    void SetUp() override { domain_.track(make_shm_name(domain_.name(), "obj", "mine")); }

    IpcTestDomain domain_;
};

// Rows stamped far ahead can have been written by no process of the machine: they never
// stand in anyone's way.
TEST_F(RegistryForgedRowsTest, TablesFilledWithRowsFromTheFutureTakeANewProcessAtOnce) {
    EXPECT_EQ(forgeThenStart("future"), "found at once");
}

// Child: a live process of another account that has nothing to do with the layer.
KA_IPC_CHILD_ROLE(sleepUntilTold) {
    childSay("sleeping");
    std::string line;
    childHear(line, 60s);
    return 0;
}

// Fresh rows naming a live process that never wrote them (the forger itself, a process of
// another account) give way to a process that needs room: at once where the process can
// prove the named one does not map the table (root can look at every process of its
// namespace), else once they are silent.
TEST_F(RegistryForgedRowsTest, TablesFilledWithFreshRowsOfOtherProcessesStillTakeANewProcess) {
    ChildProcess stranger({"sleepUntilTold", "", {}, false}, other());
    ASSERT_EQ(stranger.nextLine(), "sleeping");
    const std::string strangerPid = std::to_string(stranger.pid());
    for (const char* act : {"now-forger", "now-given"}) {
        SCOPED_TRACE(act);
        const std::string said = forgeThenStart(act, user(), strangerPid);
        EXPECT_EQ(said.rfind("found", 0), 0u) << said;
    }
    if (kalyx::test::canSwitchAccounts()) {
        SCOPED_TRACE("a root process starting");
        EXPECT_EQ(forgeThenStart("now-given", std::nullopt, strangerPid), "found at once");
    }
    stranger.writeLine("go");
    stranger.wait();
}

TEST_F(RegistryForgedRowsTest, CountsThatLieKeepNobodyOut) {
    for (const char* act : {"count-high", "count-low"}) {
        SCOPED_TRACE(act);
        EXPECT_EQ(forgeThenStart(act), "found at once");
    }
}

// Rows written in the name of a living process of the layer would be kept fresh by its
// own heartbeat for as long as it lives: it drops them instead; and its own rows,
// rewritten by another, it writes back as it registered them.
TEST_F(RegistryForgedRowsTest, ALivingProcessDropsRowsForgedInItsName) {
    ChildProcess living({"bystander", std::string(domain_.name()), {}, false}, user());
    domain_.trackDispatchTable(living.pid());
    domain_.track(make_shm_name(domain_.name(), "obj", "bystander"));
    ASSERT_EQ(living.nextLine(), "joined");
    const auto pid = static_cast<std::uint32_t>(living.pid());
    const auto namedRows = [&](const std::string& kind) {
        int rows = 0;
        if (kind == "registry") {
            const auto mapping = RegistryTable::Mapping::open(RegistryTable::tableName(domain_.name()));
            for (std::uint32_t i = 0; mapping && i < rowsInUse(*mapping->layout()); ++i)
                rows += mapping->layout()->rows[i].ownerPid == pid ? 1 : 0;
        } else {
            const auto mapping =
                SubscribersRegistryTable::Mapping::open(SubscribersRegistryTable::tableName(domain_.name()));
            for (std::uint32_t i = 0; mapping && i < rowsInUse(*mapping->layout()); ++i)
                rows += mapping->layout()->rows[i].pid == pid ? 1 : 0;
        }
        return rows;
    };
    const int ownRegistry = namedRows("registry");
    const int ownSubscribers = namedRows("subscribers");
    ChildProcess forger({"forgeRows",
                         "now-given " + tablePath("registry") + " " + tablePath("subscribers") + " " +
                             tablePath("apps") + " " + std::to_string(pid),
                         {},
                         false},
                        other());
    ASSERT_EQ(forger.nextLine(), "forged");
    EXPECT_GT(namedRows("registry"), ownRegistry);
    // Its own rows went with the forgery (every row was written over); its heartbeats drop
    // the forged ones and put its own back.
    const auto deadline = std::chrono::steady_clock::now() + kFoundWithin;
    while ((namedRows("registry") != ownRegistry || namedRows("subscribers") != ownSubscribers) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(namedRows("registry"), ownRegistry);
    EXPECT_EQ(namedRows("subscribers"), ownSubscribers);
    forger.writeLine("go");
    forger.wait();

    // Its own rows rewritten where they are: its heartbeat writes them as it registered them.
    const auto listed = [&] {
        for (const KaJsonValue& row : RegistryTable::snapshot(domain_.name())) {
            const KaJsonObject& fields = row.objectValue();
            if (fields["signal"].toString() == "bystander" &&
                fields["pid"].intValue() == static_cast<std::int64_t>(pid))
                return fields["typeId"].toString() == hex64(type_id<KaString>());
        }
        return false;
    };
    // Its subscription as publishers (and a console looking for a server) find it.
    const auto subscribed = [&] {
        std::vector<std::uint32_t> pids;
        SubscribersRegistryTable::listSubscriberPids(domain_.name(), "obj", "bystander", pids);
        return std::find(pids.begin(), pids.end(), pid) != pids.end();
    };
    ASSERT_TRUE(listed());
    ASSERT_TRUE(subscribed());
    // A row of its subscription's key is its own (the key hashes its pid): rewritten in
    // place, it is written back at a heartbeat, not left until it goes stale, or for good
    // while its own heartbeat would keep a row of other names fresh.
    for (const char* act : {"rewrite-given", "take-given"}) {
        SCOPED_TRACE(act);
        ChildProcess rewriter({"forgeRows",
                               std::string(act) + " " + tablePath("registry") + " " + tablePath("subscribers") + " " +
                                   tablePath("apps") + " " + std::to_string(pid),
                               {},
                               false},
                              other());
        ASSERT_EQ(rewriter.nextLine(), "forged");
        const auto rewritten = std::chrono::steady_clock::now() + kRewrittenWithin;
        while (!(listed() && subscribed()) && std::chrono::steady_clock::now() < rewritten)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(listed());
        EXPECT_TRUE(subscribed());
        rewriter.writeLine("go");
        rewriter.wait();
    }
    living.writeLine("exit");
    EXPECT_EQ(living.wait(), 0);
}

// A table made anew under its name (by root or its owner, after damage) lists nobody at
// first: a living process follows it at its next heartbeat and puts its rows back there.
TEST_F(RegistryForgedRowsTest, ALivingProcessFollowsATableMadeAnewAndPutsItsRowsBack) {
    tablePath("registry");
    tablePath("subscribers");
    ChildProcess living({"bystander", std::string(domain_.name()), {}, false}, user());
    domain_.trackDispatchTable(living.pid());
    domain_.track(make_shm_name(domain_.name(), "obj", "bystander"));
    ASSERT_EQ(living.nextLine(), "joined");
    const auto pid = static_cast<std::uint32_t>(living.pid());
    const auto listedIn = [&](const KaString& name) {
        bool found = false;
        if (name == RegistryTable::tableName(domain_.name())) {
            const auto mapping = RegistryTable::Mapping::open(name);
            for (std::uint32_t i = 0; mapping && i < rowsInUse(*mapping->layout()); ++i)
                found = found || mapping->layout()->rows[i].ownerPid == pid;
        } else {
            const auto mapping = SubscribersRegistryTable::Mapping::open(name);
            for (std::uint32_t i = 0; mapping && i < rowsInUse(*mapping->layout()); ++i)
                found = found || mapping->layout()->rows[i].pid == pid;
        }
        return found;
    };
    for (const KaString& name :
         {RegistryTable::tableName(domain_.name()), SubscribersRegistryTable::tableName(domain_.name())}) {
        SCOPED_TRACE(name.c_str());
        ASSERT_TRUE(listedIn(name));
        ASSERT_EQ(shmUnlink(name), 0);
        ASSERT_FALSE(listedIn(name)) << "the table made anew lists nobody";
        const auto deadline = std::chrono::steady_clock::now() + kFoundWithin;
        while (!listedIn(name) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(listedIn(name));
    }
    living.writeLine("exit");
    EXPECT_EQ(living.wait(), 0);
}

} // namespace

} // namespace registry_forged_rows_test
