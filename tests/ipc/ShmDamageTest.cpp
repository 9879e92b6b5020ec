// What another process may do to a shared object a process maps: shrink it to nothing or
// to half, grow it, zero or garble its header. For every kind of object the layer maps
// and every such act, the process that maps it (a real child, the "victim") lives on: the
// operation that meets the damage fails cleanly or works on the object opened anew, the
// object is whole again afterwards, and the victim's log names the object once. The act
// is done by another process, of another account where the object's mode lets one in.

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonObject.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/Registry.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryTable.h"
#include "ipc/RingQueue.h"
#include "ipc/RobustMutex.h"
#include "ipc/ShmDamageCheck.h"
#include "ipc/ShmRole.h"
#include "ipc/Signal.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/shm_damage_act.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_damage_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using TextSignal = Signal<KaString>;
using TextQueue = RingQueue<10, KaString>;
using ChangeSignal = Signal<std::uint64_t>;

constexpr std::chrono::seconds kRecoveryLimit{15};

enum class Kind { AppsTable, RegistryTable, SubscribersTable, ChangeSignal, AgentSignal, RequestQueue, DispatchTable };

const char* kindWord(Kind kind) {
    switch (kind) {
    case Kind::AppsTable:
        return "apps";
    case Kind::RegistryTable:
        return "registry";
    case Kind::SubscribersTable:
        return "subscribers";
    case Kind::ChangeSignal:
        return "change";
    case Kind::AgentSignal:
        return "signal";
    case Kind::RequestQueue:
        return "queue";
    case Kind::DispatchTable:
        break;
    }
    return "dispatch";
}

// The object of a kind as the layer names it, and its layout's size.
KaString objectName(Kind kind, const KaString& domain, pid_t victim) {
    switch (kind) {
    case Kind::AppsTable:
        return AppsRegistryTable::tableName();
    case Kind::RegistryTable:
        return RegistryTable::tableName(domain);
    case Kind::SubscribersTable:
        return SubscribersRegistryTable::tableName(domain);
    case Kind::ChangeSignal:
        return make_shm_name(domain, registryEventsObjectName_(), registryEventsSignalName_());
    case Kind::AgentSignal:
        return make_shm_name(domain, "obj", "sig");
    case Kind::RequestQueue:
        return make_shm_name(domain, "obj", "queue");
    case Kind::DispatchTable:
        break;
    }
    return LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(victim));
}

std::size_t layoutSize(Kind kind) {
    switch (kind) {
    case Kind::AppsTable:
        return sizeof(AppsTableLayout);
    case Kind::RegistryTable:
        return sizeof(RegistryTableLayout);
    case Kind::SubscribersTable:
        return sizeof(SubscribersTableLayout);
    case Kind::ChangeSignal:
    case Kind::AgentSignal:
        return sizeof(ShmSignalLayout);
    case Kind::RequestQueue:
        return sizeof(TextQueue::Layout);
    case Kind::DispatchTable:
        break;
    }
    return sizeof(DispatchTableLayout);
}

// ---- The acting process -----------------------------------------------------------------

KA_IPC_CHILD_ROLE(damageActor) {
    return doShmAct(argument);
}

// ---- The victim ---------------------------------------------------------------------------

// Child: a process that maps every kind of object in the domain given: it publishes and
// subscribes to a signal, pushes into and consumes a queue, follows the domain's change
// signal, and so has rows in the three tables and a dispatch table. "use <kind> <n>" runs
// one operation on that kind's object and says "ok" when it worked, "failed" when not;
// "log <name>" tells how many log lines name the object.
KA_IPC_CHILD_ROLE(damageVictim) {
    KaCoreApplication loop;
    KaAnyLogCapture log;
    const KaString domain(argument);
    const Registry registry(domain, "obj");
    const Registry events(domain, registryEventsObjectName_());
    TextSignal signal(registry, "sig");
    TextQueue queue(registry, "queue");
    ChangeSignal changes(events, registryEventsSignalName_(), ShmRole::Directory);
    std::vector<std::string> signalValues;
    std::vector<std::string> queueValues;
    int changesSeen = 0;
    auto signalSubscription = signal.connect([&](const KaString& value) { signalValues.emplace_back(value); });
    auto queueSubscription = queue.connect([&](const KaString& value) { queueValues.emplace_back(value); });
    auto changeSubscription = changes.connect([&](std::uint64_t) { ++changesSeen; }, false);
    const auto self = static_cast<std::uint32_t>(getpid());
    const auto contains = [](const std::vector<std::string>& values, const std::string& value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };

    const auto use = [&](const std::string& kind, const std::string& value) -> bool {
        if (kind == "signal")
            return signal.publish(KaString(value)) == SignalPublishResult::Published &&
                   pumpUntil(
                       loop, [&] { return contains(signalValues, value); }, 2s);
        if (kind == "queue")
            return queue.push(KaString(value)) && pumpUntil(
                                                      loop, [&] { return contains(queueValues, value); }, 2s);
        if (kind == "change") {
            const int before = changesSeen;
            notifyRegistryChangedBestEffort_(domain);
            return pumpUntil(
                loop, [&] { return changesSeen > before; }, 2s);
        }
        if (kind == "registry") {
            for (const KaJsonValue& row : RegistryTable::snapshot(domain)) {
                const KaJsonObject& entry = row.objectValue();
                if (entry["signal"].toString() == "sig" && entry["pid"].intValue() == static_cast<std::int64_t>(self))
                    return true;
            }
            return false;
        }
        if (kind == "subscribers") {
            std::vector<std::uint32_t> pids;
            SubscribersRegistryTable::listSubscriberPids(domain, "obj", "sig", pids);
            return std::find(pids.begin(), pids.end(), self) != pids.end();
        }
        if (kind == "apps") {
            const auto mapping = AppsRegistryTable::openOrCreate_();
            if (!mapping)
                return false;
            AppsTableLayout& table = *mapping->layout();
            bool listed = false;
            {
                RobustMutex::Guard guard(&table.header.mutex);
                for (std::uint32_t i = 0; guard.locked() && i < rowsInUse(table); ++i) {
                    const AppLayout& row = table.rows[i];
                    for (std::uint32_t k = 0; row.key == AppsRegistryTable::domainKey(domain) &&
                                              k < std::min(row.pidCount, AppLayout::kPidSlots);
                         ++k)
                        listed = listed || row.pids[k] == self;
                }
            }
            return !mapping->damagedAfterUse() && listed;
        }
        // The dispatch table: this process's claim is there, and a wake-up still runs its
        // deliveries.
        const int before = static_cast<int>(signalValues.size());
        return LoopPollerDispatchRegistry::anySlotSet().value_or(false) &&
               signal.publish(KaString(value)) == SignalPublishResult::Published &&
               pumpUntil(
                   loop, [&] { return static_cast<int>(signalValues.size()) > before; }, 2s);
    };

    childSay("ready");
    return serveCommands(loop, [&](const std::string& line) {
        const auto words = splitWords(line);
        if (words.size() == 3 && words[0] == "use")
            childSay(use(words[1], words[2]) ? "ok" : "failed");
        else if (words.size() == 2 && words[0] == "log")
            childSay("log " + std::to_string(reportsNaming(log, words[1])) + " " +
                     std::to_string(reportsSaying(log, ShmDamageCheck::kPageWithoutSpace)));
        else
            return false;
        return true;
    });
}

