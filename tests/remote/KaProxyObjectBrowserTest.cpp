#include "remote/KaProxyObjectBrowser.h"

#include "core/runtime/KaCoreApplication.h"
#include "ipc/LoopPoller.h"
#include "ipc/LoopPollerPassPacer.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/Signal.h"
#include "remote/KaRemoteObject.h"
#include "remote/ProxyObjectBase.h"

#include "support/KaTestAccount.h"
#include "support/ipc_registry_services.h"
#include "support/remote_config_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::test;
using namespace ka::remote::test;
using namespace std::chrono_literals;

// A stand-in proxy: it calls the two system procedures every remote object exposes, so
// every remote object of a domain matches it. Building one can be made to throw.
struct SystemProxy : ProxyObjectBase {
    static inline bool throwOnBuild = false;
    static inline int built = 0;
    SystemProxy(const KaString& domainName, const KaString& path, const KaString& tag)
        : ProxyObjectBase{domainName, path, tag} {
        ++built;
        if (throwOnBuild)
            throw std::runtime_error("shm_open failed");
    }
    static void kaIpcRemoteAppendAllSpecs_(KaList<RpcRequestSpec>& specs) {
        specs.push_back(rpcRequestSpec<>("system/saveAsFactory"));
        specs.push_back(rpcRequestSpec<>("system/resetFactory"));
    }
};

using Browser = KaProxyObjectBrowser<SystemProxy>;
using Instance = KaProxyObjectInstance<SystemProxy>;

struct BrowserSpy {
    explicit BrowserSpy(Browser& browser) {
        KaObject::connect(&browser, &Browser::remoteAppeared, [this](KaPointer<Instance> instance) {
            appeared.push_back(instance ? instance->getObjectName() : KaString("<null>"));
            pointers.push_back(instance);
        });
        KaObject::connect(&browser, &Browser::remoteDisappeared, [this](KaPointer<Instance> instance) {
            disappeared.push_back(instance ? instance->getObjectName() : KaString("<null>"));
        });
    }
    std::vector<KaString> appeared, disappeared;
    std::vector<KaPointer<Instance>> pointers;
};

TEST(KaProxyObjectBrowserPaths, NormalizePath) {
    const struct {
        const char* path;
        const char* normal;
    } cases[] = {{"a\\b", "a/b"},
                 {"a///b", "a/b"},
                 {" / x / ", " x "},
                 {"", ""},
                 {"/", ""},
                 {"///", ""},
                 {" \\hollin//NeritVpnAgent/ ", "hollin/NeritVpnAgent"}};
    for (const auto& c : cases)
        EXPECT_EQ(Browser::normalizePath_(c.path), c.normal) << c.path;
}

