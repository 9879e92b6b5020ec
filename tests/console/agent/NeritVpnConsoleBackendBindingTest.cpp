#include "console/agent/NeritVpnConsoleBackendBinding.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/Signal.h"
#include "ipc/SubscriberWakeup.h"
#include "ipc/SubscribersRegistryTable.h"

#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_console_backend_binding_test {

namespace {

using namespace std::chrono_literals;
using ka::ipc::test::pumpFor;
using ka::ipc::test::pumpUntil;
using neritvpn::test::agentSignals;
using neritvpn::test::TestAgentProcess;

// The object a TestAgentProcess publishes under when it is given no name; the name "Other" gives
// "hollin/Other" instead.
constexpr const char* kAgentPath = "hollin/NeritVpnAgent";

// Every delivery as "<signal> <values>", in order.
class Recorder {
public:
    // The lambdas hold a pointer to this Recorder, so it must outlive the binding they are given
    // to. Flags are written as numbers, because std::to_string takes a bool as an int: tunState
    // with true and "tun0" becomes "tunState 1 tun0".
    NeritVpnConsoleBackendCallbacks callbacks() {
        NeritVpnConsoleBackendCallbacks c;
        c.logLine = [this](KaString line) { add("logLine " + line); };
        c.stats = [this](int rx, int tx, int drop) {
            add("stats " + std::to_string(rx) + " " + std::to_string(tx) + " " + std::to_string(drop));
        };
        c.tunState = [this](bool up, KaString detail) { add("tunState " + std::to_string(up) + " " + detail); };
        c.wsState = [this](int state, KaString detail) { add("wsState " + std::to_string(state) + " " + detail); };
        c.clientConfigState = [this](KaString text, bool flag) {
            add("clientConfigState " + text + " " + std::to_string(flag));
        };
        c.assignedNetworkState = [this](KaString a, KaString b, KaString c3) {
            add("assignedNetworkState " + a + " " + b + " " + c3);
        };
        c.authState = [this](KaString json) { add("authState " + json); };
        c.vpnCatalogState = [this](KaString json) { add("vpnCatalogState " + json); };
        c.vpnEndpointsState = [this](KaString json) { add("vpnEndpointsState " + json); };
        return c;
    }
    void add(const std::string& line) { lines.push_back(line); }
    // rfind with position 0 can match only at the start of a line, so this counts lines that begin
    // with the prefix. No recorded signal name is the beginning of another, so a bare name counts
    // exactly one signal's deliveries.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& line : lines)
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // Compares whole lines, unlike count: "stats 4 5 6" must match to the last character.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    std::vector<std::string> lines;
};

// Rows and registrations of this process's subscription to one signal of an object.
struct TableEntry {
    // Counted rather than kept as a flag, so that a second row for the same subscription shows up
    // as 2.
    int rows = 0;
    // The sum over the matching rows; 1 means that binding twice did not leave a second
    // registration behind.
    std::uint32_t references = 0;
};

// Reads the domain's subscriber table directly instead of asking the binding. The row is found by
// the same hash of domain, object, signal, process and wake-up object that identifies this
// process's subscription, so rows of other processes do not count.
TableEntry subscriberEntry(const KaString& domain, const KaString& object, const KaString& signal) {
    const auto pid = ka::ipc::test::selfPid();
    const auto key = ka::ipc::detail::SubscribersRegistryTable::subscriptionHash_(
        domain, object, signal, pid, ka::ipc::detail::SubscriberWakeup::subscriberObjectFor(pid, 0));
    TableEntry entry;
    const auto mapping = ka::ipc::detail::SubscribersRegistryTable::openOrCreate_(domain);
    // Without a mapping the entry stays at zero rows and zero references.
    if (!mapping)
        return entry;
    const auto& table = *mapping->layout();
    // The count lives in shared memory, so the loop is also bounded by the table's capacity and
    // cannot run past the array whatever the header says.
    for (std::uint32_t i = 0; i < table.header.count && i < ka::ipc::detail::SubscribersTableLayout::kRows; ++i) {
        if (table.rows[i].key == key) {
            ++entry.rows;
            entry.references += table.rows[i].refCount;
        }
    }
    return entry;
}

// Gives each test a domain, a loop and a Recorder of its own, and checks that no poller task
// outlives the test.
class NeritVpnConsoleBackendBindingTest : public ::testing::Test {
protected:
    // The poller is one instance for the process and may already have tasks, so the tests compare
    // against this starting count and not against zero.
    void SetUp() override { tasksBefore_ = ka::ipc::detail::LoopPoller::instance().taskCount(); }
    void TearDown() override {
        // Must happen here, while recorder_ and loop_ still exist: the members are destroyed only
        // after TearDown, and the bound callbacks point into recorder_.
        neritVpnConsoleUnbindBackendSignals();
        EXPECT_EQ(ka::ipc::detail::LoopPoller::instance().taskCount(), tasksBefore_);
    }

