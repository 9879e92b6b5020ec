/*
 * A child process publishes request queues, response queues and a plain signal under five object
 * names, and the parent checks which of those objects discoverRpcTargets reports for the domain.
 * The discovery tests share one domain and one child, set up once for the suite, and they only
 * query, so none depends on another having run. Setup waits for the child's "exposed" line,
 * because a query made earlier could miss queues not yet published. A separate test pins the queue
 * names and type ids that the discovery cases build on.
 */
#include "ipc/RpcDiscovery.h"
#include "core/runtime/KaCoreApplication.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/RingQueue.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/RpcRequestSpec.h"
#include "ipc/Signal.h"

#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;

using Request0 = RingQueue<100, std::uint64_t, std::uint32_t, KaString>;
using Request1 = RingQueue<100, std::uint64_t, std::uint32_t, KaString, KaString>;
using Request2 = RingQueue<100, std::uint64_t, std::uint32_t, KaString, KaString, KaString>;
using Response = RingQueue<100, std::uint64_t, bool, KaString, bool>;

// The objects the serving child exposes, and what.
constexpr const char* kAgent = "hollin/agent";         // createTun(KaString), closeTun()
constexpr const char* kPartial = "hollin/partial";     // createTun(KaString) only
constexpr const char* kWrongType = "hollin/wrongType"; // createTun(KaString, KaString), closeTun()
constexpr const char* kClient = "hollin/client";       // response queues only
constexpr const char* kPlain = "hollin/plain";         // a plain signal

// Child: publishes the request and response queues of the objects above, like
// serving and calling processes do, and stays until told to exit.
KA_IPC_CHILD_ROLE(exposeProcedures) {
    KaCoreApplication loop;
    const KaString domain(argument);
    // Declared before the queues that are built on them, so they are destroyed after them.
    Registry agent(domain, kAgent), partial(domain, kPartial), wrongType(domain, kWrongType), client(domain, kClient),
        plain(domain, kPlain);
    Request1 agentCreate(agent, rpcRequestQueueName("createTun"));
    Request0 agentClose(agent, rpcRequestQueueName("closeTun"));
    Request1 partialCreate(partial, rpcRequestQueueName("createTun"));
    // The queue name carries the capacity and the method but no argument types, so this queue is
    // named just like the agent's createTun. Only the type id tells them apart: two KaString
    // arguments here, one there.
    Request2 wrongCreate(wrongType, rpcRequestQueueName("createTun"));
    Request0 wrongClose(wrongType, rpcRequestQueueName("closeTun"));
    // A fixed caller number rather than the child's pid, so the parent can track the same name
    // before the child starts.
    Response clientCreate(client, rpcResponseQueueName("createTun", 4242));
    Response clientClose(client, rpcResponseQueueName("closeTun", 4242));
    Signal<KaString> plainState(plain, "state");
    childSay("exposed");
    // Keeps the queues above alive until the parent sends "exit"; they are destroyed on return.
    return serveCommands(loop, [](const std::string& line) { return line != "exit"; });
}

TEST(RpcQueueNames, CarryTheCapacityAndTheCaller) {
    EXPECT_EQ(rpcQueueCapacityStorage_(), 100);
    EXPECT_EQ(rpcRequestQueueName("loginUser"), "__rpc__|100|loginUser");
    EXPECT_EQ(rpcResponseQueueName("loginUser", 4242), "__rpc_ret__|100|loginUser|4242");
    // An empty method name still keeps its separator.
    EXPECT_EQ(rpcRequestQueueName(""), "__rpc__|100|");

    const RpcRequestSpec none = rpcRequestSpec<>("closeTun");
    EXPECT_EQ(none.method, "closeTun");
    // A request's type id covers three leading fields and then the procedure's arguments, so a
    // procedure without arguments still has a three-type id.
    EXPECT_EQ(none.typeId, (detail::type_id<std::uint64_t, std::uint32_t, KaString>()));
    EXPECT_EQ((rpcRequestSpec<KaString, bool>("x").typeId),
              (detail::type_id<std::uint64_t, std::uint32_t, KaString, KaString, bool>()));
}

class RpcDiscoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        domain_ = new IpcTestDomain;
        // Both names are tracked for each object, although kPartial never creates closeTun.
        for (const char* object : {kAgent, kPartial, kWrongType}) {
            trackObject(*domain_, object, rpcRequestQueueName("createTun"));
            trackObject(*domain_, object, rpcRequestQueueName("closeTun"));
        }
        trackObject(*domain_, kClient, rpcResponseQueueName("createTun", 4242));
        trackObject(*domain_, kClient, rpcResponseQueueName("closeTun", 4242));
        trackObject(*domain_, kPlain, "state");
        server_ = new ChildProcess({"exposeProcedures", domain_->name(), {}, false});
        // This needs the child's pid, so it can only follow the start.
        domain_->trackDispatchTable(server_->pid());
        ASSERT_EQ(server_->nextLine(), "exposed");
    }
    static void TearDownTestSuite() {
        // The child serves until it reads this line, so it has to come before the wait. The domain
        // goes last, once the child has ended.
        server_->writeLine("exit");
        EXPECT_EQ(server_->wait(), 0);
        delete server_;
        delete domain_;
    }

    static KaList<KaString> discover(const KaList<RpcRequestSpec>& specs, bool matchType) {
        return discoverRpcTargets(domain_->name(), specs, matchType);
    }
    static KaString target(const char* object) { return domain_->name() + "/" + object; }

    static IpcTestDomain* domain_;
    static ChildProcess* server_;
};

IpcTestDomain* RpcDiscoveryTest::domain_ = nullptr;
ChildProcess* RpcDiscoveryTest::server_ = nullptr;

TEST_F(RpcDiscoveryTest, ObjectsExposingEveryProcedureAreListedOnceAndSorted) {
    const KaList<RpcRequestSpec> both = {rpcRequestSpec<KaString>("createTun"), rpcRequestSpec<>("closeTun")};
    const KaList<RpcRequestSpec> createOnly = {rpcRequestSpec<KaString>("createTun")};
    // closeTun is exposed but reboot is not: one missing procedure is enough to leave an object
    // out.
    const KaList<RpcRequestSpec> unknown = {rpcRequestSpec<>("closeTun"), rpcRequestSpec<>("reboot")};
    // A later spec of the same name replaces the earlier type id.
    const KaList<RpcRequestSpec> replaced = {rpcRequestSpec<KaString>("createTun"),
                                             rpcRequestSpec<KaString, KaString>("createTun")};
    const struct {
        const char* what;
        KaList<RpcRequestSpec> specs;
        bool matchType;
        std::vector<const char*> expected;
    } cases[] = {
        {"both procedures, types matched", both, true, {kAgent}},
        {"both procedures, any types", both, false, {kAgent, kWrongType}},
        {"one procedure, types matched", createOnly, true, {kAgent, kPartial}},
        {"one procedure, any types", createOnly, false, {kAgent, kPartial, kWrongType}},
        {"no specs: every object with a request queue", {}, true, {kAgent, kPartial, kWrongType}},
        {"a procedure nobody exposes", unknown, false, {}},
        {"the later of two specs of one name", replaced, true, {kWrongType}},
    };
    for (const auto& c : cases) {
        KaList<KaString> expected;
        for (const char* object : c.expected)
            expected.append(target(object));
        // Compares whole lists, so a duplicate or a wrong order fails too. The expected names are
        // therefore written in sorted order: agent, partial, wrongType.
        EXPECT_EQ(discover(c.specs, c.matchType), expected) << c.what;
    }
}

TEST_F(RpcDiscoveryTest, ResponseQueuesAndOtherRowsNeverCount) {
    // The tail of the response queue name "__rpc_ret__|100|createTun|4242", which must not pass
    // for a method name. The type id 0 plays no part, as types are not matched here.
    const KaList<RpcRequestSpec> byResponseName = {{"createTun|4242", 0}};
    EXPECT_TRUE(discover(byResponseName, false).empty());
    const KaList<KaString> all = discover({}, false);
    for (const char* object : {kClient, kPlain})
        EXPECT_EQ(std::count(all.begin(), all.end(), target(object)), 0) << object;
    EXPECT_TRUE(discoverRpcTargets("", {}, false).empty());
}

} // namespace
