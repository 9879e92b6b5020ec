/*
 * Exercises an object that serves remote procedures through shared-memory queues, from the names
 * it registers to the answers it writes. Calls are made either by a client that callOnFiber runs
 * on the loop, or as raw requests pushed straight into the queue, which lets a test choose the
 * caller's pid and the call id. Caller and server share one process, so the test must pump its
 * loop for requests to be served. Several checks that nothing happened therefore follow a pump of
 * fixed length.
 */
#include "remote/KaRemoteObject.h"
#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/RegistryTable.h"
#include "ipc/RobustMutex.h"
#include "ipc/SubscribersRegistryTable.h"
#include "remote/RpcAnswerStamp.h"
#include "remote/RpcMethodClient.h"
#include "remote/RpcRequestDigest.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaReapedPid.h"
#include "support/KaTestAccount.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_remote.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Client0 = RpcMethodClient<bool>;
using Client1 = RpcMethodClient<bool, KaString>;

// Must stay equal to the namespace "ns" and name "obj" that the tests construct their objects
// with, joined by a slash.
constexpr const char* kPath = "ns/obj";

// Recomputes the subscription's key from the same five values and scans for it, so a difference in
// any one of them reads as absent. A table that cannot be opened also gives false.
bool subscriberRowExists(const KaString& domain, const KaString& object, const KaString& name, std::uint32_t pid,
                         const KaString& subscriberObject) {
    const auto mapping = detail::SubscribersRegistryTable::openOrCreate_(domain);
    if (!mapping)
        return false;
    const auto key = detail::SubscribersRegistryTable::subscriptionHash_(domain, object, name, pid, subscriberObject);
    const auto& table = *mapping->layout();
    // The count is read from shared memory; the second bound keeps the index inside the array
    // whatever it says.
    for (std::uint32_t i = 0; i < table.header.count && i < detail::SubscribersTableLayout::kRows; ++i) {
        if (table.rows[i].key == key)
            return true;
    }
    return false;
}

class KaRemoteObjectTest : public ::testing::Test {
protected:
    void SetUp() override { trackTestRemote(domain_, kPath); }

    // Runs the call as a posted event while this thread pumps the loop that serves it. The result
    // stays -1 until the call returns, then becomes 0 or 1. If the pump gives up first, the
    // expectation fails and false is returned.
    bool callOnFiber(KaCoreApplication& loop, const std::function<bool()>& call) {
        std::atomic<int> result{-1};
        loop.postEvent([&] { result = call() ? 1 : 0; });
        EXPECT_TRUE(pumpUntil(loop, [&] { return result >= 0; }));
        return result == 1;
    }

    // Declared before target_, which is built from its name.
    IpcTestDomain domain_;
    Registry target_{domain_.name(), kPath};
};

// Backslashes become slashes and slashes at either end go, but doubled ones inside stay: "/a\b\c/"
// gives "a/b/c/gui" while "a//b" keeps both. A namespace with nothing left, such as "/\/", adds no
// leading slash, so the path is just "gui".
TEST(KaRemoteObjectPath, NameSpaceEndsAndBackslashesAreCleaned) {
    const struct {
        const char* nameSpace;
        const char* path;
    } cases[] = {{"", "gui"},          {"/\\/", "gui"},          {"/a\\b\\c/", "a/b/c/gui"},
                 {"a//b", "a//b/gui"}, {"hollin", "hollin/gui"}, {"\\x\\", "x/gui"}};
    for (const auto& c : cases)
        EXPECT_EQ(KaRemoteObject::objectPathFor(c.nameSpace, "gui"), c.path) << c.nameSpace;
}

// Pins the final name as a literal, because processes meet only if they derive the same one. A
// change to the path rule, the queue name or the hashing shows up here.
TEST(KaRemoteObjectNames, SystemProcedureQueueOfTheConsoleObject) {
    EXPECT_EQ(detail::make_shm_name("hollin", KaRemoteObject::objectPathFor("hollin", "gui"),
                                    rpcRequestQueueName("system/saveAsFactory")),
              "/ka_sig_90b7c3559233c884");
}