    // Sends any command to the agent, the "raw", "rawSize" and "lock" ones included, and is true
    // only for the answer "ok".
    bool publish(TestAgentProcess& agent, const std::string& command) { return agent.command(command) == "ok"; }

    // Declared first, so it is destroyed last, after the recorder and the loop that work within
    // this domain.
    ka::ipc::test::IpcTestDomain domain_;
    KaCoreApplication loop_;
    Recorder recorder_;
    std::size_t tasksBefore_ = 0;
};

// Everything is published before the bind. State signals hand over the value they hold, while an
// old log line is not replayed.
TEST_F(NeritVpnConsoleBackendBindingTest, HeldValuesArriveOnceAndTheLogOnlyFromTheNextLine) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    const std::vector<std::string> commands = {
        R"(["publish","logLine","old line"])",
        R"(["publish","stats",1,2,3])",
        R"(["publish","tunState",true,"tun0"])",
        R"(["publish","wsState",1,"VPN ok"])",
        R"(["publish","clientConfigState","cfg",true])",
        R"(["publish","assignedNetworkState","10.0.0.2","24","gw"])",
        R"(["publish","authState","{\"status\":\"ready\"}"])",
        R"(["publish","vpnCatalogState","[]"])",
        R"(["publish","vpnEndpointsState","{}"])",
    };
    for (const auto& command : commands)
        ASSERT_TRUE(publish(agent, command)) << command;

    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    // Eight and not nine: of the nine values published, the log line is the one that must stay
    // away.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.lines.size() >= 8; }));
    // The wait above ends as soon as eight lines are there. Pumping on gives a duplicate or the
    // old log line time to appear before the exact comparison.
    pumpFor(loop_, 300ms);
    const std::vector<std::string> expected = {
        "stats 1 2 3",
        "tunState 1 tun0",
        "wsState 1 VPN ok",
        "clientConfigState cfg 1",
        "assignedNetworkState 10.0.0.2 24 gw",
        R"(authState {"status":"ready"})",
        "vpnCatalogState []",
        "vpnEndpointsState {}",
    };
    EXPECT_EQ(recorder_.lines, expected);

    // The same signal that skipped its old line must deliver one published after the bind.
    ASSERT_TRUE(publish(agent, R"(["publish","logLine","new line"])"));
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.count("logLine") > 0; }));
    EXPECT_EQ(recorder_.lines.back(), "logLine new line");
    EXPECT_EQ(recorder_.count("logLine"), 1);
}

