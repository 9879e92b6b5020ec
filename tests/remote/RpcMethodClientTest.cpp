#include "remote/RpcMethodClient.h"
#include "core/runtime/KaCoreApplication.h"
#include "ipc/ProcessStartTime.h"
#include "ipc/RegistryTable.h"
#include "ipc/RegistryUtil.h"
#include "ipc/RobustMutex.h"
#include "ipc/RpcResponseQueues.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmNamePrefix.h"
#include "remote/RpcAnswerStamp.h"
#include "remote/RpcCallerStamp.h"
#include "remote/RpcResponseRoute.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaLoopTestSupport.h"
#include "support/KaTestAccount.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/rpc_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace rpc_method_client_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Client0 = RpcMethodClient<bool>;
using Client1 = RpcMethodClient<bool, KaString>;
using kalyx::test::kOtherAccount;

constexpr const char* kObject = "ns/obj";
constexpr std::size_t kSlots = 128;
constexpr std::size_t kSlotSize = 4112;
constexpr const char* kFull = "rpc: request queue full (or payload too large)";
constexpr const char* kTimeout = "rpc: timeout";

std::int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// (sequence, size, payload) of the slot of a sequence, as stored.
struct Slot {
    std::uint64_t sequence;
    std::uint32_t size;
    std::vector<unsigned char> payload;
};
Slot slotOf(const KaString& shmName, std::uint64_t sequence, std::size_t slots = 100) {
    const auto bytes = shmBytes(shmName);
    const std::size_t at = kSlots + (sequence % slots) * kSlotSize;
    Slot slot{readAt<std::uint64_t>(bytes, at), readAt<std::uint32_t>(bytes, at + 8), {}};
    if (slot.size <= 4096 && at + 12 + slot.size <= bytes.size())
        slot.payload.assign(bytes.begin() + at + 12, bytes.begin() + at + 12 + slot.size);
    return slot;
}

// True when the slot of a sequence holds no request: withdrawn (sequence 0, size 0) and
// without a byte of its payload left.
bool slotWithdrawn(const KaString& shmName, std::uint64_t sequence) {
    const auto bytes = shmBytes(shmName);
    const std::size_t at = kSlots + (sequence % 100) * kSlotSize;
    if (readAt<std::uint64_t>(bytes, at) != 0 || readAt<std::uint32_t>(bytes, at + 8) != 0)
        return false;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at + 12),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 12 + 4096),
                       [](unsigned char b) { return b == 0; });
}

// Runs a call on another thread, captures its request as it waits in the slot of the
// sequence, answers it as a server would and returns the captured slot.
template <typename Call>
Slot requestOfAnsweredCall(const Registry& target, const KaString& method, std::uint64_t sequence, Call call) {
    const KaString shmName = rpcRequestShm(target.domain(), target.object(), method);
    std::atomic<int> result{-1};
    std::thread caller([&] { result = call(15000) ? 1 : 0; });
    Slot slot{};
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        slot = slotOf(shmName, sequence);
        if (slot.sequence == sequence)
            break;
        std::this_thread::sleep_for(1ms);
    }
    if (slot.sequence == sequence && slot.payload.size() >= 12)
        RpcResponse(target, rpcResponseQueueName(method, readAt<std::uint32_t>(slot.payload, 8)))
            .push(readAt<std::uint64_t>(slot.payload, 0), true, "", true);
    caller.join();
    EXPECT_EQ(result, 1);
    return slot;
}

// Makes the request queue of a procedure of the current capacity, as its server does: a
// client never makes it. The object stays when the queue handle goes.
template <typename... Args>
void makeServedQueue(const Registry& target, const KaString& method) {
    withRpcQueueSlots([&](auto slots) {
        RingQueue<decltype(slots)::value, std::uint64_t, std::uint32_t, KaString, Args...>(target,
                                                                                           rpcRequestQueueName(method));
    });
}

// Child: a client of the domain's "clearLog" made while nothing serves it; says the last
// error of a call then, and of one more call when told to.
KA_IPC_CHILD_ROLE(callBeforeAndAfterTheQueue) {
    Client0 client(KaString(argument), kObject, "clearLog", "probe");
    client.call(1);
    childSay(std::string(client.lastError()));
    std::string line;
    if (!childHear(line))
        return 1;
    client.call(1);
    childSay(std::string(client.lastError()));
    return 0;
}

class RpcMethodClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* method : {"clearLog", "probe2", "setText", "odd|name", "bad\xff\xfe"})
            trackRpc(domain_, kObject, method, {selfPid()});
        // Served procedures; the odd names are served by nobody.
        makeServedQueue<>(target_, "clearLog");
        makeServedQueue<>(target_, "probe2");
        makeServedQueue<KaString>(target_, "setText");
    }
    KaString requestShm(const KaString& method) { return rpcRequestShm(domain_.name(), kObject, method); }
    KaString responseShm(const KaString& method) { return rpcResponseShm(domain_.name(), kObject, method, selfPid()); }

    // Runs work as posted work (on a pool fiber) of the loop and turns the loop until it ends.
    void onFiber(KaCoreApplication& loop, std::function<void()> work, std::chrono::milliseconds limit = 15s) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        loop.postEvent([work = std::move(work), done] {
            work();
            done->store(true);
        });
        ASSERT_TRUE(pumpUntil(
            loop, [&] { return done->load(); }, limit));
    }

    IpcTestDomain domain_;
    Registry target_{domain_.name(), kObject};
};