TEST_F(KaRemoteObjectTest, ClassNamesObjectNameAndSenderIds) {
    KaRemoteObject plain(domain_.name(), "ns", "obj");
    EXPECT_EQ(plain.className(), "KaRemoteObject");
    EXPECT_EQ(plain.classHierarchy(), (KaList<KaString>{"KaRemoteObject", "KaObject"}));
    EXPECT_EQ(plain.getObjectName(), "obj");
    EXPECT_EQ(plain.objectPath(), kPath);
    EXPECT_EQ(plain.sysName(), domain_.name());
    KaTestRemote derived(domain_.name(), "ns", "obj");
    EXPECT_EQ(derived.classHierarchy(),
              (KaList<KaString>{KaTestRemote::staticClassName(), "KaRemoteObject", "KaObject"}));
    // Both objects have the same domain and path, so the sender id must tell apart instances, not
    // paths.
    EXPECT_NE(plain.configSenderId(), derived.configSenderId());
}

TEST_F(KaRemoteObjectTest, ExposuresAreNumberedListedAndSubscribedUnderTheObjectPath) {
    KaRemoteObject object(domain_.name(), "ns", "obj");
    EXPECT_EQ(object.ipcSubscriptionIds(), (KaList<std::uint64_t>{1, 2}));
    std::set<KaString> rows;
    for (const auto& row : detail::RegistryTable::snapshot(domain_.name())) {
        auto fields = row.toObject();
        if (fields["object"].toString() == kPath)
            rows.insert(fields["signal"].toString());
    }
    // The class itself exposes two procedures, matching ids 1 and 2 above; the configuration row
    // comes on top of them. The 100 inside the names is the queue capacity.
    EXPECT_EQ(rows, (std::set<KaString>{"__config__|obj", "__rpc__|100|system/resetFactory",
                                        "__rpc__|100|system/saveAsFactory"}));
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        EXPECT_TRUE(subscriberRowExists(domain_.name(), kPath, rpcRequestQueueName(method), selfPid(), kPath))
            << method;
}

TEST_F(KaRemoteObjectTest, ProceduresAreServedAndAnswered) {
    KaCoreApplication loop;
    KaTestRemote object(domain_.name(), "ns", "obj");
    Client0 save(domain_.name(), kPath, "system/saveAsFactory", "t");
    Client0 no(domain_.name(), kPath, "test/no", "t");
    Client1 echo(domain_.name(), kPath, "test/echo", "t");
    EXPECT_TRUE(callOnFiber(loop, [&] { return save.call(10000); }));
    EXPECT_TRUE(callOnFiber(loop, [&] { return save.call(10000); }));
    // Each answer names the process that gave it.
    EXPECT_EQ(save.lastOutcome().answerer, std::optional<RpcAnswerStamp>(RpcAnswerStamp::ofThisProcess()));
    // False here is the procedure's own answer. The empty error tells it from a call that failed,
    // which also returns false but leaves a text such as "rpc: timeout".
    EXPECT_FALSE(callOnFiber(loop, [&] { return no.call(10000); }));
    EXPECT_EQ(no.lastError(), "");
    EXPECT_TRUE(callOnFiber(loop, [&] { return echo.call("yes", 10000); }));
    EXPECT_FALSE(callOnFiber(loop, [&] { return echo.call("no", 10000); }));
    EXPECT_EQ(echo.lastError(), "");
    // One cached response queue per procedure and caller.
    EXPECT_EQ(object.rpcResponseQueueNames().size(), 3u);
}

TEST_F(KaRemoteObjectTest, ThrowingHandlerLeavesItsCallerWithoutAnswerAndIsLogged) {
    KaCoreApplication loop;
    KaTestRemote object(domain_.name(), "ns", "obj");
    Client0 flaky(domain_.name(), kPath, "test/flaky", "t");
    KaAnyLogCapture log;
    // No answer will come, so the whole 300 ms are waited out; the later call gets 10000 because
    // it should succeed.
    EXPECT_FALSE(callOnFiber(loop, [&] { return flaky.call(300); }));
    EXPECT_EQ(flaky.lastError(), "rpc: timeout");
    EXPECT_EQ(log.messages("ka.core.remote.karemoteobject"),
              (std::vector<std::string>{"Unhandled exception in fiber callback: flaky failure"}));
    // The same client and server go on working: the exception cost one answer, not the
    // subscription.
    EXPECT_TRUE(callOnFiber(loop, [&] { return flaky.call(10000); }));
}

