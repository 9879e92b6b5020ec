/*
 * Exercises how a remote object's user configuration is applied, saved, broadcast and reset,
 * within one thread, across threads and across processes. Text given to applyRemoteConfig lands in
 * the user layer and is announced on that object alone; saveAsFactory folds the user layer into
 * the local file and broadcasts the result, which other objects of the same address apply under
 * the sender's id. resetFactory empties the user layer and removes its file. The spies record both
 * ends, the object's own signals and the raw broadcast, and the cases turn the event loop before
 * they look at what arrived. Where a case expects silence, it keeps turning for a fixed time so
 * that a stray delivery would show.
 */
#include "remote/KaRemoteObject.h"

#include "core/runtime/KaCoreApplication.h"
#include "remote/RpcMethodClient.h"

#include "support/remote_config_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_remote_config_sync_test {

namespace {

namespace fs = std::filesystem;
using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace ka::remote::test;
using namespace std::chrono_literals;
using ConfigSignal = Signal<unsigned long, KaString>;

// Parses and writes the text again, so that an expected literal and a stored text compare by
// content and not by spacing. The parse result is not checked, so pass well-formed JSON only.
KaString compactOf(const KaString& text) {
    KaJsonDocument doc;
    KaString error;
    doc.loadFromJson(text, error);
    return doc.toJson();
}

KaString compactText(const KaJsonObject& object) {
    return KaJsonDocument(object).toJson();
}

// Records the received configurations and merged views of one object.
struct ConfigSpy {
    // Both handlers capture this, so a spy has to stay at its address while the object can still
    // emit. Received entries keep only the sender id; the merged view is kept as text so that a
    // whole history compares in one expectation.
    explicit ConfigSpy(KaRemoteObject& object) {
        KaObject::connect(&object, &KaRemoteObject::remoteConfigReceived,
                          [this](unsigned long sender, const KaJsonObject&) { received.push_back(sender); });
        KaObject::connect(&object, &KaRemoteObject::configChanged,
                          [this](const KaJsonObject& merged) { changed.push_back(compactText(merged)); });
    }
    std::vector<unsigned long> received;
    std::vector<KaString> changed;
};

// A raw subscriber of an object's configuration signal, made before the object.
struct BroadcastSpy {
    // Listens below KaRemoteObject, on the signal that carries its configuration text. Made before
    // an object, it catches the object's first broadcast; made after that has gone by, it counts
    // only later ones, which the zero expected in ResetFactory relies on.
    BroadcastSpy(const KaString& domain, const KaString& path, const KaString& name)
        : address(domain, path), signal(address, KaString("__config__|") + name) {
        subscription = signal.connect(
            [this](unsigned long sender, const KaString& text) {
                // The same lock guards count(), so a delivery on another thread cannot grow the
                // vector while it is being read.
                std::lock_guard lock(mutex);
                values.emplace_back(sender, text);
            },
            false, 0);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
    // Declared before signal, which is built from it: members are initialised in the order of
    // declaration.
    Registry address;
    ConfigSignal signal;
    ConfigSignal::Subscription subscription;
    std::mutex mutex;
    std::vector<std::pair<unsigned long, KaString>> values;
};

class KaRemoteConfigSyncTest : public ::testing::Test {
protected:
    void SetUp() override { trackRemoteObject(domain_, "ns/obj", "obj", {selfPid()}); }
    // The path follows the working folder at the time of the call. For a domain named d it ends in
    // systemConfig/local/d_ns_obj.json, the name under which the object looks for this layer.
    fs::path localFile() const {
        return fs::current_path() / "systemConfig" / "local" / (std::string(domain_.name()) + "_ns_obj.json");
    }
    fs::path userFile() const {
        return fs::current_path() / "systemConfig" / "user" / (std::string(domain_.name()) + "_ns_obj.json");
    }