// Covers a binding made before there is any value: silence at first, then the newest value of each
// signal.
TEST_F(NeritVpnConsoleBackendBindingTest, OnlyTheLatestValueAndFirstPublishesAreDelivered) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    pumpFor(loop_, 300ms);
    // Nothing was ever published: nothing is delivered.
    EXPECT_TRUE(recorder_.lines.empty());

    // Two publishes between two runs: only the second arrives.
    ASSERT_TRUE(publish(agent, R"(["publish","stats",1,1,1])"));
    ASSERT_TRUE(publish(agent, R"(["publish","stats",2,2,2])"));
    // This signal held nothing when it was bound, so its very first publish has to count as new.
    ASSERT_TRUE(publish(agent, R"(["publish","authState","first"])"));
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.count("stats") > 0 && recorder_.count("authState") > 0; }));
    // Leaves time for a late "stats 1 1 1" or a repeated line, either of which would break the
    // exact comparison.
    pumpFor(loop_, 200ms);
    EXPECT_EQ(recorder_.lines, (std::vector<std::string>{"stats 2 2 2", "authState first"}));
}

// A flood of publishes, each delivered on a pass of its own, against a loop whose pool of
// posted work is full: each signal has one task pending, which brings its newest value
// (the log lines all, in order) once the loop runs; the pool refuses none of them.
TEST_F(NeritVpnConsoleBackendBindingTest, AFloodIsCoalescedIntoOnePendingTaskPerSignalEndingWithTheLastValue) {
    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    pumpFor(loop_, 100ms);
    auto& poller = ka::ipc::detail::LoopPoller::instance();
    // No agent process here: the test publishes through its own Signal objects, so it can decide
    // exactly when each poller pass happens.
    const ka::ipc::Registry registry(domain_.name(), kAgentPath);
    ka::ipc::Signal<int, int, int> stats(registry, "stats");
    ka::ipc::Signal<KaString> catalog(registry, "vpnCatalogState");
    ka::ipc::Signal<KaString> logLine(registry, "logLine");
    // Empty tasks take up every place in the queue, so a delivery that needed a free one would be
    // counted as rejected below.
    for (int i = 0; i < KaCoreApplication::kMaxQueued; ++i)
        loop_.postEvent([] {});
    // Both figures are taken after the filling, so that only what the flood itself adds or loses
    // is measured.
    const auto refusedBefore = loop_.fiberPool().statistics().rejected;
    const auto queuedBefore = loop_.fiberPool().queuedTaskCount();
    // The passes are driven by hand and the loop does not run in between, so work can only pile
    // up. The log gets a line at 400, 800, 1200, 1600 and 2000, five in all, while the other two
    // signals change on each of the 2000 turns.
    for (int i = 1; i <= 2000; ++i) {
        stats.publish(i, i, i);
        catalog.publish("catalog " + std::to_string(i));
        if (i % 400 == 0)
            logLine.publish("line " + std::to_string(i));
        poller.tick_();
    }
    // Three tasks, one per signal (and perhaps the wake-up's own pass).
    EXPECT_LE(loop_.fiberPool().queuedTaskCount(), queuedBefore + 4);
    EXPECT_EQ(loop_.fiberPool().statistics().rejected, refusedBefore);
    // The passes only schedule deliveries; the callbacks wait until the loop runs.
    EXPECT_TRUE(recorder_.lines.empty());

    // Seven lines: five from the log, one from stats and one from the catalog.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.lines.size() >= 7; }));
    pumpFor(loop_, 100ms);
    std::vector<std::string> sorted = recorder_.lines;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"logLine line 1200", "logLine line 1600", "logLine line 2000",
                                                "logLine line 400", "logLine line 800", "stats 2000 2000 2000",
                                                "vpnCatalogState catalog 2000"}));
    // Within the log the order does matter, so its lines are picked from the unsorted record and
    // compared as they arrived.
    std::vector<std::string> lines;
    for (const auto& line : recorder_.lines)
        if (line.rfind("logLine", 0) == 0)
            lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"logLine line 400", "logLine line 800", "logLine line 1200",
                                               "logLine line 1600", "logLine line 2000"}));

    // Unbinding makes a pending task deliver nothing.
    stats.publish(7, 7, 7);
    // This pass schedules the delivery of 7 7 7, and the unbind comes before the loop can run it.
    // The count of 1 below is still the delivery of 2000 from before.
    poller.tick_();
    neritVpnConsoleUnbindBackendSignals();
    pumpFor(loop_, 100ms);
    EXPECT_EQ(recorder_.count("stats"), 1);
}