TEST_F(RpcMethodClientTest, QueueNamesSizesAndRegistryRows) {
    EXPECT_EQ(rpcRequestQueueName("clearLog"), "__rpc__|100|clearLog");
    EXPECT_EQ(rpcResponseQueueName("clearLog", 4711), "__rpc_ret__|100|clearLog|4711");
    {
        Client0 client(domain_.name(), kObject, "clearLog", "probe");
        EXPECT_EQ(shmStat(requestShm("clearLog"))->st_size, 411392);
        EXPECT_EQ(shmStat(responseShm("clearLog"))->st_size, 411392);
    }
    const struct {
        int setting;
        off_t size;
    } capacities[] = {{10, 41312}, {500, 2056192}, {30, 411392}};
    for (const auto& capacity : capacities) {
        RpcCapacityScope scope(capacity.setting);
        trackRpc(domain_, kObject, "clearLog", {selfPid()});
        makeServedQueue<>(target_, "clearLog");
        Client0 client(domain_.name(), kObject, "clearLog", "probe");
        EXPECT_EQ(shmStat(requestShm("clearLog"))->st_size, capacity.size) << capacity.setting;
        EXPECT_EQ(shmStat(responseShm("clearLog"))->st_size, capacity.size) << capacity.setting;
    }
    bool sawRequest30 = false, sawResponse = false;
    for (const auto& row : detail::RegistryTable::snapshot(domain_.name())) {
        const auto object = row.toObject();
        if (object["signal"].toString() == "__rpc__|30|clearLog") {
            sawRequest30 = true;
            EXPECT_EQ(
                object["typeName"].toString(),
                "KaString ka::ipc::detail::type_name() [with Args = {long unsigned int, unsigned int, KaString}]");
        }
        if (object["signal"].toString() == rpcResponseQueueName("clearLog", selfPid())) {
            sawResponse = true;
            EXPECT_EQ(object["typeName"].toString(),
                      "KaString ka::ipc::detail::type_name() [with Args = {long unsigned int, bool, KaString, bool}]");
            EXPECT_EQ(object["object"].toString(), kObject);
        }
    }
    EXPECT_TRUE(sawRequest30);
    EXPECT_TRUE(sawResponse);
}

TEST_F(RpcMethodClientTest, RequestAndResponseBytesAndIdsAlsoAfterARefusedPush) {
    RawRpcPeer peer(target_, "clearLog");
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(peer.requests().push(999, 1, "filler"));
    EXPECT_FALSE(client.call(1000));
    EXPECT_EQ(client.lastError(), kFull);
    EXPECT_EQ(client.route()->waitingCount(), 0u);
    ASSERT_TRUE(peer.requests().discardWaiting());
    const std::uint64_t before = detail::nowMs();
    const Slot request = requestOfAnsweredCall(target_, "clearLog", 101, [&](int limit) { return client.call(limit); });
    EXPECT_EQ(request.sequence, 101u);
    // The fields, then the caller's stamp: marker, start time, deadline (15 s from the call).
    ASSERT_EQ(request.size, 41u);
    EXPECT_EQ(readAt<std::uint64_t>(request.payload, 0), 2u);
    EXPECT_EQ(readAt<std::uint32_t>(request.payload, 8), selfPid());
    EXPECT_EQ(readAt<std::uint32_t>(request.payload, 12), 5u);
    EXPECT_EQ(std::string(request.payload.begin() + 16, request.payload.begin() + 21), "probe");
    EXPECT_EQ(readAt<std::uint32_t>(request.payload, 21), RpcCallerStamp::kMarker);
    EXPECT_EQ(readAt<std::uint64_t>(request.payload, 25), detail::ProcessStartTime::ofThisProcess());
    const auto deadline = readAt<std::uint64_t>(request.payload, 33);
    EXPECT_GE(deadline, before + 15000);
    EXPECT_LE(deadline, detail::nowMs() + 15000);

    ASSERT_TRUE(peer.respond(selfPid(), 77, true, "", true));
    const Slot response = slotOf(responseShm("clearLog"), 2);
    ASSERT_EQ(response.size, 14u);
    EXPECT_EQ(readAt<std::uint64_t>(response.payload, 0), 77u);
    EXPECT_EQ(response.payload[8], 1);
    EXPECT_EQ(readAt<std::uint32_t>(response.payload, 9), 0u);
    EXPECT_EQ(response.payload[13], 1);

    // A fresh client of another procedure starts at 1.
    Client0 fresh(domain_.name(), kObject, "probe2", "probe");
    const Slot first = requestOfAnsweredCall(target_, "probe2", 1, [&](int limit) { return fresh.call(limit); });
    ASSERT_EQ(first.size, 41u);
    EXPECT_EQ(readAt<std::uint64_t>(first.payload, 0), 1u);
}

TEST_F(RpcMethodClientTest, RequestOf4096BytesIsQueuedAndOneMoreFailsAtOnce) {
    Client1 client(domain_.name(), kObject, "setText", "t");
    // 8 id + 4 pid + 4 + 1 tag + 4 + text; a request that fits only without the caller's
    // stamp goes without it.
    const KaString longest(4075, 'x');
    // What a caller is told beforehand is what the queue then takes.
    EXPECT_EQ(Client1::requestBytes("t", longest), std::optional<std::size_t>(4096u));
    EXPECT_EQ(Client1::requestBytes("t", KaString(4076, 'x')), std::nullopt);
    EXPECT_EQ(Client1::requestBytes("t", KaString()), std::optional<std::size_t>(21u));
    EXPECT_EQ(requestOfAnsweredCall(target_, "setText", 1, [&](int limit) { return client.call(longest, limit); }).size,
              4096u);

    const auto start = Clock::now();
    EXPECT_FALSE(client.call(KaString(4076, 'x'), 5000));
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(client.lastError(), kFull);
    EXPECT_EQ(client.route()->waitingCount(), 0u);
    EXPECT_EQ(readAt<std::uint64_t>(shmBytes(requestShm("setText")), 104), 1u);
}

// A client that requires the caller's stamp sends the longest request that fits with it,
// stamped, and refuses one byte more unsent instead of sending it judged by pid alone.
TEST_F(RpcMethodClientTest, RequestThatFitsOnlyWithoutTheStampIsRefusedWhenTheStampIsRequired) {
    Client1 client(domain_.name(), kObject, "setText", "t");
    client.requireCallerStamp();
    const KaString longest(4055, 'x');
    EXPECT_EQ(client.requestSize(longest), 4076u);
    EXPECT_TRUE(client.fitsWithStamp(longest));
    EXPECT_FALSE(client.fitsWithStamp(KaString(4056, 'x')));
    const Slot stamped =
        requestOfAnsweredCall(target_, "setText", 1, [&](int limit) { return client.call(longest, limit); });
    ASSERT_EQ(stamped.size, 4096u);
    EXPECT_EQ(readAt<std::uint32_t>(stamped.payload, 4076), RpcCallerStamp::kMarker);

    const auto start = Clock::now();
    EXPECT_FALSE(client.call(KaString(4056, 'x'), 5000));
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(client.lastError(), RpcClientCore::kStampTooLargeText);
    EXPECT_EQ(client.route()->waitingCount(), 0u);
    EXPECT_EQ(readAt<std::uint64_t>(shmBytes(requestShm("setText")), 104), 1u) << "nothing more was queued";
}

