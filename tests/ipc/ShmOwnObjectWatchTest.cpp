// The objects a process serves or publishes are its to keep whole also while it is idle:
// a header another account rewrote (another layout's magic and version, another object's
// type) refuses every peer's open until the owner makes the object whole, which its
// heartbeat does within about a second, in one step, keeping what the body held.

#include "ipc/ShmOwnObjectWatch.h"
#include "core/runtime/KaCoreApplication.h"
#include "ipc/Registry.h"
#include "ipc/RingQueue.h"
#include "ipc/ShmMapping.h"
#include "ipc/Signal.h"
#include "ipc/TypeId.h"

#include "support/KaAnyLogCapture.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_own_object_watch_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace std::chrono_literals;

constexpr std::size_t kHeaderSize = sizeof(ShmObjectHeader);
using Queue = RingQueue<10, KaString>;

// One rewrite of an object's header: where, and the bytes.
struct HeaderRewrite {
    const char* what;
    std::size_t offset;
    std::vector<unsigned char> bytes;
};

std::vector<unsigned char> bytesOf(const void* data, std::size_t size) {
    const auto* first = static_cast<const unsigned char*>(data);
    return {first, first + size};
}

// The rewrites of a signal's or a queue's header: the other kind's magic and version,
// another real object's type, and a magic of no layout.
std::vector<HeaderRewrite> rewritesOf(bool queue) {
    const std::uint32_t otherKind[2] = {queue ? ShmSignalLayout::kMagic : Queue::Layout::kMagic,
                                        queue ? ShmSignalLayout::kVersion : Queue::Layout::kVersion};
    const std::uint64_t otherType = detail::type_id<int, int, int>();
    return {{"another layout's magic and version", 0, bytesOf(otherKind, sizeof(otherKind))},
            {"another object's type", 8, bytesOf(&otherType, sizeof(otherType))},
            {"a magic of no layout", 0, bytesOf("JUNKJUNK", 8)}};
}