// A payload that does not fit its signal's types must be dropped whole, without a partly filled
// callback and without blocking later values.
TEST_F(NeritVpnConsoleBackendBindingTest, MalformedPayloadsDeliverNothingAndAreNotRetried) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    pumpFor(loop_, 100ms);
    // A string travels as a 4-byte length, low byte first, followed by its bytes. Each entry
    // breaks the layout in one place, so that a single missing check would let a line through.
    const std::vector<std::string> bad = {
        R"(["raw","stats","x0100000002000000030000"])",                  // 11 bytes: a triple needs 12
        R"(["raw","wsState","x010000"])",                                // shorter than the int
        R"(["raw","wsState","x0100000005000000414243"])",                // the string claims 5, has 3
        R"(["raw","logLine","xffffffff41"])",                            // a length far past the end
        R"(["raw","authState","x"])",                                    // empty
        R"(["rawSize","vpnCatalogState",5000])",                         // past the 4096-byte payload
        R"(["raw","tunState","x01"])",                                   // the flag without its string
        R"(["raw","clientConfigState","x0100000041"])",                  // the string without its flag
        R"(["raw","assignedNetworkState","x010000004101000000420100"])", // third string truncated
    };
    // The agent answers "ok" to these as well: the publish itself succeeds, and it is the
    // receiving side that has to refuse the payload.
    for (const auto& command : bad)
        ASSERT_TRUE(publish(agent, command)) << command;
    pumpFor(loop_, 300ms);
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(recorder_.lines.empty()) << recorder_.lines.front();

    // Further runs (driven by another signal) do not pick the skipped values up again;
    // a well-formed value with non-UTF-8 bytes arrives as those bytes.
    ASSERT_TRUE(publish(agent, R"(["raw","logLine","x02000000fffe"])"));
    ASSERT_TRUE(pumpUntil(loop_, [&] { return !recorder_.lines.empty(); }));
    pumpFor(loop_, 200ms);
    // Exactly one line: the length 2 and the two bytes after it come through unchanged, and none
    // of the skipped values follows.
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"logLine \xff\xfe"});
}

// One signal has no callback and another has one that throws the first time; neither may disturb
// the rest.
TEST_F(NeritVpnConsoleBackendBindingTest, EmptyOrThrowingCallbacksLeaveTheOtherDeliveriesWorking) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    NeritVpnConsoleBackendCallbacks callbacks = recorder_.callbacks();
    callbacks.tunState = nullptr;
    int throws = 0;
    // The counter goes up on every call, not only on the one that throws, so the wait below can
    // see that the first value was taken.
    callbacks.wsState = [&](int state, KaString) {
        if (++throws == 1)
            throw std::runtime_error("callback failure");
        recorder_.add("wsState " + std::to_string(state));
    };
    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, callbacks);
    callbacks = {}; // the binding holds its own copy

    ASSERT_TRUE(publish(agent, R"(["publish","tunState",true,"up"])"));
    ASSERT_TRUE(publish(agent, R"(["publish","wsState",1,"VPN"])"));
    // The first value has to be taken before the second is published. Otherwise the two could
    // merge into one delivery, and the exception would swallow the value 2.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return throws >= 1; }));
    // The throwing subscription is not left busy: its next value is delivered.
    ASSERT_TRUE(publish(agent, R"(["publish","wsState",2,"VPN"])"));
    ASSERT_TRUE(publish(agent, R"(["publish","stats",4,5,6])"));
    // The line is "wsState 2" without a detail, because the replaced callback leaves it out.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.has("wsState 2") && recorder_.has("stats 4 5 6"); }));
    EXPECT_EQ(recorder_.count("tunState"), 0);
}