// A caller killed while its request waits leaves the request in the queue; whoever holds
// the request's ticket takes it back once the caller has ended, and never while it lives.
TEST_F(RpcMethodClientTest, RequestOfAKilledCallerIsTakenBackByItsTicket) {
    int ticketPipe[2];
    ASSERT_EQ(pipe(ticketPipe), 0);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        Client1 client(domain_.name(), kObject, "setText", "t");
        client.call("secret", 60000,
                    [&](const RpcRequestTicket& ticket) { (void)!write(ticketPipe[1], &ticket, sizeof(ticket)); });
        _exit(0);
    }
    close(ticketPipe[1]);
    trackRpc(domain_, kObject, "setText", {selfPid(), static_cast<std::uint32_t>(caller)});
    RpcRequestTicket ticket;
    ASSERT_EQ(read(ticketPipe[0], &ticket, sizeof(ticket)), static_cast<ssize_t>(sizeof(ticket)));
    close(ticketPipe[0]);
    EXPECT_EQ(ticket.callerPid, static_cast<std::uint32_t>(caller));
    EXPECT_EQ(ticket.stamp.startTicks, detail::ProcessStartTime::of(static_cast<std::uint32_t>(caller)));
    const auto deadline = Clock::now() + 10s;
    while (slotOf(requestShm("setText"), 1).sequence != 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(slotOf(requestShm("setText"), 1).sequence, 1u);
    EXPECT_FALSE(Client1::withdrawAbandoned(domain_.name(), kObject, "setText", ticket)) << "its caller still waits";

    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    RpcRequestTicket other = ticket;
    other.stamp.deadlineMs += 1;
    EXPECT_FALSE(Client1::withdrawAbandoned(domain_.name(), kObject, "setText", other)) << "another request";
    ASSERT_EQ(slotOf(requestShm("setText"), 1).sequence, 1u);
    EXPECT_TRUE(Client1::withdrawAbandoned(domain_.name(), kObject, "setText", ticket));
    EXPECT_TRUE(slotWithdrawn(requestShm("setText"), 1));
    EXPECT_FALSE(Client1::withdrawAbandoned(domain_.name(), kObject, "setText", ticket)) << "taken back once";
    // A queue nobody made is not made to take nothing back from it.
    EXPECT_FALSE(Client1::withdrawAbandoned(domain_.name(), kObject, "odd|name", ticket));
    EXPECT_LT(shmOpen(requestShm("odd|name"), O_RDONLY), 0);
}

// A caller that wants to know, before its limit, whether anyone took its request takes it
// back by its ticket while it waits, once, and stops waiting; a request a server took
// stays with it.
TEST_F(RpcMethodClientTest, WaitingRequestIsTakenBackByItsTicketOnceAndATakenOneIsNot) {
    Client0 client(domain_.name(), kObject, "clearLog", "t");
    std::optional<RpcRequestTicket> ticket;
    std::atomic<bool> noted{false};
    const auto started = Clock::now();
    std::thread caller([&] {
        client.call(60000, [&](const RpcRequestTicket& request) {
            ticket = request;
            noted = true;
        });
    });
    const auto deadline = Clock::now() + 10s;
    while (!(noted && slotOf(requestShm("clearLog"), 1).sequence == 1) && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(noted);
    EXPECT_TRUE(Client0::withdrawWaiting(domain_.name(), kObject, "clearLog", *ticket));
    EXPECT_TRUE(slotWithdrawn(requestShm("clearLog"), 1));
    EXPECT_FALSE(Client0::withdrawWaiting(domain_.name(), kObject, "clearLog", *ticket)) << "taken back once";
    // Nothing can answer it now: the call is given up without waiting for its limit.
    client.abandonCalls();
    caller.join();
    EXPECT_EQ(client.lastError(), kTimeout);
    EXPECT_LT(msSince(started), 30000);

    Client0 again(domain_.name(), kObject, "clearLog", "t");
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return std::nullopt; });
    std::optional<RpcRequestTicket> served;
    EXPECT_FALSE(again.call(300, [&](const RpcRequestTicket& request) { served = request; }));
    ASSERT_TRUE(served);
    EXPECT_EQ(peer.seen().size(), 1u);
    EXPECT_FALSE(Client0::withdrawWaiting(domain_.name(), kObject, "clearLog", *served)) << "the server has it";
}

// A client whose answers must come from its own account or root keeps its response queue
// to this account (0600, whatever the creation mode), makes anew one of its own that an
// earlier process left open to others, and says when the queue it maps is not so.
TEST_F(RpcMethodClientTest, OwnerOnlyAnswerQueueIsKeptToThisAccount) {
    const KaString queue = responseShm("clearLog");
    ino_t leftover = 0;
    {
        RpcResponse earlier(target_, rpcResponseQueueName("clearLog", selfPid()));
        ASSERT_EQ(chmod(shmPath(queue).c_str(), 0666), 0);
        leftover = shmStat(queue)->st_ino;
    }
    Client0 client(domain_.name(), kObject, "clearLog", "probe", RpcAnswerQueue::OwnerOnly);
    const auto made = shmStat(queue);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->st_mode & 0777, 0600u);
    EXPECT_EQ(made->st_uid, geteuid());
    EXPECT_NE(made->st_ino, leftover) << "the queue open to others was kept";
    EXPECT_TRUE(client.answerQueuePrivate());

    // Opened to the group (as only its owner or root could): no longer private.
    ASSERT_EQ(chmod(shmPath(queue).c_str(), 0620), 0);
    EXPECT_FALSE(client.answerQueuePrivate());
    ASSERT_EQ(chmod(shmPath(queue).c_str(), 0600), 0);
    EXPECT_TRUE(client.answerQueuePrivate());
    // Another object under the name is not the one the answers arrive in.
    shmUnlink(queue);
    RpcResponse replacement(target_, rpcResponseQueueName("clearLog", selfPid()));
    EXPECT_FALSE(client.answerQueuePrivate());

    // The creation mode's client: private only where that mode keeps others out.
    Client0 plain(domain_.name(), kObject, "probe2", "probe");
    EXPECT_EQ(plain.answerQueuePrivate(), (detail::ShmAccess::creationMode() & 0022) == 0);
}