// Requests of callers that are gone (unstamped, as a raw peer writes them) are dropped
// unserved and get no queue; the living caller's request after them is served.
TEST_F(KaRemoteObjectTest, CallerThatIsGoneIsNotServedAndGetsNoQueue) {
    KaCoreApplication loop;
    KaTestRemote object(domain_.name(), "ns", "obj");
    RpcRequest0 requests(target_, rpcRequestQueueName("test/no"));
    // The living caller's own response queue, made beforehand because the server will not make it.
    RpcResponse own(target_, rpcResponseQueueName("test/no", selfPid()));
    const std::uint32_t dead = kalyx::test::kaReapedChildPid();
    // Pids that name no single living process. Read as signed, the third is negative and the last
    // is -1, values which kill() takes for a group or for every process, so they need refusing
    // before such a probe.
    const std::uint32_t callers[] = {0, dead, static_cast<std::uint32_t>(INT_MAX) + 1, 0xffffffffu};
    for (const std::uint32_t pid : callers) {
        trackRpc(domain_, kPath, "test/no", {pid});
        ASSERT_TRUE(requests.push(1, pid, "raw"));
    }
    // Pushed last, so once it is served the four before it have been passed over; the extra pump
    // then gives a late serving of them time to show in the count.
    ASSERT_TRUE(requests.push(2, selfPid(), "raw"));
    ASSERT_TRUE(pumpUntil(loop, [&] { return object.served == 1; }));
    pumpFor(loop, 50ms);
    EXPECT_EQ(object.served, 1);
    EXPECT_EQ(object.rpcResponseQueueNames().size(), 1u);
    for (const std::uint32_t pid : callers)
        EXPECT_FALSE(shmExists(rpcResponseShm(domain_.name(), kPath, "test/no", pid))) << pid;
}