TEST_F(NeritVpnConsoleBackendBindingTest, RebindingReplacesEachSubscriptionAndUnbindingEndsThem) {
    auto& poller = ka::ipc::detail::LoopPoller::instance();
    TestAgentProcess agent(domain_);
    TestAgentProcess other(domain_, "{}", "Other");
    ASSERT_TRUE(agent.ready() && other.ready());

    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    // One task for each of the nine signals; a second bind that added to the first would give 18.
    EXPECT_EQ(poller.taskCount(), tasksBefore_ + 9);
    for (const char* signal : agentSignals()) {
        const TableEntry entry = subscriberEntry(domain_.name(), kAgentPath, signal);
        EXPECT_EQ(entry.rows, 1) << signal;
        EXPECT_EQ(entry.references, 1u) << signal;
    }

    // Binding to another object must move all nine subscriptions, so the old object's rows
    // disappear as the new ones appear.
    neritVpnConsoleBindBackendSignals(domain_.name(), "hollin/Other", recorder_.callbacks());
    EXPECT_EQ(poller.taskCount(), tasksBefore_ + 9);
    for (const char* signal : agentSignals()) {
        EXPECT_EQ(subscriberEntry(domain_.name(), kAgentPath, signal).rows, 0) << signal;
        EXPECT_EQ(subscriberEntry(domain_.name(), "hollin/Other", signal).rows, 1) << signal;
    }
    // Published on the object that was left, so it must not arrive; only the 8 8 8 of the new
    // object may.
    ASSERT_TRUE(publish(agent, R"(["publish","stats",7,7,7])"));
    ASSERT_TRUE(publish(other, R"(["publish","stats",8,8,8])"));
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.count("stats") > 0; }));
    pumpFor(loop_, 200ms);
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"stats 8 8 8"});

    neritVpnConsoleUnbindBackendSignals();
    EXPECT_EQ(poller.taskCount(), tasksBefore_);
    // The task ids are read by signal position, 0 to 8, and 0 stands for no subscription.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(neritVpnConsoleBackendSubscriptionTask(i), 0u);
    for (const char* signal : agentSignals())
        EXPECT_EQ(subscriberEntry(domain_.name(), "hollin/Other", signal).rows, 0) << signal;
    ASSERT_TRUE(publish(other, R"(["publish","stats",9,9,9])"));
    pumpFor(loop_, 200ms);
    // Still the one delivery of 8 8 8: the publish after the unbind reaches nobody.
    EXPECT_EQ(recorder_.count("stats"), 1);
}

TEST_F(NeritVpnConsoleBackendBindingTest, AnAgentKilledWhileHoldingASignalLockDoesNotBlockItsSuccessor) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    ASSERT_TRUE(publish(agent, R"(["publish","stats",1,2,3])"));
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.count("stats") == 1; }));
    ASSERT_TRUE(publish(agent, R"(["lock","stats"])"));
    // SIGKILL cannot be caught, so the agent has no chance to release the lock it has just taken.
    agent.kill(SIGKILL);
    // wait reports an end by signal as the negative signal number.
    EXPECT_EQ(agent.wait(), -SIGKILL);
    pumpFor(loop_, 100ms);

    // A restarted agent publishes into the same signal: the dead owner's lock is recovered.
    const ka::ipc::Registry registry(domain_.name(), kAgentPath);
    // Published from the test process, which plays the successor; it uses the same three ints as
    // the bound subscription.
    ka::ipc::Signal<int, int, int> stats(registry, "stats");
    stats.publish(4, 5, 6);
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.count("stats") == 2; }));
    EXPECT_EQ(recorder_.lines.back(), "stats 4 5 6");
}