// ---- The test ---------------------------------------------------------------------------

class ShmDamageTest : public ::testing::Test {
protected:
    // Every act on the kind's object, each against a victim of its own, which runs as the
    // account given (else as this process).
    void damageEveryWay(Kind kind, std::optional<kalyx::test::TestAccount> account = std::nullopt) {
        for (const ShmAct act : kEveryShmAct) {
            SCOPED_TRACE(std::string(kindWord(kind)) + ", " + shmActWord(act));
            damage(kind, act, account);
        }
    }

private:
    void damage(Kind kind, ShmAct act, const std::optional<kalyx::test::TestAccount>& account) {
        IpcTestDomain domain;
        trackObject(domain, "obj", "sig");
        trackObject(domain, "obj", "queue");
        ChildProcess victim({"damageVictim", std::string(domain.name()), {}, false}, account);
        ASSERT_TRUE(victim.started());
        domain.trackDispatchTable(victim.pid());
        ASSERT_EQ(victim.nextLine(), "ready");
        const KaString name = objectName(kind, domain.name(), victim.pid());
        int round = 0;
        const auto use = [&] {
            victim.writeLine(std::string("use ") + kindWord(kind) + " v" + std::to_string(++round));
            return victim.nextLine();
        };
        ASSERT_EQ(use(), "ok") << "the object works before the act";

        ASSERT_EQ(actOnShm("damageActor", name, layoutSize(kind), act), 0);

        // The first use after the act may fail; within the limit every use works again,
        // and the victim has named the object in its log (a grown object is noticed by the
        // size check, which runs once a second).
        const auto deadline = std::chrono::steady_clock::now() + kRecoveryLimit;
        std::string outcome;
        std::string reports;
        do {
            outcome = use();
            victim.writeLine("log " + std::string(name));
            reports = victim.nextLine();
            if (outcome == "ok" && reports.rfind("log 0 ", 0) != 0)
                break;
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(outcome, "ok");
        for (int more = 0; more < 3; ++more)
            EXPECT_EQ(use(), "ok");
        victim.writeLine("log " + std::string(name));
        // Named once, and no page lost is said as one /dev/shm had no space for: it had.
        EXPECT_EQ(victim.nextLine(), "log 1 0") << "the object is named once, and no page said lost for want of space";

        const auto object = shmStat(name);
        ASSERT_TRUE(object.has_value());
        EXPECT_EQ(static_cast<std::size_t>(object->st_size), layoutSize(kind)) << "the object is whole again";
        const auto bytes = shmBytes(name);
        EXPECT_NE(readAt<std::uint32_t>(bytes, 0), 0u) << "its header holds its magic again";

        victim.writeLine("exit");
        EXPECT_EQ(victim.wait(), 0) << "the victim lives to exit";
    }
};

TEST_F(ShmDamageTest, ApplicationsTable) {
    damageEveryWay(Kind::AppsTable);
}

TEST_F(ShmDamageTest, RegistryTable) {
    damageEveryWay(Kind::RegistryTable);
}

TEST_F(ShmDamageTest, SubscribersTable) {
    damageEveryWay(Kind::SubscribersTable);
}

TEST_F(ShmDamageTest, RegistryChangeSignal) {
    damageEveryWay(Kind::ChangeSignal);
}

TEST_F(ShmDamageTest, AgentSignal) {
    damageEveryWay(Kind::AgentSignal);
}

TEST_F(ShmDamageTest, RequestQueue) {
    damageEveryWay(Kind::RequestQueue);
}

TEST_F(ShmDamageTest, DispatchTable) {
    damageEveryWay(Kind::DispatchTable);
}

// A process of a normal account cannot take a name over: it opens a table again, which
// makes a short or blank one whole, whoever made it.
TEST_F(ShmDamageTest, TablesOfANormalAccountsProcess) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: switching accounts";
    for (const Kind kind : {Kind::AppsTable, Kind::RegistryTable, Kind::SubscribersTable})
        damageEveryWay(kind, kalyx::test::kUserAccount);
}

} // namespace

} // namespace shm_damage_test
