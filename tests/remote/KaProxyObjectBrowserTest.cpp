#include "remote/KaProxyObjectBrowser.h"

#include "core/runtime/KaCoreApplication.h"
#include "remote/KaRemoteObject.h"
#include "remote/ProxyObjectBase.h"

#include "support/remote_config_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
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

} // namespace