// An answer tells which process gave it when it carries the answer stamp; a raw peer's
// answer without one tells nobody.
TEST_F(RpcMethodClientTest, OutcomeNamesTheProcessThatAnsweredWhenTheAnswerSaysSo) {
    RawRpcPeer peer(target_, "clearLog");
    Client0 client(domain_.name(), kObject, "clearLog", "probe", RpcAnswerQueue::OwnerOnly);
    RpcAnswerStamp stamp{4242, 99};
    peer.serve([&](const RawRpcPeer::Request& request) -> std::optional<RawRpcPeer::Answer> {
        if (request.id == 2) {
            RpcResponse answers(target_, rpcResponseQueueName("clearLog", request.pid));
            const auto tail = stamp.encode();
            answers.pushWithTail(tail.data(), tail.size(), request.id, true, KaString(), true);
            return std::nullopt;
        }
        return RawRpcPeer::Answer{true, "", true};
    });
    EXPECT_TRUE(client.call(10000));
    EXPECT_TRUE(client.lastOutcome().answered);
    EXPECT_FALSE(client.lastOutcome().answerer);
    EXPECT_TRUE(client.call(10000));
    ASSERT_TRUE(client.lastOutcome().answerer);
    EXPECT_EQ(*client.lastOutcome().answerer, stamp);
}

TEST_F(RpcMethodClientTest, FloodBeyondTheCapacityIsRefusedAndTimedOutCallsLeaveNothing) {
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    RawRpcPeer peer(target_, "clearLog");
    for (int i = 0; i < 99; ++i)
        ASSERT_TRUE(peer.requests().push(999, 1, "filler"));
    // The last free slot: the call times out and takes its request back.
    EXPECT_FALSE(client.call(1));
    EXPECT_EQ(client.lastError(), kTimeout);
    EXPECT_TRUE(slotWithdrawn(requestShm("clearLog"), 100));
    EXPECT_TRUE(client.lastOutcome().takenBack) << "no server will ever run it";
    // Withdrawn, it still counts until a consumer passes it: the queue is full.
    EXPECT_FALSE(client.call(1));
    EXPECT_EQ(client.lastError(), kFull);

    // A server that starts later runs the fillers, never the withdrawn call.
    KaCoreApplication loop;
    peer.serve([](const RawRpcPeer::Request&) { return std::nullopt; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return peer.seen().size() >= 99; }));
    for (const auto& request : peer.seen())
        EXPECT_EQ(request.id, 999u);
    EXPECT_EQ(peer.seen().size(), 99u);
}

// The owner word of a response queue is writable by every peer: stamping a dead pid
// into a live caller's queue must not get it purged.
TEST_F(RpcMethodClientTest, ForgedOwnerWordPurgesNoLiveCallersQueue) {
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const int fd = shmOpen(responseShm("clearLog"), O_RDWR);
    ASSERT_GE(fd, 0);
    const std::uint64_t forged = static_cast<std::uint32_t>(gone);
    ASSERT_EQ(pwrite(fd, &forged, sizeof(forged), 120), static_cast<ssize_t>(sizeof(forged)));
    close(fd);
    EXPECT_FALSE(detail::RpcResponseQueues::isDeadResponseQueue(responseShm("clearLog"), selfPid()));
    EXPECT_FALSE(detail::RpcResponseQueues::purgeIfDead(
        domain_.name(), kObject, rpcResponseQueueName("clearLog", static_cast<std::uint32_t>(gone)),
        responseShm("clearLog")))
        << "the name says another pid";
    detail::RpcResponseQueues::purgeDead(domain_.name());
    EXPECT_TRUE(shmExists(responseShm("clearLog")));
}

// A response queue unlinked, or replaced by another object, under a live caller: the
// next call opens the name anew and is answered.
TEST_F(RpcMethodClientTest, RemovedOrReplacedResponseQueueIsReopenedAndTheNextCallAnswers) {
    KaCoreApplication loop;
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return RawRpcPeer::Answer{}; });
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    ASSERT_TRUE(client.call(10000)) << client.lastError();
    ASSERT_EQ(shmUnlink(responseShm("clearLog")), 0);
    EXPECT_TRUE(client.call(10000)) << client.lastError();
    ASSERT_EQ(shmUnlink(responseShm("clearLog")), 0);
    { RpcResponse replacement(target_, rpcResponseQueueName("clearLog", selfPid())); }
    EXPECT_TRUE(client.call(10000)) << client.lastError();
    EXPECT_TRUE(client.call(10000)) << client.lastError();
}

TEST_F(RpcMethodClientTest, TimedOutCallTakenByAServerIsLeftToIt) {
    Client0 client(domain_.name(), kObject, "clearLog", "t");
    RawRpcPeer peer(target_, "clearLog");
    // The server takes the request and never answers.
    std::atomic<bool> taken{false};
    std::thread server([&] {
        KaCoreApplication loop;
        peer.serve([&](const RawRpcPeer::Request&) {
            taken = true;
            return std::nullopt;
        });
        pumpUntil(loop, [&] { return taken.load(); });
    });
    EXPECT_EQ(client.requestCounts().queued, 0u);
    EXPECT_FALSE(client.call(3000));
    EXPECT_EQ(client.lastError(), kTimeout);
    EXPECT_FALSE(client.lastOutcome().takenBack) << "the server has it and may still run it";
    server.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(peer.seen().size(), 1u);
    EXPECT_EQ(readAt<std::uint64_t>(shmBytes(requestShm("clearLog")), 112), 1u);
    // The client tells what its queue saw: one request queued, and taken.
    EXPECT_EQ(client.requestCounts().queued, 1u);
    EXPECT_EQ(client.requestCounts().taken, 1u);
}

TEST_F(RpcMethodClientTest, RawPeerAnswersDecideTheOutcome) {
    const struct {
        bool ok;
        const char* error;
        bool value;
        bool result;
        const char* lastError;
    } cases[] = {
        {true, "", true, true, ""},
        {true, "", false, false, ""},
        {false, "boom", true, false, "boom"},
        {false, "", false, false, ""},
    };
    RawRpcPeer peer(target_, "clearLog");
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    std::size_t next = 0;
    peer.serve([&](const RawRpcPeer::Request&) {
        const auto& c = cases[next];
        return RawRpcPeer::Answer{c.ok, c.error, c.value};
    });
    for (next = 0; next < std::size(cases); ++next) {
        EXPECT_EQ(client.call(10000), cases[next].result) << next;
        EXPECT_EQ(client.lastError(), cases[next].lastError) << next;
    }
}