// The response queue is the caller's to make: a server makes none, not even for a living
// caller (root's would be open to every account), and answers, with the stamp of the
// process that answered, only into a queue of the caller's account or root's. One that
// another account put under the caller's name gets nothing, and the log says so once.
TEST_F(KaRemoteObjectTest, AnswersGoOnlyIntoAQueueTheCallersAccountMadeAndSayWhoAnswered) {
    KaCoreApplication loop;
    KaTestRemote object(domain_.name(), "ns", "obj");
    RpcRequest0 requests(target_, rpcRequestQueueName("test/no"));
    const KaString queue = rpcResponseShm(domain_.name(), kPath, "test/no", selfPid());
    KaAnyLogCapture log;
    ASSERT_TRUE(requests.push(7, selfPid(), "raw"));
    ASSERT_TRUE(pumpUntil(loop, [&] { return object.served == 1; }));
    pumpFor(loop, 50ms);
    EXPECT_FALSE(shmExists(queue)) << "the server made the caller's queue";

    // Made by the caller (this process): the answer goes there and names its server.
    {
        RpcResponse own(target_, rpcResponseQueueName("test/no", selfPid()));
        ASSERT_TRUE(requests.push(8, selfPid(), "raw"));
        ASSERT_TRUE(pumpUntil(loop, [&] { return object.served == 2; }));
        // The served count does not prove that the answer is written yet, so this waits on the
        // queue itself: the number at byte 104 is 0 before the first answer and 1 after it.
        ASSERT_TRUE(pumpUntil(loop, [&] { return readAt<std::uint64_t>(shmBytes(queue), 104) == 1u; }));
        const auto bytes = shmBytes(queue);
        // The first answer has sequence 1 and lies in slot 1, after a 128-byte header and one
        // 4112-byte slot, at byte 4240. Within the slot the size is at 8 and the payload at 12.
        const std::size_t slot = 128 + 1 * 4112;
        EXPECT_EQ(readAt<std::uint64_t>(bytes, slot + 12), 8u);
        // call id 8, ok, an empty error (4 + 0) and the value: 14 bytes, then the stamp and
        // the digest of the request answered (no arguments, and no caller's stamp here).
        const std::uint32_t size = readAt<std::uint32_t>(bytes, slot + 8);
        ASSERT_EQ(size, 14u + RpcAnswerStamp::kSize + RpcRequestDigest::kSize);
        const unsigned char* payload = bytes.data() + slot + 12;
        const std::optional<RpcAnswerStamp> stamp = RpcAnswerStamp::decode({payload + 14, RpcAnswerStamp::kSize});
        ASSERT_TRUE(stamp);
        EXPECT_EQ(*stamp, RpcAnswerStamp::ofThisProcess());
        EXPECT_EQ(RpcRequestDigest::decode({payload + 14 + RpcAnswerStamp::kSize, RpcRequestDigest::kSize}),
                  RpcRequestDigest::of(nullptr, 0));
    }
    // The rest needs the right to change accounts; without it the test ends here, with the log
    // unchecked.
    if (!kalyx::test::canSwitchAccounts())
        return;
    // Emptied by its owner (kept to it, 0600): a caller's queue is its own to make whole, so
    // the root server answering meets damage and leaves the object, its size and its mode
    // as they were; above all it does not open it to others.
    {
        RpcResponse own(target_, rpcResponseQueueName("test/no", selfPid()));
        ASSERT_EQ(chmod(shmPath(queue).c_str(), 0600), 0);
        // At size 0, any attempt by the server to lay the queue out again would show as a changed
        // size.
        ASSERT_EQ(truncate(shmPath(queue).c_str(), 0), 0);
        for (const std::uint64_t id : {11u, 12u})
            ASSERT_TRUE(requests.push(id, selfPid(), "raw"));
        ASSERT_TRUE(pumpUntil(loop, [&] { return object.served == 4; }));
        pumpFor(loop, 50ms);
        ASSERT_TRUE(shmStat(queue));
        EXPECT_EQ(shmStat(queue)->st_mode & 0777, 0600u) << "the server opened the caller's queue to others";
        EXPECT_EQ(shmStat(queue)->st_size, 0) << "the server made the caller's queue";
    }
    // Given to another account (as if it had put its own object under the name).
    shmUnlink(queue);
    {
        RpcResponse foreign(target_, rpcResponseQueueName("test/no", selfPid()));
        ASSERT_EQ(chown(shmPath(queue).c_str(), kalyx::test::kOtherAccount.uid, kalyx::test::kOtherAccount.gid), 0);
        // Two requests, so that a refusal logged per request would be counted twice below.
        for (const std::uint64_t id : {9u, 10u})
            ASSERT_TRUE(requests.push(id, selfPid(), "raw"));
        ASSERT_TRUE(pumpUntil(loop, [&] { return object.served == 6; }));
        pumpFor(loop, 50ms);
        EXPECT_EQ(readAt<std::uint64_t>(shmBytes(queue), 104), 0u) << "an answer went into another account's queue";
    }
    const std::vector<std::string> said = log.messages("ka.core.remote.karemoteobject");
    const auto refusals = std::count_if(said.begin(), said.end(), [](const std::string& line) {
        return line.find("belongs to neither root nor the account of its caller") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1) << "said once";
}

TEST_F(KaRemoteObjectTest, DamagedRequestsAreDroppedAndTheNextIsServed) {
    KaCoreApplication loop;
    KaTestRemote object(domain_.name(), "ns", "obj");
    Client1 echo(domain_.name(), kPath, "test/echo", "t");
    // The types are call id, caller's pid, tag and argument. They must match what the server
    // exposes, since a queue opened with other types is refused.
    const auto mapping =
        ShmQueueMapping<100>::openOrCreate(rpcRequestShm(domain_.name(), kPath, "test/echo"),
                                           detail::type_id<std::uint64_t, std::uint32_t, KaString, KaString>());
    // Truncated inside the pid, a tag length past the payload, an argument cut short.
    const std::vector<std::vector<unsigned char>> damaged = {
        {1, 0, 0, 0, 0, 0, 0, 0, 1, 2},
        {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0, 0, 't'},
        {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 't', 9, 0, 0, 0, 'y'},
    };
    auto& queue = *mapping->layout();
    {
        detail::RobustMutex::Guard guard(&queue.header.mutex);
        ASSERT_TRUE(guard.locked());
        // Frames are written as a publisher would, under the queue's mutex and with the sequence
        // advanced last. On this fresh queue they take sequences 1 to 3, so the server must get
        // past them to reach the client's request at 4. The second claims a tag of 65535 bytes
        // with one present, the third an argument of 9 with one present.
        for (const auto& bytes : damaged) {
            const std::uint64_t sequence = queue.writeSequence + 1;
            auto& slot = queue.slots[sequence % 100];
            slot.sequence = sequence;
            slot.size = static_cast<std::uint32_t>(bytes.size());
            std::memcpy(slot.payload, bytes.data(), bytes.size());
            queue.writeSequence = sequence;
        }
    }
    EXPECT_TRUE(callOnFiber(loop, [&] { return echo.call("yes", 10000); }));
    EXPECT_TRUE(object.rpcResponseQueueNames().size() == 1);
}

TEST_F(KaRemoteObjectTest, RequestsAfterTheDestructorBeganAreNotAnswered) {
    KaCoreApplication loop;
    kalyx::test::WorkerThread worker("remote-worker");
    ASSERT_TRUE(worker.started());
    // The main loop drains; the object lives on the worker.
    PollerTask bind([] {});
    auto* object = worker.run([&] { return new KaTestRemote(domain_.name(), "ns", "obj"); });
    // The first passes of the exposures, posted to the worker, are through after this.
    worker.run([] { return 0; });
    // Hold the worker so that the request is posted there and waits.
    std::atomic<bool> release{false};
    // The task refers to the local flag, so it must finish before the test returns; the empty run
    // at the end waits for that.
    worker.get()->postTask([&release] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    RpcRequest0 requests(target_, rpcRequestQueueName("test/no"));
    ASSERT_TRUE(requests.push(1, selfPid(), "raw"));
    pumpFor(loop, 100ms);
    // Deleted while the worker is still held, so that the request waiting there can run only after
    // the destructor. Releasing first would let it be served normally.
    delete object;
    release = true;
    ASSERT_TRUE(requests.push(2, selfPid(), "raw"));
    pumpFor(loop, 200ms);
    worker.run([] { return 0; });
    EXPECT_FALSE(shmExists(rpcResponseShm(domain_.name(), kPath, "test/no", selfPid())));
}

TEST_F(KaRemoteObjectTest, ConstructorFailingAfterItsFirstExposureLeavesNothingSubscribed) {
    // Has one argument where the object exposes none, so the queue already exists with other types
    // and the constructor throws at this procedure.
    RpcRequest1 wrong(target_, rpcRequestQueueName("system/resetFactory"));
    // Taken after the conflicting queue is made, so the comparison covers the constructor alone.
    const std::size_t tasksBefore = detail::LoopPoller::instance().taskCount();
    try {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below cannot swallow it.
        FAIL() << "constructed";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), shmMismatch(rpcRequestShm(domain_.name(), kPath, "system/resetFactory"),
                                            "SHM type mismatch (subscriber/publisher types differ)"));
    }
    EXPECT_EQ(detail::LoopPoller::instance().taskCount(), tasksBefore);
    EXPECT_FALSE(
        subscriberRowExists(domain_.name(), kPath, rpcRequestQueueName("system/saveAsFactory"), selfPid(), kPath));
}

TEST_F(KaRemoteObjectTest, CapacityOutsideTheSixGivesHundredSlotsUnderItsOwnName) {
    RpcCapacityScope scope(30);
    // Queue names carry the capacity in force, so these are tracked once the scope has set it to
    // 30.
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        trackRpc(domain_, kPath, method, {selfPid()});
    KaRemoteObject object(domain_.name(), "ns", "obj");
    const auto info = shmStat(rpcRequestShm(domain_.name(), kPath, "system/saveAsFactory"));
    ASSERT_TRUE(info.has_value());
    // At 4112 bytes a slot, a hundred slots take 411200 of these bytes; thirty would take only
    // 123360.
    EXPECT_EQ(info->st_size, 411392);
    EXPECT_EQ(rpcRequestQueueName("system/saveAsFactory"), "__rpc__|30|system/saveAsFactory");
}

} // namespace