    IpcTestDomain domain_;
    KaCoreApplication& loop_ = *KaCoreApplication::instance(true);
};

TEST_F(KaRemoteConfigSyncTest, FreshObjectLoadsEmptyAndBroadcastsOnce) {
    BroadcastSpy spy(domain_.name(), "ns/obj", "obj");
    KaRemoteObject object(domain_.name(), "ns", "obj");
    EXPECT_EQ(compactText(object.mergedConfig()), "{}");
    ASSERT_TRUE(pumpUntil(loop_, [&] { return spy.count() >= 1; }));
    // One broadcast has arrived; this extra time lets a second one show before the count is pinned
    // to one.
    pumpFor(loop_, 100ms);
    ASSERT_EQ(spy.count(), 1u);
    EXPECT_EQ(spy.values[0].first, object.configSenderId());
    EXPECT_EQ(spy.values[0].second, "{\"__kaconfig__\": {\"touched\": [],\"v\": 1}}");
    // An empty configuration still travels with its envelope. The size pins the exact spelling,
    // with a space after each colon and none after the comma, on which the byte limit tested
    // further down depends.
    EXPECT_EQ(spy.values[0].second.size(), 40u);
}

TEST_F(KaRemoteConfigSyncTest, TwoObjectsApplyEachOtherButNeverThemselves) {
    KaRemoteObject a(domain_.name(), "ns", "obj");
    KaRemoteObject b(domain_.name(), "ns", "obj");
    ConfigSpy spyA(a), spyB(b);
    // Lets the broadcasts made at construction pass first, so that what follows stems from the
    // save.
    pumpFor(loop_, 100ms);
    a.applyRemoteConfig(7, R"({"x":1,"__kaconfig__":{"touched":["t"]}})");
    ASSERT_TRUE(a.saveAsFactory());
    ASSERT_TRUE(pumpUntil(loop_, [&] { return !spyB.received.empty(); }));
    pumpFor(loop_, 150ms);
    EXPECT_EQ(spyB.received, (std::vector<unsigned long>{a.configSenderId()}));
    // Sender 7 is the direct apply. The id of a itself is absent, which shows that an object drops
    // its own broadcast.
    EXPECT_EQ(spyA.received, (std::vector<unsigned long>{7}));
    EXPECT_EQ(compactText(b.userConfig()), compactOf(R"({"x":1})"));
    // "t" was listed in the envelope and "x" is the path the text set. The envelope key itself
    // stays out of the user layer, as the line above checks.
    EXPECT_EQ(b.touchedPaths(), (KaList<KaString>{"t", "x"}));
    // Initial pass: a third object hears the latest value, here its own, and ignores it.
    KaRemoteObject c(domain_.name(), "ns", "obj");
    ConfigSpy spyC(c);
    pumpFor(loop_, 150ms);
    EXPECT_TRUE(spyC.received.empty());
}

TEST_F(KaRemoteConfigSyncTest, ReceivedTextsThatChangeNothing) {
    KaRemoteObject object(domain_.name(), "ns", "obj");
    ConfigSpy spy(object);
    object.applyRemoteConfig(3, R"({"a":{"b":1}})");
    ASSERT_EQ(spy.received.size(), 1u);
    const KaString before = compactText(object.userConfig());
    const KaList<KaString> touchedBefore = object.touchedPaths();
    std::string deep;
    // Builds one level more than the parser's limit. With a limit of 2 the text would be
    // {"a":{"a":{"a":1}}}.
    for (int i = 0; i < KaJsonDocument::maxNestingDepth + 1; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(KaJsonDocument::maxNestingDepth + 1, '}');
    // Covers an array at the top, text that is no JSON, trailing characters, a number beyond the
    // range of a double and, last, the value already held. None may emit or touch a path.
    for (const char* text : {"[1]", "not json", "{\"a\":1} x", "", "1e400", "{\"a\":{\"b\":1}}"})
        object.applyRemoteConfig(3, text);
    object.applyRemoteConfig(3, deep);
    // The value is the one already held and the touched list holds no strings, so neither the
    // layer nor the list of paths may change.
    object.applyRemoteConfig(3, R"({"a":{"b":1},"__kaconfig__":{"touched":[1,{"x":"y"}]}})");
    EXPECT_EQ(spy.received.size(), 1u);
    EXPECT_EQ(compactText(object.userConfig()), before);
    EXPECT_EQ(object.touchedPaths(), touchedBefore);
    // The first apply's save is written; unchanged texts since then asked for none.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return fs::exists(userFile()); }));
    struct stat first {};
    ASSERT_EQ(::stat(userFile().c_str(), &first), 0);
    object.applyRemoteConfig(3, R"({"a":{"b":1}})");
    pumpFor(loop_, 300ms);
    struct stat second {};
    ASSERT_EQ(::stat(userFile().c_str(), &second), 0);
    // An equal inode number shows that the file was not replaced by a new one during the wait,
    // which leaves time for a delayed save.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(spy.received.size(), 1u);
}

TEST_F(KaRemoteConfigSyncTest, DeepestTextIsAppliedOnAFiber) {
    KaRemoteObject object(domain_.name(), "ns", "obj");
    std::string deep;
    const int depth = KaJsonDocument::maxNestingDepth;
    // Makes depth - 1 nested objects around the number. A depth of 3 would give {"a":{"a":1}}.
    for (int i = 0; i < depth - 1; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(static_cast<std::size_t>(depth - 1), '}');
    std::atomic<bool> done{false};
    // Posted, so that parsing and merging run from the event loop and not directly in the test
    // body. The handler borrows locals, hence the wait for done before they are used.
    loop_.postEvent([&] {
        object.applyRemoteConfig(3, deep);
        done = true;
    });
    ASSERT_TRUE(pumpUntil(loop_, [&] { return done.load(); }));
    EXPECT_EQ(compactText(object.userConfig()), compactOf(deep));
}

TEST_F(KaRemoteConfigSyncTest, BroadcastsUpTo4084BytesOfText) {
    KaRemoteObject a(domain_.name(), "ns", "obj");
    KaRemoteObject b(domain_.name(), "ns", "obj");
    ConfigSpy spyB(b);
    pumpFor(loop_, 100ms);
    const auto setPad = [&](std::size_t length) {
        a.applyRemoteConfig(1, KaString("{\"k\":\"") + KaString(std::string(length, 'p')) + "\"}");
    };
    setPad(100);
    // The pad letters take one byte each, so the text is base plus the pad's length. Were base 60,
    // pads of 4024 and 4025 would give exactly 4084 and 4085 bytes, the last size that is sent and
    // the first that is not.
    const std::size_t base = a.effectiveConfigJson().size() - 100;
    setPad(4084 - base);
    ASSERT_EQ(a.effectiveConfigJson().size(), 4084u);
    ASSERT_TRUE(a.saveAsFactory());
    ASSERT_TRUE(pumpUntil(loop_, [&] { return spyB.received.size() == 1; }));
    setPad(4085 - base);
    ASSERT_EQ(a.effectiveConfigJson().size(), 4085u);
    // Too long a text stops only the broadcast: the save itself still succeeds, and b stays at the
    // one configuration it received.
    ASSERT_TRUE(a.saveAsFactory());
    pumpFor(loop_, 300ms);
    EXPECT_EQ(spyB.received.size(), 1u);
}

TEST_F(KaRemoteConfigSyncTest, ObjectOfAWorkerThreadIsUpdatedThere) {
    std::atomic<ka::atomic::Thread*> workerThread{nullptr};
    std::atomic<ka::atomic::Thread*> emittedOn{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<KaRemoteObject*> remote{nullptr};
    std::thread worker([&] {
        KaCoreApplication& loop = *KaCoreApplication::instance(true);
        auto* object = new KaRemoteObject(domain_.name(), "ns", "obj");
        KaObject::connect(object, &KaRemoteObject::remoteConfigReceived,
                          [&](unsigned long, const KaJsonObject&) { emittedOn = ka::atomic::Thread::currentThread(); });
        workerThread = object->thread();
        // Stored last: once the test thread sees the pointer, the handler is connected and
        // workerThread is set.
        remote = object;
        // exec is entered again and again so that stop is checked between turns; the object is
        // then deleted on the thread that made it.
        while (!stop)
            loop.exec(2000);
        delete object;
    });
    ASSERT_TRUE(pumpUntil(loop_, [&] { return remote.load() != nullptr; }));
    {
        KaRemoteObject a(domain_.name(), "ns", "obj");
        pumpFor(loop_, 100ms);
        a.applyRemoteConfig(1, R"({"w":1})");
        ASSERT_TRUE(a.saveAsFactory());
        EXPECT_TRUE(pumpUntil(loop_, [&] { return emittedOn.load() != nullptr; }));
    }
    stop = true;
    worker.join();
    EXPECT_EQ(emittedOn.load(), workerThread.load());
    EXPECT_NE(emittedOn.load(), ka::atomic::Thread::currentThread());
}

TEST_F(KaRemoteConfigSyncTest, SaveAsFactory) {
    {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        // With no user layer there is nothing to fold in, which counts as success and creates no
        // local file.
        EXPECT_TRUE(object.saveAsFactory());
        EXPECT_FALSE(fs::exists(localFile()));
    }
    // Both files are planted before the object is made, because it reads its layers at
    // construction.
    writeWholeFile(localFile(), R"({"a":{"c":2}})");
    writeWholeFile(userFile(), R"({"a":{"b":1}})");
    KaRemoteObject object(domain_.name(), "ns", "obj");
    ConfigSpy spy(object);
    pumpFor(loop_, 50ms);
    BroadcastSpy broadcasts(domain_.name(), "ns/obj", "obj");
    EXPECT_TRUE(object.saveAsFactory());
    // The merge goes into nested objects: "b" from the user layer joins "c" in the local one
    // instead of replacing "a" as a whole. The user layer stays, so the merged view is the same
    // and configChanged keeps silent.
    EXPECT_EQ(compactOf(readWholeFile(localFile())), compactOf(R"({"a":{"b":1,"c":2}})"));
    EXPECT_EQ(compactText(object.localConfig()), compactOf(R"({"a":{"b":1,"c":2}})"));
    EXPECT_EQ(compactText(object.userConfig()), compactOf(R"({"a":{"b":1}})"));
    EXPECT_TRUE(spy.changed.empty());
    ASSERT_TRUE(pumpUntil(loop_, [&] { return broadcasts.count() == 1; }));
    // A folder where the local file belongs: false, and nothing changes.
    fs::remove(localFile());
    // A folder at the file's own path makes the write fail for root as well, which permission bits
    // would not.
    fs::create_directories(localFile());
    object.applyRemoteConfig(1, R"({"a":{"b":5}})");
    const KaString local = compactText(object.localConfig());
    EXPECT_FALSE(object.saveAsFactory());
    EXPECT_EQ(compactText(object.localConfig()), local);
    EXPECT_EQ(compactText(object.userConfig()), compactOf(R"({"a":{"b":5}})"));
}

TEST_F(KaRemoteConfigSyncTest, ResetFactory) {
    {
        KaRemoteObject object(domain_.name(), "ns", "obj");
        pumpFor(loop_, 50ms);
        BroadcastSpy broadcasts(domain_.name(), "ns/obj", "obj");
        // Resetting an empty user layer succeeds without telling anyone.
        EXPECT_TRUE(object.resetFactory());
        pumpFor(loop_, 150ms);
        EXPECT_EQ(broadcasts.count(), 0u);
    }
    writeWholeFile(userFile(), R"({"a":1})");
    KaRemoteObject object(domain_.name(), "ns", "obj");
    // Root passes over permission bits, so the refusal can be provoked only under another account.
    if (geteuid() != 0) {
        // Removing a file needs write permission on its folder. Without it the reset fails, and
        // the layer and its touched paths must stay as they were.
        fs::permissions(userFile().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(object.resetFactory());
        fs::permissions(userFile().parent_path(), fs::perms::owner_all);
        EXPECT_EQ(compactText(object.userConfig()), compactOf(R"({"a":1})"));
        EXPECT_EQ(object.touchedPaths(), (KaList<KaString>{"a"}));
    }
    ConfigSpy spy(object);
    EXPECT_TRUE(object.resetFactory());
    EXPECT_FALSE(fs::exists(userFile()));
    EXPECT_EQ(compactText(object.userConfig()), "{}");
    EXPECT_TRUE(object.touchedPaths().empty());
    EXPECT_EQ(spy.changed, (std::vector<KaString>{"{}"}));
}

// Child: one object of the test's address that reports every received configuration.
KA_IPC_CHILD_ROLE(configPeer) {
    KaCoreApplication& loop = *KaCoreApplication::instance(true);
    KaRemoteObject object(argument, "ns", "obj");
    int received = 0;
    KaObject::connect(&object, &KaRemoteObject::remoteConfigReceived, [&](unsigned long sender, const KaJsonObject&) {
        ++received;
        childSay("got " + std::to_string(sender));
    });
    // Said only after the object exists and its handler is connected, so the parent cannot save
    // too early for this child to hear it.
    childSay("ready");
    return serveCommands(loop, [&](const std::string& line) {
        if (line == "count")
            childSay("count " + std::to_string(received));
        return line != "quit";
    });
}

TEST_F(KaRemoteConfigSyncTest, ThreeProcessesEachApplyASaveOnce) {
    KaRemoteObject a(domain_.name(), "ns", "obj");
    ChildProcess b(childOptions("configPeer", domain_.name()));
    ChildProcess c(childOptions("configPeer", domain_.name()));
    for (ChildProcess* child : {&b, &c}) {
        domain_.trackDispatchTable(child->pid());
        trackRemoteObject(domain_, "ns/obj", "obj", {static_cast<std::uint32_t>(child->pid())});
        ASSERT_EQ(child->nextLine(), "ready");
    }
    // Lets the broadcasts of all three starting objects pass, so that the spy made next counts the
    // save alone.
    pumpFor(loop_, 200ms);
    // Nobody sends a received view on: the signal carries one new value, A's.
    BroadcastSpy broadcasts(domain_.name(), "ns/obj", "obj");
    a.applyRemoteConfig(1, R"({"x":1})");
    ASSERT_TRUE(a.saveAsFactory());
    const std::string expected = "got " + std::to_string(a.configSenderId());
    for (ChildProcess* child : {&b, &c})
        EXPECT_EQ(child->nextLine(), expected);
    // The children's lines say nothing of this process's own delivery: it is waited for.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return broadcasts.count() >= 1; }));
    // Time for a relayed or repeated view to turn up; the children's counts are asked for only
    // afterwards.
    pumpFor(loop_, 300ms);
    ASSERT_EQ(broadcasts.count(), 1u);
    EXPECT_EQ(broadcasts.values[0].first, a.configSenderId());
    for (ChildProcess* child : {&b, &c}) {
        child->writeLine("count");
        EXPECT_EQ(child->nextLine(), "count 1");
        child->writeLine("quit");
        EXPECT_EQ(child->wait(), 0);
    }
}

// Child: calls both system procedures of the parent's object and reports the answers.
KA_IPC_CHILD_ROLE(factoryCaller) {
    RpcMethodClient<bool> save(argument, "ns/obj", "system/saveAsFactory", "test");
    RpcMethodClient<bool> reset(argument, "ns/obj", "system/resetFactory", "test");
    // The order matters: the save moves the user layer into the local file before the reset
    // empties it, so the value survives there.
    const bool saved = save.call(10000);
    const bool wasReset = reset.call(10000);
    childSay(std::string(saved ? "saved" : "not saved") + " " + (wasReset ? "reset" : "not reset"));
    return 0;
}

TEST_F(KaRemoteConfigSyncTest, FactoryProceduresAnswerAnotherProcess) {
    KaRemoteObject object(domain_.name(), "ns", "obj");
    object.applyRemoteConfig(1, R"({"q":1})");
    ChildProcess caller(childOptions("factoryCaller", domain_.name()));
    domain_.trackDispatchTable(caller.pid());
    trackRemoteObject(domain_, "ns/obj", "obj", {static_cast<std::uint32_t>(caller.pid())});
    std::string line;
    // Reads in short waits between turns of the loop, since the object answering the child's calls
    // lives in this process; one long blocking read would keep the loop from turning.
    ASSERT_TRUE(pumpUntil(
        loop_, [&] { return caller.readLine(line, 3ms); }, 30s));
    EXPECT_EQ(line, "saved reset");
    EXPECT_EQ(caller.wait(), 0);
    EXPECT_EQ(compactOf(readWholeFile(localFile())), compactOf(R"({"q":1})"));
    EXPECT_EQ(compactText(object.userConfig()), "{}");
}

} // namespace

} // namespace ka_remote_config_sync_test