// A late answer completes no later call; it is told to the client that gave its call up,
// once, and to no sibling on the same route; an answer to an id never sent is told nobody.
TEST_F(RpcMethodClientTest, LateAnswerIsToldToItsClientAndDoesNotCompleteALaterCall) {
    RawRpcPeer peer(target_, "clearLog");
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    Client0 sibling(domain_.name(), kObject, "clearLog", "sibling");
    std::vector<std::string> late;
    client.onLateAnswer([&late](std::uint64_t id, bool ok, const KaString& error, bool value) {
        late.push_back(std::to_string(id) + (ok ? " ok " : " failed ") + std::string(error) +
                       (value ? " true" : " false"));
    });
    sibling.onLateAnswer([&late](std::uint64_t id, bool, const KaString&, bool) {
        late.push_back("sibling told of " + std::to_string(id));
    });
    peer.serve([&](const RawRpcPeer::Request& request) -> std::optional<RawRpcPeer::Answer> {
        if (request.id == 1)
            return std::nullopt;
        peer.respond(request.pid, 1, true, "", true);     // late, for the call that gave up
        peer.respond(request.pid, 1, true, "", false);    // the same id again
        peer.respond(request.pid, 12345, true, "", true); // never sent
        return RawRpcPeer::Answer{true, "", false};
    });
    EXPECT_FALSE(client.call(30));
    EXPECT_EQ(client.lastError(), kTimeout);
    EXPECT_EQ(client.route()->unansweredCount(), 1u);
    EXPECT_TRUE(late.empty());
    EXPECT_FALSE(client.call(10000));
    EXPECT_EQ(client.lastError(), "");
    EXPECT_EQ(client.route()->unansweredCount(), 0u);
    EXPECT_EQ(late, std::vector<std::string>{"1 ok  true"});
}

// Whether the server answered is told apart from what it answered, in the order the calls
// of every client ended: an error of the server's is an answer, a call past its limit is not.
TEST_F(RpcMethodClientTest, LastOutcomeSaysWhetherTheLastCallWasAnsweredAndWhen) {
    RawRpcPeer peer(target_, "clearLog");
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    Client0 unserved(domain_.name(), kObject, "probe2", "probe");
    EXPECT_EQ(client.lastOutcome().sequence, 0u);
    peer.serve([&](const RawRpcPeer::Request& request) -> std::optional<RawRpcPeer::Answer> {
        if (request.id == 2)
            return std::nullopt;
        return RawRpcPeer::Answer{false, "boom", false};
    });
    EXPECT_FALSE(client.call(10000));
    const RpcClientCore::Outcome refused = client.lastOutcome();
    EXPECT_TRUE(refused.answered);
    EXPECT_GT(refused.sequence, 0u);

    EXPECT_FALSE(client.call(30));
    const RpcClientCore::Outcome late = client.lastOutcome();
    EXPECT_FALSE(late.answered);
    EXPECT_GT(late.sequence, refused.sequence);

    EXPECT_FALSE(unserved.call(30));
    EXPECT_FALSE(unserved.lastOutcome().answered);
    EXPECT_GT(unserved.lastOutcome().sequence, late.sequence);
    EXPECT_EQ(client.lastOutcome().sequence, late.sequence) << "each client keeps its own";

    EXPECT_FALSE(client.call(10000));
    EXPECT_TRUE(client.lastOutcome().answered);
    EXPECT_GT(client.lastOutcome().sequence, unserved.lastOutcome().sequence);
}

TEST_F(RpcMethodClientTest, TruncatedAnswersAreDroppedAndTrailingBytesAccepted) {
    RawRpcPeer peer(target_, "clearLog");
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    const auto mapping =
        ShmQueueMapping<100>::openOrCreate(responseShm("clearLog"), detail::RpcResponseQueues::responseTypeId());
    peer.serve([&](const RawRpcPeer::Request& request) -> std::optional<RawRpcPeer::Answer> {
        const auto id = static_cast<unsigned char>(request.id);
        // Cut inside the error text, then whole with six bytes behind the value.
        const std::vector<std::vector<unsigned char>> answers = {
            {id, 0, 0, 0, 0, 0, 0, 0, 1, 9, 0, 0, 0, 'x'},
            {id, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 7, 7, 7, 7, 7, 7},
        };
        auto& queue = *mapping->layout();
        detail::RobustMutex::Guard guard(&queue.header.mutex);
        for (const auto& bytes : answers) {
            const std::uint64_t sequence = queue.writeSequence + 1;
            auto& slot = queue.slots[sequence % 100];
            slot.sequence = sequence;
            slot.size = static_cast<std::uint32_t>(bytes.size());
            std::memcpy(slot.payload, bytes.data(), bytes.size());
            __atomic_store_n(&queue.writeSequence, sequence, __ATOMIC_RELEASE);
        }
        return std::nullopt;
    });
    EXPECT_TRUE(client.call(10000));
    EXPECT_EQ(client.lastError(), "");
}

TEST_F(RpcMethodClientTest, IdleSiblingMadeFirstStealsNothing) {
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return RawRpcPeer::Answer{true, "", true}; });
    Client0 idle(domain_.name(), kObject, "clearLog", "first");
    Client0 busy(domain_.name(), kObject, "clearLog", "second");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(busy.call(10000)) << i;
        EXPECT_EQ(busy.lastError(), "");
    }
}

TEST_F(RpcMethodClientTest, TwoBusySiblingsOnFibersGetTheirOwnAnswers) {
    KaCoreApplication loop;
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return std::nullopt; });
    Client0 a(domain_.name(), kObject, "clearLog", "a");
    Client0 b(domain_.name(), kObject, "clearLog", "b");
    std::atomic<int> resultA{-1}, resultB{-1};
    loop.postEvent([&] { resultA = a.call(10000) ? 1 : 0; });
    loop.postEvent([&] { resultB = b.call(10000) ? 1 : 0; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return peer.seen().size() == 2; }));
    const auto seen = peer.seen();
    // Answered in reverse order: b's call (the second) gets false, a's true.
    ASSERT_TRUE(peer.respond(selfPid(), seen[1].id, true, "", false));
    ASSERT_TRUE(peer.respond(selfPid(), seen[0].id, true, "", true));
    ASSERT_TRUE(pumpUntil(loop, [&] { return resultA >= 0 && resultB >= 0; }));
    EXPECT_EQ(seen[0].tag, "a");
    EXPECT_EQ(resultA, 1);
    EXPECT_EQ(resultB, 0);
}