TEST(KaProxyObjectBrowserPaths, ObjectFilter) {
    const char* agent = "hollin/NeritVpnAgent";
    const struct {
        const char* path;
        const char* filter;
        bool match;
    } cases[] = {{agent, "", true},
                 {agent, "*", true},
                 {agent, "/", true},
                 {agent, "*/*", true},
                 {agent, "hollin/*", true},
                 {"hollin/a/b", "hollin/*", true},
                 {"hollin", "hollin/*", false},
                 {"hollinx/NeritVpnAgent", "hollin/*", false},
                 {agent, "*/NeritVpnAgent", true},
                 {"NeritVpnAgent", "*/NeritVpnAgent", true},
                 {"hollin/Other", "*/NeritVpnAgent", false},
                 {agent, " /hollin/NeritVpnAgent/ ", true},
                 {agent, "Hollin/NeritVpnAgent", false},
                 {"a*", "a*", true},
                 {"ab", "a*", false},
                 {"*/x/y", "*/x/*", true},
                 {"q/x", "*/x/*", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Browser::matchesObjectFilter_(c.path, c.filter), c.match) << c.path << " ~ " << c.filter;
}

// Child: publishes one remote object of the test's domain until told to quit.
KA_IPC_CHILD_ROLE(browsedObject) {
    KaCoreApplication& loop = *KaCoreApplication::instance(true);
    KaRemoteObject object(argument, "ns", "obj");
    childSay("ready");
    return serveCommands(loop, [](const std::string& line) { return line != "quit"; });
}

// The domain's change signal as any process of the domain reaches it.
ka::ipc::Signal<std::uint64_t> changeSignal(const ka::ipc::Registry& registry) {
    return ka::ipc::Signal<std::uint64_t>(registry, detail::registryEventsSignalName_(), detail::ShmRole::Directory);
}

// Child: publishes the domain's change signal as fast as it can, from another account
// where the test may switch, until told to stop; then says how many it published. Its
// own registration announces nothing and it keeps no heartbeat.
KA_IPC_CHILD_ROLE(changeForger) {
    QuietRegistryServices quiet;
    const ka::ipc::Registry registry(KaString(argument), detail::registryEventsObjectName_());
    auto changes = changeSignal(registry);
    std::uint64_t published = 0;
    bool said = false;
    for (;;) {
        for (int i = 0; i < 64; ++i)
            changes.publish(++published);
        if (!said) {
            said = childSay("forging");
            continue;
        }
        pollfd entry{kParentToChildFd, POLLIN, 0};
        if (poll(&entry, 1, 0) > 0)
            break;
    }
    childSay(std::to_string(published));
    return 0;
}

std::optional<kalyx::test::TestAccount> forgerAccount() {
    if (kalyx::test::canSwitchAccounts())
        return kalyx::test::kOtherAccount;
    return std::nullopt;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class KaProxyObjectBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { trackRemoteObject(domain_, "ns/obj", "obj", {selfPid()}); }
    std::unique_ptr<ChildProcess> startObject() {
        auto child = std::make_unique<ChildProcess>(childOptions("browsedObject", domain_.name()));
        domain_.trackDispatchTable(child->pid());
        trackRemoteObject(domain_, "ns/obj", "obj", {static_cast<std::uint32_t>(child->pid())});
        EXPECT_EQ(child->nextLine(), "ready");
        return child;
    }

    IpcTestDomain domain_;
    KaCoreApplication& loop_ = *KaCoreApplication::instance(true);
};

TEST_F(KaProxyObjectBrowserTest, ObjectsOfOtherProcessesComeAndGo) {
    Browser browser(domain_.name(), "*", "tag");
    BrowserSpy spy(browser);
    auto child = startObject();
    // The child's registrations announce themselves on the registry-change signal.
    ASSERT_TRUE(pumpUntil(loop_, [&] { return !spy.appeared.empty(); }));
    EXPECT_EQ(spy.appeared, (std::vector<KaString>{"ns/obj"}));
    ASSERT_TRUE(spy.pointers[0]);
    EXPECT_EQ(spy.pointers[0]->proxy().objectPath, "ns/obj");
    EXPECT_EQ(spy.pointers[0]->proxy().callerTag, "tag");
    browser.refreshNow();
    browser.refreshNow();
    EXPECT_EQ(spy.appeared.size(), 1u);
    EXPECT_TRUE(spy.disappeared.empty());

    child->kill(SIGKILL);
    child->wait();
    browser.refreshNow();
    EXPECT_EQ(spy.disappeared, (std::vector<KaString>{"ns/obj"}));
    EXPECT_FALSE(spy.pointers[0]);
    EXPECT_TRUE(browser.instances().empty());

    auto again = startObject();
    browser.refreshNow();
    EXPECT_EQ(spy.appeared, (std::vector<KaString>{"ns/obj", "ns/obj"}));
    again->writeLine("quit");
    EXPECT_EQ(again->wait(), 0);
}

TEST_F(KaProxyObjectBrowserTest, OwnProcessObjectsAreNeverListed) {
    KaRemoteObject object(domain_.name(), "ns", "obj");
    SystemProxy::built = 0;
    Browser browser(domain_.name(), "*", "tag");
    BrowserSpy spy(browser);
    browser.refreshNow();
    pumpFor(loop_, 100ms);
    // No proxy is even built: a real one registers queues, and that change would start
    // the next pass, which would build the next proxy.
    EXPECT_EQ(SystemProxy::built, 0);
    EXPECT_TRUE(spy.appeared.empty());
    EXPECT_TRUE(browser.instances().empty());
    EXPECT_TRUE(browser.children().empty());
}

TEST_F(KaProxyObjectBrowserTest, FiltersReentryThrowingProxiesAndDestruction) {
    // Built before the object exists, without watching: only refreshNow runs passes.
    auto* browser = new Browser(nullptr, domain_.name(), "*", "tag", true, true, false);
    BrowserSpy spy(*browser);
    int reentered = 0;
    KaObject::connect(browser, &Browser::remoteAppeared, [&](KaPointer<Instance>) {
        ++reentered;
        browser->refreshNow(); // dropped: a pass is running
    });
    auto child = startObject();
    {
        Browser other(domain_.name(), "*/nothing", "tag");
        EXPECT_TRUE(other.instances().empty());
    }
    // A pass that throws while it builds a proxy leaves the next one working.
    SystemProxy::throwOnBuild = true;
    EXPECT_THROW(browser->refreshNow(), std::runtime_error);
    SystemProxy::throwOnBuild = false;
    EXPECT_TRUE(browser->instances().empty());
    browser->refreshNow();
    EXPECT_EQ(spy.appeared, (std::vector<KaString>{"ns/obj"}));
    EXPECT_EQ(reentered, 1);
    EXPECT_EQ(browser->instances().size(), 1u);
    // Destruction deletes the instances without a signal.
    delete browser;
    EXPECT_TRUE(spy.disappeared.empty());
    EXPECT_FALSE(spy.pointers[0]);
    child->writeLine("quit");
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(KaProxyObjectBrowserTest, EmptyDomainOrUnreadableRegistryListsNothing) {
    Browser browser("", "*", "tag");
    browser.refreshNow();
    EXPECT_TRUE(browser.instances().empty());
    // A registry table of the wrong size cannot be opened: discovery finds nothing.
    ASSERT_TRUE(writeShm(detail::RegistryTable::tableName(domain_.name()), {1, 2, 3}));
    Browser unreadable(nullptr, domain_.name(), "*", "tag", true, true, false);
    unreadable.refreshNow();
    EXPECT_TRUE(unreadable.instances().empty());
    EXPECT_EQ(SystemProxy(domain_.name(), "ns/obj", "tag").remotePid_(), 0u);
}

// A change after a quiet interval is looked at in the wake-up pass that brought it, which
// counts as fruitful; changes within the interval are folded into one pass at its end, and
// the wake-up passes that brought only them count as fruitless, so that the pace of
// fruitless passes holds them too.
TEST_F(KaProxyObjectBrowserTest, TheFirstChangeIsLookedAtAtOnceTheNextOnesAtTheIntervalsEnd) {
    // No heartbeat of this process publishes a change of its own meanwhile.
    QuietRegistryServices quiet;
    detail::LoopPoller& poller = detail::LoopPoller::instance();
    poller.setWakeupPacing_(detail::LoopPollerPassPacer::kDefaultSettings);
    Browser browser(domain_.name(), "*", "tag");
    // Long enough that the steps below never outlast it, however loaded the machine.
    browser.setDiscoveryInterval_(1500ms);
    const ka::ipc::Registry registry(domain_.name(), detail::registryEventsObjectName_());
    auto changes = changeSignal(registry);
    // Publishes a change and runs the loop until the wake-up pass it brought has ended.
    const auto publishAndPass = [&](std::uint64_t value) {
        const std::uint64_t before = poller.wakeupStats().wakePasses;
        changes.publish(value);
        return pumpUntil(loop_, [&] { return poller.wakeupStats().wakePasses > before; });
    };

    // The subscription's first pass, which would deliver a change published before it ran.
    pumpFor(loop_, 200ms);

    const std::uint64_t passes = browser.discoveryPasses();
    auto stats = poller.wakeupStats();
    ASSERT_TRUE(publishAndPass(1));
    EXPECT_EQ(browser.discoveryPasses(), passes + 1) << "the first change, at once";
    EXPECT_EQ(poller.wakeupStats().fruitlessPasses, stats.fruitlessPasses);

    stats = poller.wakeupStats();
    ASSERT_TRUE(publishAndPass(2));
    ASSERT_TRUE(publishAndPass(3));
    EXPECT_EQ(browser.discoveryPasses(), passes + 1) << "the next ones wait for the interval's end";
    EXPECT_EQ(poller.wakeupStats().fruitlessPasses, stats.fruitlessPasses + 2);
    ASSERT_TRUE(pumpUntil(
        loop_, [&] { return browser.discoveryPasses() == passes + 2; }, 5s));
    pumpFor(loop_, 300ms);
    EXPECT_EQ(browser.discoveryPasses(), passes + 2) << "both folded into one pass";
}

// Another account publishes the change signal in a loop: each following process runs a
// discovery pass at most once an interval and wake-up passes at the pace of fruitless
// ones, and a real change made meanwhile (an object appearing) is still seen within the
// interval.
TEST_F(KaProxyObjectBrowserTest, ChangesPublishedInALoopCostPacedPasses) {
    detail::LoopPoller& poller = detail::LoopPoller::instance();
    poller.setWakeupPacing_(detail::LoopPollerPassPacer::kDefaultSettings);
    Browser browser(domain_.name(), "*", "tag");
    BrowserSpy spy(browser);
    ChildProcess forger(childOptions("changeForger", domain_.name()), forgerAccount());
    ASSERT_TRUE(forger.started());
    ASSERT_EQ(forger.nextLine(), "forging");
    // Past the wake-up pace's quick credit.
    pumpFor(loop_, 1000ms);

    const std::uint64_t passesBefore = browser.discoveryPasses();
    const auto before = poller.wakeupStats();
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    pumpFor(loop_, 2000ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = (processCpuSeconds() - cpuBefore) / seconds;
    const double discovery = static_cast<double>(browser.discoveryPasses() - passesBefore) / seconds;
    const auto after = poller.wakeupStats();
    const double wakePasses = static_cast<double>(after.wakePasses - before.wakePasses) / seconds;

    // A real change during the loop.
    auto child = startObject();
    const auto appearing = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil(
        loop_, [&] { return !spy.appeared.empty(); }, 10s));
    const double seen = std::chrono::duration<double>(std::chrono::steady_clock::now() - appearing).count();

    forger.writeLine("stop");
    const std::string publishedText = forger.nextLine();
    ASSERT_NE(publishedText, "<none>");
    EXPECT_EQ(forger.wait(), 0);
    child->writeLine("quit");
    EXPECT_EQ(child->wait(), 0);

    const double interval = std::chrono::duration<double>(KaProxyObjectBrowserPace::kDefaultInterval).count();
    const double sustained =
        std::chrono::duration<double>(detail::LoopPollerPassPacer::kDefaultSettings.sustainedSpacing).count();
    EXPECT_LE(discovery, 1 / interval + 1);
    // Fruitless passes at their sustained pace, and the ones that ran discovery.
    EXPECT_LE(wakePasses, 1 / sustained + 1 / interval + 2);
    EXPECT_GT(std::stoull(publishedText), static_cast<std::uint64_t>(10 * (1 / sustained + 1 / interval) * seconds))
        << "the forger published far more often than that";
    // Within the interval, with a generous allowance for a loaded machine.
    EXPECT_LT(seen, interval + 1.5);
    // Generous: a few hundredths of a core; a pass per change burnt one.
    EXPECT_LT(share, 0.25);
    std::printf("forged changes: %.1f discovery and %.1f wake-up passes a second, %.3f of a core; a real change "
                "seen after %.0f ms\n",
                discovery, wakePasses, share, seen * 1000);
}

} // namespace