// A console that binds to a restarted agent which has announced itself but published
// nothing yet must not read the killed agent's state (its "ready" sign-in would map the
// main window); it gets the new agent's values as they come.
TEST_F(NeritVpnConsoleBackendBindingTest, ARestartedAgentsSignalsHoldNothingOfTheKilledOne) {
    {
        // The inner block ends this agent's object before the restarted one is created under the
        // same domain and path.
        TestAgentProcess killed(domain_);
        ASSERT_TRUE(killed.ready());
        ASSERT_TRUE(publish(killed, R"(["publish","authState","{\"status\":\"ready\"}"])"));
        ASSERT_TRUE(publish(killed, R"(["publish","stats",1,2,3])"));
        killed.kill(SIGKILL);
        EXPECT_EQ(killed.wait(), -SIGKILL);
    }
    TestAgentProcess restarted(domain_);
    ASSERT_TRUE(restarted.ready());
    // One value of the living agent, taken by the same first passes.
    ASSERT_TRUE(publish(restarted, R"(["publish","vpnCatalogState","[]"])"));

    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    // The catalog value shows that the first passes have run. Had the killed agent's authState or
    // stats still been readable, they would have been recorded as well.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.count("vpnCatalogState") == 1; }));
    ka::ipc::detail::LoopPoller::instance().tick_();
    EXPECT_EQ(recorder_.lines, std::vector<std::string>{"vpnCatalogState []"});

    // The signal that was empty at the bind still works: the living agent's own value arrives.
    ASSERT_TRUE(publish(restarted, R"(["publish","authState","{\"status\":\"signedOut\"}"])"));
    ASSERT_TRUE(pumpUntil(loop_, [&] { return recorder_.count("authState") == 1; }));
    EXPECT_EQ(recorder_.lines.back(), R"(authState {"status":"signedOut"})");
}

TEST_F(NeritVpnConsoleBackendBindingTest, ASignalOfAnotherTypeStopsTheBindingThere) {
    const KaString mismatched = "hollin/Mismatch";
    for (const char* signal : agentSignals())
        ka::ipc::test::trackObject(domain_, mismatched, signal);
    const ka::ipc::Registry registry(domain_.name(), mismatched);
    // Created with one int before the bind, where the binding expects three, so the refusal comes
    // at "stats", the second signal in order.
    ka::ipc::Signal<int> wrongStats(registry, "stats");

    neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, recorder_.callbacks());
    std::vector<std::uint64_t> before;
    // Task ids of the working binding, kept to tell later which subscriptions were replaced.
    for (int i = 0; i < 9; ++i)
        before.push_back(neritVpnConsoleBackendSubscriptionTask(i));
    try {
        neritVpnConsoleBindBackendSignals(domain_.name(), mismatched, recorder_.callbacks());
        // Records a failure without throwing, so the handler below does not swallow it.
        ADD_FAILURE() << "binding over a signal of another type succeeded";
    } catch (const std::runtime_error& error) {
        // The mismatch in the contract's words, then the object refused, with its owner.
        const std::string refusal = error.what();
        // Position 0 makes this a check that the text starts with the phrase; what follows the
        // path varies from run to run.
        EXPECT_EQ(refusal.rfind("SHM type mismatch (subscriber/publisher types differ): SHM object /dev/shm/", 0), 0u)
            << refusal;
        EXPECT_NE(refusal.find(" of "), std::string::npos) << refusal;
    }
    // "logLine" moved to the new object; "stats" and the later ones stayed.
    EXPECT_NE(neritVpnConsoleBackendSubscriptionTask(0), before[0]);
    // Equal ids mean that these subscriptions were left alone, not ended and made again.
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(neritVpnConsoleBackendSubscriptionTask(i), before[i]) << i;
    EXPECT_EQ(subscriberEntry(domain_.name(), mismatched, "logLine").rows, 1);
    EXPECT_EQ(subscriberEntry(domain_.name(), kAgentPath, "logLine").rows, 0);
    EXPECT_EQ(subscriberEntry(domain_.name(), kAgentPath, "stats").rows, 1);
    for (const char* signal : agentSignals())
        ka::ipc::test::trackObject(domain_, kAgentPath, signal);
}

} // namespace

} // namespace nerit_vpn_console_backend_binding_test