TEST_F(RpcMethodClientTest, AnswerPlantedBeforeSubscribingIsIgnored) {
    RpcResponse planted(target_, rpcResponseQueueName("clearLog", selfPid()));
    ASSERT_TRUE(planted.push(1, true, "", true));
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    EXPECT_FALSE(client.call(50));
    EXPECT_EQ(client.lastError(), kTimeout);
    // The skipped payload is zeroed.
    EXPECT_EQ(slotOf(responseShm("clearLog"), 1).payload, std::vector<unsigned char>(14, 0));
}

TEST(RpcResponseRouteTest, CountRestartsOnlyWhenNothingCanStillBeAnswered) {
    int restarts = 0;
    const auto restart = [&restarts] { ++restarts; };
    auto first = RpcResponseRoute::join("d", "o", "route-a", restart);
    auto& route = *first.route;
    for (std::uint64_t expected = 1; expected <= 3; ++expected) {
        auto state = std::make_shared<RpcCallState>();
        EXPECT_EQ(route.open(first.token, state), expected);
        route.deliver(expected, true, "", true);
        EXPECT_TRUE(route.conclude(expected));
        EXPECT_TRUE(state->answered);
    }
    // A call given up: its id may still be answered, so a new client continues the count.
    auto given = std::make_shared<RpcCallState>();
    const auto givenUp = route.open(first.token, given);
    route.expire(givenUp);
    EXPECT_FALSE(given->waiting);
    EXPECT_EQ(given->error, "rpc: timeout");
    route.leave(first.token);
    auto second = RpcResponseRoute::join("d", "o", "route-a", restart);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(second.route->nextId(), 5u);
    // The late answer settles it; the next lone client starts at 1.
    second.route->deliver(givenUp, true, "", true);
    second.route->leave(second.token);
    auto third = RpcResponseRoute::join("d", "o", "route-a", restart);
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(third.route->nextId(), 1u);

    // Beyond the limit of remembered ids it never restarts.
    for (std::size_t i = 0; i <= RpcResponseRoute::kUnansweredLimit; ++i)
        third.route->expire(third.route->open(third.token, std::make_shared<RpcCallState>()));
    for (std::uint64_t id = 1; id <= RpcResponseRoute::kUnansweredLimit + 1; ++id)
        third.route->deliver(id, true, "", true);
    third.route->leave(third.token);
    auto fourth = RpcResponseRoute::join("d", "o", "route-a", restart);
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(fourth.route->nextId(), RpcResponseRoute::kUnansweredLimit + 2);
    fourth.route->leave(fourth.token);
}

// Answers delivered on another thread race the parking of the fibers they wake: none
// may be lost (a lost wake-up would leave its call waiting for the limit).
TEST_F(RpcMethodClientTest, AnswersDeliveredOnAnotherThreadWakeEveryParkedCall) {
    KaCoreApplication loop;
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return RawRpcPeer::Answer{true, "", true}; });
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling) {
            try {
                detail::LoopPoller::instance().tick_();
            } catch (...) {
            }
        }
    });
    constexpr int kCalls = 60;
    std::atomic<int> answered{0}, failed{0};
    for (int i = 0; i < kCalls; ++i)
        loop.postEvent([&] { (client.call(60000) ? answered : failed)++; });
    const bool done = pumpUntil(
        loop, [&] { return answered + failed == kCalls; }, 30s);
    polling = false;
    poller.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(answered, kCalls);
}

TEST_F(RpcMethodClientTest, ClientDestroyedWhileAFiberWaitsFailsTheCall) {
    KaCoreApplication loop;
    auto client = std::make_unique<Client0>(domain_.name(), kObject, "clearLog", "probe");
    std::atomic<int> result{-1};
    const auto start = Clock::now();
    loop.postEvent([&, c = client.get()] { result = c->call(10000) ? 1 : 0; });
    pumpFor(loop, 50ms);
    ASSERT_EQ(result, -1);
    loop.postEvent([&] { client.reset(); });
    ASSERT_TRUE(pumpUntil(loop, [&] { return result >= 0; }));
    EXPECT_EQ(result, 0);
    EXPECT_LT(msSince(start), 5000);
}

// An owner that is ending gives up the calls that hold the client: one that waits without
// a limit fails at once, and a later one fails unsent; another client is not touched.
TEST_F(RpcMethodClientTest, AbandonedCallsFailAtOnceAndLaterCallsAreNotSent) {
    KaCoreApplication loop;
    RawRpcPeer peer(target_, "clearLog");
    // Only the other client is answered.
    peer.serve([](const RawRpcPeer::Request& request) -> std::optional<RawRpcPeer::Answer> {
        if (request.tag == "other")
            return RawRpcPeer::Answer{true, "", true};
        return std::nullopt;
    });
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    Client0 other(domain_.name(), kObject, "clearLog", "other");
    std::atomic<int> waiting{-1};
    loop.postEvent([&] { waiting = client.call(0) ? 1 : 0; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return peer.seen().size() == 1; }));
    ASSERT_EQ(waiting, -1);

    loop.postEvent([&] { client.abandonCalls(); });
    ASSERT_TRUE(pumpUntil(loop, [&] { return waiting >= 0; }));
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(client.lastError(), kTimeout);

    std::atomic<int> later{-1};
    loop.postEvent([&] { later = client.call(0) ? 1 : 0; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return later >= 0; }));
    EXPECT_EQ(later, 0);
    EXPECT_EQ(client.lastError(), kTimeout);
    EXPECT_EQ(client.route()->waitingCount(), 0u);

    // The other client's request is the next the server takes: nothing came between.
    std::atomic<int> answered{-1};
    loop.postEvent([&] { answered = other.call(15000) ? 1 : 0; });
    ASSERT_TRUE(pumpUntil(loop, [&] { return answered >= 0; }));
    EXPECT_EQ(answered, 1);
    ASSERT_EQ(peer.seen().size(), 2u);
    EXPECT_EQ(peer.seen()[1].tag, "other");
}

TEST_F(RpcMethodClientTest, ClientDestroyedFromAnotherThreadWhileACallPolls) {
    auto client = std::make_unique<Client0>(domain_.name(), kObject, "clearLog", "probe");
    std::atomic<int> result{-1};
    const auto start = Clock::now();
    std::thread caller([&, c = client.get()] { result = c->call(10000) ? 1 : 0; });
    ASSERT_TRUE(kalyx::test::waitUntil([&] { return client->route()->waitingCount() == 1; }));
    client.reset();
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(msSince(start), 5000);
}