bool rewriteHeader(const KaString& name, const HeaderRewrite& rewrite) {
    const int fd = open(shmPath(name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto size = static_cast<ssize_t>(rewrite.bytes.size());
    const bool written =
        pwrite(fd, rewrite.bytes.data(), rewrite.bytes.size(), static_cast<off_t>(rewrite.offset)) == size;
    close(fd);
    return written;
}

// What a peer's open of the object says: "opened", or why it was refused.
template <typename Layout>
std::string peerOpen(const KaString& name, std::uint64_t typeId) {
    try {
        return ShmMappingT<Layout>::openExisting(name, typeId) ? "opened" : "absent";
    } catch (const std::exception& error) {
        return error.what();
    }
}

std::vector<unsigned char> bodyOf(const KaString& name) {
    const std::vector<unsigned char> bytes = shmBytes(name);
    return bytes.size() > kHeaderSize ? std::vector<unsigned char>(bytes.begin() + kHeaderSize, bytes.end())
                                      : std::vector<unsigned char>{};
}

// The object another account could have written (others may write its mode): a rewrite
// of its type is damage. One that only its owner could write is believed to be another
// program's, and made anew empty by the owner instead (ShmSegment).
bool othersMayWrite(const KaString& name) {
    const auto info = shmStat(name);
    return info && (info->st_mode & 0022) != 0;
}

class ShmOwnObjectWatchTest : public ::testing::Test {
protected:
    IpcTestDomain domain_;
};

// Each rewrite of each kind, in a process that does nothing with the object meanwhile:
// refused to a peer before the owner's look, open to it after; a value held and elements
// waiting are still there; the owner says once which object it made anew.
TEST_F(ShmOwnObjectWatchTest, AnIdleOwnerMakesItsRewrittenObjectsWholeKeepingWhatTheyHeld) {
    Registry registry(domain_.name(), "obj");
    for (const bool queue : {false, true}) {
        for (const HeaderRewrite& rewrite : rewritesOf(queue)) {
            SCOPED_TRACE(std::string(queue ? "queue: " : "signal: ") + rewrite.what);
            const std::string signal =
                std::string(queue ? "q-" : "s-") + std::to_string(rewrite.offset) + rewrite.what[0] + rewrite.what[2];
            const KaString name = domain_.track(detail::make_shm_name(domain_.name(), "obj", signal));
            KaAnyLogCapture log;
            std::function<std::string()> peer;
            std::unique_ptr<Signal<KaString>> held;
            std::unique_ptr<Queue> waiting;
            if (queue) {
                waiting = std::make_unique<Queue>(registry, signal);
                ASSERT_TRUE(waiting->push("first") && waiting->push("second"));
                peer = [&] { return peerOpen<Queue::Layout>(name, detail::type_id<KaString>()); };
            } else {
                held = std::make_unique<Signal<KaString>>(registry, signal);
                ASSERT_EQ(held->publish("held"), SignalPublishResult::Published);
                peer = [&] { return peerOpen<ShmSignalLayout>(name, detail::type_id<KaString>()); };
            }
            const std::vector<unsigned char> body = bodyOf(name);
            const ino_t made = shmStat(name)->st_ino;
            ASSERT_TRUE(rewriteHeader(name, rewrite));
            EXPECT_NE(peer(), "opened") << "a peer took a rewritten header";

            detail::ShmOwnObjectWatch::lookAt(domain_.name());

            EXPECT_EQ(peer(), "opened");
            EXPECT_NE(shmStat(name)->st_ino, made) << "made anew in one step, not written over";
            const bool typeBelieved = rewrite.offset == 8 && !othersMayWrite(name);
            if (!typeBelieved) {
                EXPECT_EQ(bodyOf(name), body) << "what the body held was lost";
            }
            if (queue) {
                EXPECT_EQ(waiting->sequences().written, typeBelieved ? 0u : 2u);
                EXPECT_TRUE(waiting->push("after")) << "the owner's queue is usable again";
            } else {
                EXPECT_EQ(held->publish("after"), SignalPublishResult::Published);
            }
            // A second look finds nothing to do, and nothing more is said.
            detail::ShmOwnObjectWatch::lookAt(domain_.name());
            int madeAnew = 0;
            for (const std::string& line : log.messages("ka.ipc.shm"))
                madeAnew += line.starts_with("Made shared object " + std::string(shmPath(name)) + " anew") ? 1 : 0;
            EXPECT_EQ(madeAnew, typeBelieved ? 0 : 1) << "said once, naming the object";
        }
    }
}

// Child: publishes a signal and serves a queue in the domain, then only turns its loop
// (no publish, push or delivery) until told to quit.
KA_IPC_CHILD_ROLE(idleOwner) {
    KaCoreApplication loop;
    Registry registry(KaString(argument), "obj");
    Signal<KaString> state(registry, "idle-state");
    Queue requests(registry, "idle-requests");
    state.publish("held");
    requests.push("waiting");
    childSay("ready");
    return serveCommands(loop, [](const std::string& line) { return line != "quit"; });
}

// The owner's heartbeat looks at its objects: a peer refused at first opens the object
// within a few of them, though the owner does nothing else meanwhile.
TEST_F(ShmOwnObjectWatchTest, AnIdleOwnersHeartbeatMakesItsObjectsWholeWithinSeconds) {
    const KaString state = domain_.track(detail::make_shm_name(domain_.name(), "obj", "idle-state"));
    const KaString requests = domain_.track(detail::make_shm_name(domain_.name(), "obj", "idle-requests"));
    ChildProcess owner({"idleOwner", std::string(domain_.name()), {}, false});
    domain_.trackDispatchTable(owner.pid());
    ASSERT_EQ(owner.nextLine(), "ready");
    const std::uint64_t otherType = detail::type_id<int, int, int>();
    ASSERT_TRUE(rewriteHeader(state, {"type", 8, bytesOf(&otherType, sizeof(otherType))}));
    ASSERT_TRUE(rewriteHeader(requests, rewritesOf(true)[0]));
    const auto start = std::chrono::steady_clock::now();
    std::string stateOpen;
    std::string requestsOpen;
    // Generous for a loaded machine under the sanitizers: the beat is once a second.
    while (std::chrono::steady_clock::now() - start < 10s) {
        stateOpen = peerOpen<ShmSignalLayout>(state, detail::type_id<KaString>());
        requestsOpen = peerOpen<Queue::Layout>(requests, detail::type_id<KaString>());
        if (stateOpen == "opened" && requestsOpen == "opened")
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(stateOpen, "opened");
    EXPECT_EQ(requestsOpen, "opened");
    owner.writeLine("quit");
    EXPECT_EQ(owner.wait(), 0);
}

} // namespace

} // namespace shm_own_object_watch_test