TEST_F(RpcMethodClientTest, FiberCallWithoutServerTimesOutWhileTheLoopRunsOn) {
    KaCoreApplication loop;
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    std::atomic<int> ticks{0};
    const int timer = loop.addTimer([&ticks] { ++ticks; }, 100000, false, KaFiberLane::Normal);
    std::int64_t elapsed = -1;
    KaString error;
    bool result = true;
    onFiber(loop, [&] {
        const auto start = Clock::now();
        result = client.call(2000);
        elapsed = msSince(start);
        error = client.lastError();
    });
    loop.removeTimer(timer);
    EXPECT_FALSE(result);
    EXPECT_EQ(error, kTimeout);
    EXPECT_GE(elapsed, 1990);
    EXPECT_LE(elapsed, 2500); // generous above: the machine is shared
    EXPECT_GE(ticks, 12);
}

TEST_F(RpcMethodClientTest, PollingCallReturnsSoonAfterItsAnswer) {
    RawRpcPeer peer(target_, "clearLog");
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    std::atomic<std::int64_t> answeredAt{0};
    const auto start = Clock::now();
    // Answered from another thread 200 ms after the request was taken.
    std::thread answerer;
    peer.serve([&](const RawRpcPeer::Request& request) {
        answerer = std::thread([&, request] {
            std::this_thread::sleep_for(200ms);
            RpcResponse queue(target_, rpcResponseQueueName("clearLog", request.pid));
            queue.push(request.id, true, "", true);
            answeredAt = msSince(start);
        });
        return std::nullopt;
    });
    EXPECT_TRUE(client.call(0)); // no limit
    const auto returnedAt = msSince(start);
    answerer.join();
    // Polled every millisecond: a few ms, with room for a loaded machine.
    EXPECT_LE(returnedAt - answeredAt.load(), 100);
}

TEST_F(RpcMethodClientTest, CallOffFiberOnALoopThreadPollsInsteadOfFailing) {
    KaCoreApplication loop;
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return RawRpcPeer::Answer{true, "", true}; });
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    EXPECT_TRUE(client.call(10000));
    EXPECT_EQ(client.lastError(), "");
}

TEST_F(RpcMethodClientTest, FiberCallWithoutLimitWaitsForItsAnswer) {
    KaCoreApplication loop;
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return std::nullopt; });
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    for (const int limit : {0, -5}) {
        std::atomic<int> result{-1};
        loop.postEvent([&] { result = client.call(limit) ? 1 : 0; });
        ASSERT_TRUE(
            pumpUntil(loop, [&] { return peer.seen().size() == static_cast<std::size_t>(limit == 0 ? 1 : 2); }));
        pumpFor(loop, 100ms);
        ASSERT_EQ(result, -1);
        ASSERT_TRUE(peer.respond(selfPid(), peer.seen().back().id, true, "", true));
        ASSERT_TRUE(pumpUntil(loop, [&] { return result >= 0; }));
        EXPECT_EQ(result, 1) << limit;
    }
}

TEST(RpcWaitLimit, MillisecondsBecomeClampedMicroseconds) {
    const struct {
        int ms;
        std::int64_t us;
    } cases[] = {
        {0, 0}, {-1, 0}, {INT_MIN, 0}, {1, 1000}, {2147483, 2147483000}, {2147484, 2147483647}, {INT_MAX, 2147483647}};
    for (const auto& c : cases)
        EXPECT_EQ(RpcClientCore::waitLimitUs(c.ms), c.us) << c.ms;
}

TEST_F(RpcMethodClientTest, LimitAboveTheClampStillWaitsAndIsAnswered) {
    KaCoreApplication loop;
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return RawRpcPeer::Answer{true, "", true}; });
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    bool result = false;
    onFiber(loop, [&] { result = client.call(INT_MAX); });
    EXPECT_TRUE(result);
}

TEST_F(RpcMethodClientTest, QueueOfAnotherElementTypeRefusesTheClient) {
    shmUnlink(requestShm("clearLog"));
    RpcRequest1 other(target_, rpcRequestQueueName("clearLog"));
    try {
        Client0 client(domain_.name(), kObject, "clearLog", "probe");
        FAIL() << "constructed";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(),
                  shmMismatch(requestShm("clearLog"), "SHM type mismatch (subscriber/publisher types differ)"));
    }
}

// A request queue that appears after the client was made, but that the client may not
// take, fails the call with the reason the open gave, not as if nothing served.
TEST_F(RpcMethodClientTest, QueueOfAnotherElementTypeMadeLaterFailsTheCallWithTheMismatch) {
    shmUnlink(requestShm("clearLog"));
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    EXPECT_FALSE(client.call(1));
    EXPECT_EQ(client.lastError(), RpcClientCore::kNoServerText);
    RpcRequest1 other(target_, rpcRequestQueueName("clearLog"));
    EXPECT_FALSE(client.call(1));
    EXPECT_EQ(client.lastError(),
              shmMismatch(requestShm("clearLog"), "SHM type mismatch (subscriber/publisher types differ)"));
    EXPECT_FALSE(client.lastOutcome().answered);
}

TEST_F(RpcMethodClientTest, QueueOfAnotherAccountMadeLaterFailsTheCallNamingItsOwner) {
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: switching accounts";
    const KaString name = requestShm("clearLog");
    shmUnlink(name);
    ChildProcess child(ChildProcess::Options{"callBeforeAndAfterTheQueue", std::string(domain_.name()), {}, false},
                       kalyx::test::kUserAccount);
    trackRpc(domain_, kObject, "clearLog", {static_cast<std::uint32_t>(child.pid())});
    domain_.trackDispatchTable(child.pid());
    EXPECT_EQ(child.nextLine(), RpcClientCore::kNoServerText);
    makeServedQueue<>(target_, "clearLog");
    ASSERT_EQ(chown(shmPath(name).c_str(), kOtherAccount.uid, kOtherAccount.gid), 0);
    ASSERT_EQ(chmod(shmPath(name).c_str(), 0666), 0);
    ASSERT_TRUE(child.writeLine("call"));
    const detail::ShmForeignObject expected(detail::ShmNamePrefix::systemName(name), kOtherAccount.uid,
                                            detail::ShmForeignObject::Reason::NotTrusted);
    EXPECT_EQ(child.nextLine(), expected.what());
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(RpcMethodClientTest, PollingWaitLogsAFailingDeliveryAndGoesOn) {
    RawRpcPeer peer(target_, "clearLog");
    peer.serve([](const RawRpcPeer::Request&) { return RawRpcPeer::Answer{true, "", true}; });
    Client0 client(domain_.name(), kObject, "clearLog", "probe");
    PollerTask failing([] { throw std::runtime_error("bad task"); });
    KaAnyLogCapture log;
    EXPECT_TRUE(client.call(10000));
    const auto messages = log.messages("ka.core.remote.rpcclientcore");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Unhandled exception in fiber callback: bad task");
}

// The bytes of an open shared object, also after its name is gone.
std::string objectBytes(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return {};
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// The secret check looks at the owner of the object a call writes into, never its mode
// (a root server's queue is open to the accounts it serves). A name given to another
// object after the client mapped its queue reopens the queue, and the secret goes to the
// object checked; another account's object, mapped or found under the name, refuses it.
// A name that is gone, or holds an object damaged since (which only its owner mends), is
// no other account's: it is not whole now, and may be later.
TEST_F(RpcMethodClientTest, SecretCheckLooksAtTheOwnerOfTheMappedRequestQueue) {
    using Owner = Client1::RequestQueueOwner;
    const KaString name = requestShm("setText");
    enum class After { WidenedInPlace, SwappedForOwn, SwappedForOthers, GivenAwayInPlace, NameGone, SwappedForDamaged };
    const struct {
        const char* what;
        After after;
        Owner owner;
    } cases[] = {
        {"open to every account in place", After::WidenedInPlace, Owner::Trusted},
        {"swapped for an object of this account", After::SwappedForOwn, Owner::Trusted},
        {"swapped for another account's object", After::SwappedForOthers, Owner::OtherAccount},
        {"given to another account in place", After::GivenAwayInPlace, Owner::OtherAccount},
        {"name gone", After::NameGone, Owner::NotWhole},
        {"swapped for an object damaged since", After::SwappedForDamaged, Owner::NotWhole},
    };
    if (!kalyx::test::canSwitchAccounts())
        GTEST_SKIP() << "needs root: giving an object to another account";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shmUnlink(name);
        const RpcRequest1 server(target_, rpcRequestQueueName("setText"));
        Client1 client(domain_.name(), kObject, "setText", "t");
        const int mappedFd = shm_open(detail::ShmNamePrefix::systemName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
        ASSERT_GE(mappedFd, 0);
        std::unique_ptr<RpcRequest1> replacement;
        if (c.after == After::WidenedInPlace) {
            ASSERT_EQ(fchmod(mappedFd, 0666), 0);
        } else if (c.after == After::GivenAwayInPlace) {
            ASSERT_EQ(fchown(mappedFd, kOtherAccount.uid, kOtherAccount.gid), 0);
        } else {
            ASSERT_EQ(shmUnlink(name), 0);
            if (c.after != After::NameGone)
                replacement = std::make_unique<RpcRequest1>(target_, rpcRequestQueueName("setText"));
            if (c.after == After::SwappedForOthers) {
                ASSERT_EQ(chown(shmPath(name).c_str(), kOtherAccount.uid, kOtherAccount.gid), 0);
            }
            if (c.after == After::SwappedForDamaged) {
                const int fd = shm_open(detail::ShmNamePrefix::systemName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
                ASSERT_GE(fd, 0);
                const std::uint64_t zeros = 0;
                ASSERT_EQ(pwrite(fd, &zeros, sizeof(zeros), 0), static_cast<ssize_t>(sizeof(zeros)));
                close(fd);
            }
        }
        EXPECT_EQ(client.requestQueueOwner(), c.owner);
        EXPECT_EQ(client.requestQueueOwnerTrusted(), c.owner == Owner::Trusted);
        if (c.owner == Owner::Trusted && replacement) {
            std::thread caller([&] { client.call("s3cret-swap", 3000); });
            bool inReplacement = false, inMapped = false;
            const auto deadline = Clock::now() + 2500ms;
            while (!inReplacement && !inMapped && Clock::now() < deadline) {
                const auto bytes = shmBytes(name);
                inReplacement = std::string(bytes.begin(), bytes.end()).find("s3cret-swap") != std::string::npos;
                inMapped = objectBytes(mappedFd).find("s3cret-swap") != std::string::npos;
                std::this_thread::sleep_for(1ms);
            }
            caller.join();
            EXPECT_TRUE(inReplacement) << "the request went into the object checked";
            EXPECT_FALSE(inMapped) << "nothing went into the object the name no longer holds";
        }
        close(mappedFd);
    }
    shmUnlink(name);
}

// The secret check looks at the object the calls write into now: after the server made its
// queue anew (as it does after damage), the client's queue moves there at its next look,
// and a later check must not take the object it first mapped for the one it writes into,
// even while the new one is damaged in its turn (which only its owner mends).
TEST_F(RpcMethodClientTest, SecretCheckFollowsTheQueueTheCallsMovedTo) {
    const KaString name = requestShm("setText");
    shmUnlink(name);
    auto server = std::make_unique<RpcRequest1>(target_, rpcRequestQueueName("setText"));
    Client1 client(domain_.name(), kObject, "setText", "t");
    server.reset();
    ASSERT_EQ(shmUnlink(name), 0);
    server = std::make_unique<RpcRequest1>(target_, rpcRequestQueueName("setText"));
    // Past the queue's size-check pause, a call's push moves the queue to the new object.
    std::this_thread::sleep_for(ShmMappingSource<ShmQueueLayout<kShmPayloadCapacity, 100>>::kSizeCheckPause + 100ms);
    client.call("moves", 200);
    const int fd = shm_open(detail::ShmNamePrefix::systemName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);
    EXPECT_TRUE(client.requestQueueOwnerTrusted());
}

TEST_F(RpcMethodClientTest, OddProcedureNamesWork) {
    for (const char* method : {"odd|name", "bad\xff\xfe"}) {
        Client0 client(domain_.name(), kObject, method, "probe");
        EXPECT_FALSE(client.call(1));
        EXPECT_EQ(client.lastError(), RpcClientCore::kNoServerText);
        // The client made no queue under the server's name.
        EXPECT_FALSE(shmStat(requestShm(method)));
    }
}

} // namespace

} // namespace rpc_method_client_test
