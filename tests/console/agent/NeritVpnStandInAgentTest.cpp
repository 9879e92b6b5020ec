// The scripted stand-in agent as a second process, seen through the console's own agent
// link: the typed proxy for calls, the signal binding for what the agent reports.

#include "console/agent/NeritVpnAgentProxy.h"
#include "console/agent/NeritVpnConsoleBackendBinding.h"
#include "console/agent/NeritVpnConsoleClient.h"

#include "core/runtime/KaCoreApplication.h"
#include "core/types/KaJsonDocument.h"

#include "support/KaIoTestSupport.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"
#include "support/neritvpn_test_agent_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace nerit_vpn_stand_in_agent_test {

namespace {

using namespace std::chrono_literals;
using ka::ipc::test::pumpUntil;
using neritvpn::test::AgentArguments;
using neritvpn::test::TestAgentProcess;

// The call proxy and the signal binding in the tests below both use this path, so calls and
// signals meet at the same agent object inside the test's domain.
constexpr const char* kAgentPath = "hollin/NeritVpnAgent";
// Limit for calls that should be answered. It is far above what an answer needs, so it decides
// nothing in a good run; calls meant to time out pass their own short limit, such as 100 against a
// 700 ms answer delay.
constexpr int kLimit = 10000;

std::string scriptPath(const char* name) {
    return std::string(NERITVPN_AGENT_SCRIPTS) + "/" + name;
}

// Text that is not JSON, or whose root is not an object, gives an empty object instead of an
// error. Callers therefore see missing fields, and a check on those fields is what fails.
KaJsonObject parseObject(const std::string& text) {
    KaJsonDocument document;
    KaString error;
    if (!document.loadFromJson(text, error) || !document.root().isObject())
        return {};
    return document.object();
}

// Uses the steady clock, so a change of the system time cannot disturb a measurement. The cast
// drops fractions: 699.9 ms comes back as 699.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// What the console would see of the agent: the latest value of each signal as text, and
// every authState status in the order delivered.
class SignalView {
public:
    // Each callback holds a pointer to this view, so the view must outlive the binding that
    // receives them. The fixture keeps to this by unbinding in TearDown, before its members are
    // destroyed.
    NeritVpnConsoleBackendCallbacks callbacks() {
        NeritVpnConsoleBackendCallbacks c;
        c.logLine = [this](KaString line) { latest["logLine"] = line; };
        c.stats = [this](int rx, int tx, int drop) {
            latest["stats"] = std::to_string(rx) + " " + std::to_string(tx) + " " + std::to_string(drop);
        };
        // A bool turns into "1" or "0", and the blank is added even when the detail is empty. A
        // closed tunnel without detail therefore reads "0 ", with the trailing blank that the
        // tests compare against.
        c.tunState = [this](bool up, KaString detail) { latest["tunState"] = std::to_string(up) + " " + detail; };
        c.wsState = [this](int code, KaString detail) { latest["wsState"] = std::to_string(code) + " " + detail; };
        c.clientConfigState = [this](KaString id, bool flag) {
            latest["clientConfigState"] = id + " " + std::to_string(flag);
        };
        c.assignedNetworkState = [this](KaString a, KaString b, KaString d) {
            latest["assignedNetworkState"] = a + " " + b + " " + d;
        };
        // The map keeps just the newest payload, so a short-lived status such as "authenticating"
        // could be overwritten before a test looks. The list keeps it.
        c.authState = [this](KaString json) {
            latest["authState"] = json;
            statuses.push_back(jsonStringValue(parseObject(json), "status"));
        };
        c.vpnCatalogState = [this](KaString json) { latest["vpnCatalogState"] = json; };
        c.vpnEndpointsState = [this](KaString json) { latest["vpnEndpointsState"] = json; };
        return c;
    }
    // Looks up with find, so asking about a signal that has not arrived adds no entry to the map.
    // Such a signal and one whose text is no JSON object both give an empty object, which lets a
    // wait poll before the first delivery.
    KaJsonObject payload(const char* signal) const {
        const auto found = latest.find(signal);
        return found == latest.end() ? KaJsonObject() : parseObject(found->second);
    }
    std::string field(const char* signal, const char* key) const { return jsonStringValue(payload(signal), key); }
    // The raw text, for signals whose value is not JSON. An empty result can mean either that
    // nothing was delivered or that the delivered text was empty.
    std::string value(const char* signal) const {
        const auto found = latest.find(signal);
        return found == latest.end() ? std::string() : found->second;
    }
    // The size is taken within the same expression because payload() returns a temporary; a
    // reference to its array must not be kept beyond this line.
    std::size_t rows(const char* signal, const char* key) const { return payload(signal)[key].arrayValue().size(); }
    // Every signal's latest value, for the message of a wait that ran out.
    std::string seen() const {
        std::string text = "seen:";
        for (const auto& [signal, value] : latest)
            text += "\n  " + signal + " = " + value;
        return text;
    }

    // Keyed by signal name and never cleared during a test. A condition that an earlier delivery
    // already meets is true at once, so a wait for something new has to name a value that differs
    // from the one before.
    std::map<std::string, std::string> latest;
    // Grows with each authState delivery. The sign-in test clears it before each attempt, so that
    // the first entry belongs to that attempt.
    std::vector<std::string> statuses;
};

// Reads the record as one JSON object per line. A line that does not parse still adds an empty
// object, so it counts as a call and then fails the checks on its fields.
std::vector<KaJsonObject> readRecord(const std::string& path) {
    std::vector<KaJsonObject> entries;
    std::istringstream lines(kalyx::test::readFile(path));
    for (std::string line; std::getline(lines, line);)
        entries.push_back(parseObject(line));
    return entries;
}

// googletest builds a new fixture for each test, so the domain, directory, loop and view start
// fresh. The agent is a local of the test body and is destroyed before TearDown runs and before
// these members go.
class NeritVpnStandInAgentTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no agent is started without a
    // directory for its record.
    void SetUp() override { ASSERT_TRUE(dir_.valid()); }
    // Drops the callbacks while the view they point to still exists. It also runs after a test
    // body left early through a failed assertion, and for tests that never called bind().
    void TearDown() override { neritVpnConsoleUnbindBackendSignals(); }

    AgentArguments withScriptFile(const std::string& path) const {
        return {{"--script-file", path, "--record", record()}};
    }
    std::string record() const { return dir_ / "calls.jsonl"; }
    void bind() { neritVpnConsoleBindBackendSignals(domain_.name(), kAgentPath, view_.callbacks()); }
    // Runs the event loop while polling the condition, so signals can be delivered in the
    // meantime. The result tells whether the condition was met.
    bool waitFor(const std::function<bool()>& done) { return pumpUntil(loop_, done); }
    // Waits until the record at path holds that many calls and gives the count read last:
    // a call that timed out here is recorded when the agent takes it, which may be later.
    std::size_t recordedCalls(const std::string& path, std::size_t expected) {
        std::size_t count = 0;
        // The result of the wait is ignored on purpose: the caller compares the returned count, so
        // a shortfall shows as 1 against 2 instead of a bare false. With 0 expected, the first
        // read of an empty record ends the wait.
        waitFor([&] { return (count = readRecord(path).size()) == expected; });
        return count;
    }

    // Signs in with the session script's credentials and waits for its catalog.
    void signIn(NeritVpnAgentProxy& proxy, TestAgentProcess& agent) {
        ASSERT_TRUE(proxy.loginUser.call("https://ws.test", "ann@example.org", "p4ss word", kLimit));
        // Takes one line off the agent's output and discards it; the outcome is judged by the
        // signals below.
        agent.nextLine();
        ASSERT_TRUE(waitFor([&] {
            return view_.field("authState", "status") == "ready" && view_.field("vpnCatalogState", "status") == "ready";
        })) << view_.seen();
    }

    ka::ipc::test::IpcTestDomain domain_;
    kalyx::test::TempDir dir_;
    KaCoreApplication loop_;
    SignalView view_;
};

// One agent serves all three attempts, so their order matters: the two refusals come first and
// leave the session signed out, and the checks after the loop read the state left by the
// successful third.
TEST_F(NeritVpnStandInAgentTest, SignInGoesThroughAuthenticatingAndOnlyMatchesAreRecorded) {
    TestAgentProcess agent(domain_, withScriptFile(scriptPath("session.json")));
    ASSERT_TRUE(agent.ready());
    bind();
    // Each signal arrives on its own: the catalog's first value may come after the sign-in's.
    ASSERT_TRUE(waitFor([&] {
        // The starting values must be in before the loop clears the status list. A late starting
        // "logged_out" would otherwise land in the first attempt's list and pass for its outcome,
        // without "authenticating" in front of it.
        return view_.field("authState", "status") == "logged_out" && view_.field("vpnCatalogState", "status") == "idle";
    })) << view_.seen();
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");

    struct Case {
        const char* baseUrl;
        const char* email;
        const char* password;
        // The arguments as the agent prints them: a verdict for each one in place of the typed
        // text.
        const char* shown;
        const char* outcome;
        const char* error;
    };
    // The first row lacks the last letter of the password, so just the third verdict differs. The
    // second has the right password with a wrong address and e-mail and is refused with the same
    // error text, which does not tell which part was wrong.
    const std::vector<Case> cases = {
        {"https://ws.test", "ann@example.org", "p4ss wor",
         R"(["<base URL matches>","<e-mail matches>","<password differs>"])", "logged_out", "Wrong credentials"},
        {"https://elsewhere.test", "bob@example.org", "p4ss word",
         R"(["<base URL differs>","<e-mail differs>","<password matches>"])", "logged_out", "Wrong credentials"},
        // Blanks around the address and the e-mail's letter case do not matter.
        {" https://ws.test ", "ANN@example.org ", "p4ss word",
         R"(["<base URL matches>","<e-mail matches>","<password matches>"])", "ready", ""},
    };
    for (const Case& c : cases) {
        view_.statuses.clear();
        // The call answers true even for wrong credentials: it says that the attempt was taken up,
        // while the result follows later through authState.
        EXPECT_TRUE(proxy.loginUser.call(c.baseUrl, c.email, c.password, kLimit)) << c.shown;
        EXPECT_EQ(agent.nextLine(), std::string("call loginUser ") + c.shown);
        // This has to stop the test on failure, because front() below must not be called on an
        // empty list.
        ASSERT_TRUE(waitFor([&] { return !view_.statuses.empty() && view_.statuses.back() == c.outcome; })) << c.shown;
        EXPECT_EQ(view_.statuses.front(), "authenticating") << c.shown;
        EXPECT_EQ(view_.field("authState", "error"), c.error) << c.shown;
    }
    EXPECT_EQ(view_.field("authState", "email"), "ann@example.org");
    EXPECT_EQ(view_.field("authState", "displayName"), "Ann");
    EXPECT_EQ(view_.field("authState", "baseUrl"), "https://ws.test");
    ASSERT_TRUE(waitFor([&] { return view_.field("vpnCatalogState", "status") == "ready"; }));
    EXPECT_EQ(view_.rows("vpnCatalogState", "hotspots"), 2u);

    // The record holds each sign-in as three verdicts and nothing of what was typed.
    const auto entries = readRecord(record());
    // Stops on a mismatch, because the loop uses the entry's index to pick a row of verdicts.
    ASSERT_EQ(entries.size(), cases.size());
    // Rows follow the order of the cases, and columns are base URL, e-mail and password. They
    // repeat in the record's words what each case expects in the printed line.
    const std::vector<std::vector<std::string>> verdicts = {
        {"matched", "matched", "differs"}, {"differs", "differs", "matched"}, {"matched", "matched", "matched"}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(jsonStringValue(entries[i], "procedure"), "loginUser");
        // The record numbers its calls from 1, so the entry at index 0 must hold 1.
        EXPECT_EQ(entries[i]["n"].intValue(), static_cast<std::int64_t>(i + 1));
        // The size check catches an additional field, which the checks by name would pass over.
        EXPECT_EQ(entries[i].size(), 6u) << "n, procedure, the time taken and three verdicts only";
        EXPECT_GT(entries[i]["takenMs"].intValue(), 0);
        EXPECT_EQ(jsonStringValue(entries[i], "baseUrl"), verdicts[i][0]);
        EXPECT_EQ(jsonStringValue(entries[i], "email"), verdicts[i][1]);
        EXPECT_EQ(jsonStringValue(entries[i], "password"), verdicts[i][2]);
    }
    // Searches the raw text, so a leak is found in whatever field it sits. "p4ss" covers both
    // typed passwords, and "ann@" and "ANN@" are both listed because the search minds letter case.
    const std::string text = kalyx::test::readFile(record());
    for (const char* secret : {"p4ss", "ann@", "ANN@", "bob@", "ws.test", "elsewhere"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // The mask keeps the permission bits and drops the file type; 0600 lets the owner read and
    // write and nobody else.
    EXPECT_EQ(kalyx::test::modeOf(record()) & 0777, 0600u);
}

// The cases share one session and build on each other: the client is put onto Beta, taken off it
// again, then put onto Alpha.
TEST_F(NeritVpnStandInAgentTest, InspectionAndSwitchesTakeTheDeviceThenTheVpn) {
    TestAgentProcess agent(domain_, withScriptFile(scriptPath("session.json")));
    ASSERT_TRUE(agent.ready());
    bind();
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    ASSERT_TRUE(waitFor([&] { return view_.value("clientConfigState") == "me 1"; }));
    // Signed out, the agent refuses to switch anything.
    EXPECT_FALSE(proxy.setEndpointVpnState.call("dev-1", "vpn-a", true, kLimit));
    signIn(proxy, agent);

    EXPECT_FALSE(proxy.setInspectedHotspot.call("vpn-x", kLimit));
    // The refusal arrives twice: as the call's false answer, and as an error in the signal that
    // names the VPN asked for.
    ASSERT_TRUE(waitFor([&] { return view_.field("vpnEndpointsState", "error") == "Unknown VPN: vpn-x"; }));
    EXPECT_TRUE(proxy.setInspectedHotspot.call("vpn-a", kLimit));
    ASSERT_TRUE(waitFor([&] {
        // Status alone would not tell whose device list is shown, so the wait also asks for the
        // VPN that was inspected.
        return view_.field("vpnEndpointsState", "status") == "ready" &&
               view_.field("vpnEndpointsState", "hotspotId") == "vpn-a";
    }));
    EXPECT_EQ(view_.rows("vpnEndpointsState", "devices"), 2u);

    const auto deviceEnabled = [&](std::size_t row) {
        // The payload is kept in a local because the device array below is a reference into it. A
        // row beyond the list gives false, so polling is fine while the list is still short or
        // absent.
        const KaJsonObject payload = view_.payload("vpnEndpointsState");
        const KaJsonArray& devices = payload["devices"].arrayValue();
        return row < devices.size() && devices[row].objectValue()["vpnEnabled"].boolValue();
    };
    struct Case {
        const char* device;
        const char* vpn;
        bool enabled;
        bool answer;
        // Polled after the call until it holds; null where the table expects nothing to be shown,
        // as with the refused switches.
        std::function<bool()> shows;
    };
    // The device list being read is still that of vpn-a, inspected above. Row 1 turns on with
    // dev-1, and row 0 is checked in the last case, when this machine's own client "me" joins
    // Alpha. The blanks in " me " must not keep the client from being found.
    const std::vector<Case> cases = {
        {"dev-1", "vpn-a", true, true,
         [&] { return view_.field("vpnEndpointsState", "status") == "ready" && deviceEnabled(1); }},
        // The console's old order (VPN first) names neither a VPN nor a device here.
        {"vpn-a", "dev-1", false, false, nullptr},
        {"dev-9", "vpn-a", true, false, nullptr},
        {"dev-2", "vpn-b", false, true, nullptr},
        // This machine's client onto Beta: tunnel, then the link, counters and active VPN.
        {"me", "vpn-b", true, true,
         [&] {
             return view_.value("tunState") == "1 tun0" && view_.value("wsState") == "1 VPN connected to Beta" &&
                    view_.value("stats") == "5 6 7" && view_.field("vpnCatalogState", "activeHotspotId") == "vpn-b" &&
                    view_.field("authState", "activeHotspotId") == "vpn-b" &&
                    view_.value("assignedNetworkState") == "10.2.0.0/24 tun0 vpn-b";
         }},
        // And off again: only authState clears the console's active VPN.
        {" me ", "vpn-b", false, true,
         [&] {
             return view_.value("tunState") == "0 " && view_.value("wsState") == "2 Disconnected" &&
                    view_.value("stats") == "0 0 0" && view_.field("authState", "activeHotspotId").empty();
         }},
        {"me", "vpn-a", true, true,
         [&] { return view_.value("wsState") == "1 VPN connected to Alpha" && deviceEnabled(0); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proxy.setEndpointVpnState.call(c.device, c.vpn, c.enabled, kLimit), c.answer) << c.device << c.vpn;
        // Calling an empty std::function throws, so cases without a condition have to be skipped
        // here.
        if (c.shows) {
            EXPECT_TRUE(waitFor(c.shows)) << c.device << " " << c.vpn << " " << c.enabled;
        }
    }
    // Looks at the last entry alone, so the earlier calls need not be counted. It must match the
    // last case: "me", "vpn-a", true, with the device first.
    const auto entries = readRecord(record());
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(jsonStringValue(entries.back(), "procedure"), "setEndpointVpnState");
    const KaJsonArray& args = entries.back()["args"].arrayValue();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0].toString(), "me");
    EXPECT_EQ(args[1].toString(), "vpn-a");
    EXPECT_TRUE(args[2].boolValue());
}

TEST_F(NeritVpnStandInAgentTest, TheConsolesConnectionHasItsTenConfigKeysEchoedAndRecordedInOrder) {
    TestAgentProcess agent(domain_, withScriptFile(scriptPath("session.json")));
    ASSERT_TRUE(agent.ready());
    ka::ipc::test::trackObject(domain_, "hollin/gui", "__config__|gui");
    for (const char* method : {"system/saveAsFactory", "system/resetFactory"})
        ka::ipc::test::trackRpc(domain_, "hollin/gui", method, {ka::ipc::test::selfPid()});

    // As the console connects: a live agent, its own "gui" object, the signals, the push.
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    // Comparing the process ids shows that the proxy found the agent started by this test and not
    // some other process.
    ASSERT_EQ(proxy.remotePid_(), static_cast<std::uint32_t>(agent.pid()));
    ASSERT_TRUE(neritVpnConsoleAgentAlive(proxy.remotePid_()));
    // Not called afterwards; it stays alive to the end of the test, so the pushes run with the
    // console's own object present.
    NeritVpnConsoleClient client(domain_.name(), "hollin", "gui");
    bind();
    // A vector of pairs and not a map, because a map would sort the keys while the record is
    // compared by position. Numbers and booleans travel as text, and filter/src_ip checks that an
    // empty value is accepted too.
    const std::vector<std::pair<std::string, std::string>> config = {{"filter/protocol", "any"},
                                                                     {"filter/forward_mode", "all"},
                                                                     {"filter/src_ip", ""},
                                                                     {"filter/dst_ip", "10.0.0.1"},
                                                                     {"filter/port_min", "0"},
                                                                     {"filter/port_max", "65535"},
                                                                     {"vpn/full_mode", "true"},
                                                                     {"vpn/range_mode", "include"},
                                                                     {"vpn/allowed_ranges", "10.1.0.0/16"},
                                                                     {"vpn/blocked_ranges", "10.9.9.0/24"}};
    for (const auto& [key, value] : config) {
        EXPECT_TRUE(proxy.setRemoteConfig.call(key, value, kLimit)) << key;
        // Read after each call, so every printed line is matched with the push that caused it. The
        // expected list goes through the JSON writer, which takes care of quoting.
        EXPECT_EQ(agent.nextLine(),
                  "call setRemoteConfig " + KaJsonDocument(KaJsonValue(KaJsonArray{key, value})).toJson())
            << key;
    }
    // The view keeps one log line, so the test waits for the one belonging to the last key pushed.
    ASSERT_TRUE(waitFor([&] { return view_.value("logLine") == "Config vpn/blocked_ranges = 10.9.9.0/24"; }));

    const auto entries = readRecord(record());
    ASSERT_EQ(entries.size(), config.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["n"].intValue(), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(jsonStringValue(entries[i], "procedure"), "setRemoteConfig");
        const KaJsonArray& args = entries[i]["args"].arrayValue();
        ASSERT_EQ(args.size(), 2u);
        // The keys are enough to prove the order; the values were already compared through the
        // printed lines.
        EXPECT_EQ(args[0].toString(), config[i].first);
    }
}

TEST_F(NeritVpnStandInAgentTest, ASignedInScriptStartsOnItsVpnAndLogoutTakesItDown) {
    TestAgentProcess agent(domain_, withScriptFile(scriptPath("signed-in.json")));
    ASSERT_TRUE(agent.ready());
    bind();
    // No call has been made at this point: the proxy is created further down, so all of these
    // values come from the script's starting state.
    ASSERT_TRUE(waitFor([&] {
        return view_.field("authState", "status") == "ready" && view_.value("wsState") == "1 VPN connected to Alpha" &&
               view_.value("tunState") == "1 tun0" && view_.value("stats") == "1 2 3" &&
               view_.field("vpnCatalogState", "activeHotspotId") == "vpn-a" &&
               view_.value("clientConfigState") == "me 1";
    }));
    EXPECT_EQ(view_.field("authState", "email"), "ann@example.org");
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    // The answers to calls must agree with what the signals have just reported: tunnel open, link
    // connected.
    EXPECT_TRUE(proxy.tunIsOpen.call(kLimit));
    EXPECT_TRUE(proxy.wsIsConnected.call(kLimit));

    EXPECT_TRUE(proxy.logoutUser.call(kLimit));
    ASSERT_TRUE(waitFor([&] {
        return view_.field("authState", "status") == "logged_out" && view_.value("tunState") == "0 " &&
               view_.value("wsState") == "2 Disconnected" && view_.field("vpnCatalogState", "status") == "idle";
    }));
    EXPECT_FALSE(proxy.tunIsOpen.call(kLimit));
    // The agent knows vpn-a, which was the active VPN until the logout, so the refusal comes from
    // being signed out and not from an unknown id.
    EXPECT_FALSE(proxy.setInspectedHotspot.call("vpn-a", kLimit));
}

// A publish over a signal's 4096 bytes is answered with an error (a script's own states
// are held under that budget when it is read): nothing reaches the console, which keeps
// what it had, and a value that fits goes through again.
TEST_F(NeritVpnStandInAgentTest, APublishTooLargeForItsSignalIsAnsweredWithAnError) {
    TestAgentProcess agent(domain_);
    ASSERT_TRUE(agent.ready());
    bind();
    // The text is not JSON, so this test compares raw values and does not read fields.
    ASSERT_EQ(agent.command(R"(["publish","vpnCatalogState","before"])"), "ok");
    ASSERT_TRUE(waitFor([&] { return view_.value("vpnCatalogState") == "before"; }));
    // 4 bytes of length and the text: 4,097 bytes.
    EXPECT_EQ(agent.command(R"(["publish","vpnCatalogState",")" + std::string(4093, 'x') + R"("])"),
              "error too large: over 4096 bytes encoded, not published");
    // That nothing arrives cannot be waited for directly. This later publish gives the loop a
    // delivery to wait for, after which the catalog must still hold its old value.
    EXPECT_EQ(agent.command(R"(["publish","stats",1,2,3])"), "ok");
    ASSERT_TRUE(waitFor([&] { return view_.value("stats") == "1 2 3"; }));
    EXPECT_EQ(view_.value("vpnCatalogState"), "before");
    // 4 bytes of length and 4,092 of text make exactly 4,096, the largest value that still goes
    // through.
    EXPECT_EQ(agent.command(R"(["publish","vpnCatalogState",")" + std::string(4092, 'x') + R"("])"), "ok");
    ASSERT_TRUE(waitFor([&] { return view_.value("vpnCatalogState").size() == 4092; }));
}

// The cases run as one chain. Connecting to Beta opens the tunnel and link that the next two calls
// ask about, and disconnecting leaves the tunnel closed, so createTun and closeTun each have to
// bring a new value. The last case asks about the link again after disconnectWs.
TEST_F(NeritVpnStandInAgentTest, TheOtherProceduresAnswerFromTheSessionAndReportThroughTheSignals) {
    TestAgentProcess agent(domain_, withScriptFile(scriptPath("session.json")));
    ASSERT_TRUE(agent.ready());
    bind();
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    signIn(proxy, agent);
    struct Case {
        const char* name;
        // Wraps the typed call, so procedures with different arguments fit into one table.
        std::function<bool()> call;
        bool answer;
        std::function<bool()> shows;
    };
    const std::vector<Case> cases = {
        {"connectHotspot unknown", [&] { return proxy.connectHotspot.call("vpn-x", kLimit); }, false, nullptr},
        {"connectHotspot", [&] { return proxy.connectHotspot.call("vpn-b", kLimit); }, true,
         [&] { return view_.value("wsState") == "1 VPN connected to Beta" && view_.value("stats") == "5 6 7"; }},
        {"tunIsOpen", [&] { return proxy.tunIsOpen.call(kLimit); }, true, nullptr},
        {"wsIsConnected", [&] { return proxy.wsIsConnected.call(kLimit); }, true, nullptr},
        {"clearLog", [&] { return proxy.clearLog.call(kLimit); }, true,
         [&] { return view_.value("stats") == "0 0 0" && view_.value("logLine") == "Agent log cleared"; }},
        {"disconnectHotspot", [&] { return proxy.disconnectHotspot.call(kLimit); }, true,
         [&] { return view_.value("tunState") == "0 " && view_.field("authState", "activeHotspotId").empty(); }},
        {"refreshVpnEndpoints", [&] { return proxy.refreshVpnEndpoints.call("vpn-b", kLimit); }, true,
         [&] {
             return view_.field("vpnEndpointsState", "status") == "ready" &&
                    view_.field("vpnEndpointsState", "hotspotId") == "vpn-b" &&
                    view_.rows("vpnEndpointsState", "devices") == 1;
         }},
        {"refreshVpnCatalog", [&] { return proxy.refreshVpnCatalog.call(kLimit); }, true,
         [&] { return view_.field("vpnCatalogState", "status") == "ready"; }},
        {"createTun", [&] { return proxy.createTun.call(kLimit); }, true,
         [&] { return view_.value("tunState") == "1 tun0"; }},
        {"closeTun", [&] { return proxy.closeTun.call(kLimit); }, true,
         [&] { return view_.value("tunState") == "0 "; }},
        {"connectWs", [&] { return proxy.connectWs.call(kLimit); }, true,
         [&] { return view_.value("wsState") == "1 CONTROL connected"; }},
        {"disconnectWs", [&] { return proxy.disconnectWs.call(kLimit); }, true,
         [&] { return view_.value("wsState") == "2 Disconnected"; }},
        {"wsIsConnected after", [&] { return proxy.wsIsConnected.call(kLimit); }, false, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.answer) << c.name;
        if (c.shows) {
            EXPECT_TRUE(waitFor(c.shows)) << c.name;
        }
    }
}

TEST_F(NeritVpnStandInAgentTest, TheDemoScriptPlaysASignInToItsCatalog) {
    TestAgentProcess agent(domain_, withScriptFile(NERITVPN_AGENT_DEMO_SCRIPT));
    ASSERT_TRUE(agent.ready());
    bind();
    ASSERT_TRUE(waitFor([&] { return view_.field("authState", "status") == "logged_out"; }));
    NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
    // These credentials have to match those in the demo script; the line checked next tells which
    // of the three differs if the script changes.
    EXPECT_TRUE(proxy.loginUser.call("https://workspace.nerit.example", "demo@nerit.example", "demo", kLimit));
    EXPECT_EQ(agent.nextLine(), R"(call loginUser ["<base URL matches>","<e-mail matches>","<password matches>"])");
    ASSERT_TRUE(waitFor([&] {
        return view_.field("vpnCatalogState", "status") == "ready" &&
               view_.value("clientConfigState") == "client-this-machine 1";
    })) << view_.seen();
    EXPECT_EQ(view_.rows("vpnCatalogState", "hotspots"), 3u);
}

// Each mode against a proxy: what the calls get and how the agent ends.
TEST_F(NeritVpnStandInAgentTest, ModesDelaySilenceExitKillShutdownAndTerminate) {
    // Stands for "still running" in the exit column. It cannot be mistaken for an exit status,
    // which ends at 255, or for a negative signal number such as -SIGKILL.
    constexpr int kRunning = 1000;
    struct Case {
        const char* name;
        const char* script;
        std::function<void(NeritVpnAgentProxy&, TestAgentProcess&)> calls;
        int exit;
        // Counts calls the agent took, answered or not; a call that timed out on this side is
        // included.
        std::size_t recorded;
    };
    const std::vector<Case> cases = {
        {"delay", R"({"answerDelayMs":700})",
         [](NeritVpnAgentProxy& proxy, TestAgentProcess&) {
             // 100 ms is less than the 700 ms delay, so the console gives up first. The agent
             // still takes the call, which is why this case expects two records and not one.
             EXPECT_FALSE(proxy.clearLog.call(100));
             EXPECT_EQ(proxy.clearLog.lastError(), "rpc: timeout");
             const auto start = std::chrono::steady_clock::now();
             EXPECT_TRUE(proxy.clearLog.call(kLimit));
             // The bound lies 100 ms under the scripted delay, which leaves room for rounding and
             // timing.
             EXPECT_GE(since(start), 600ms);
         },
         kRunning, 2},
        {"silence", R"({"silent":true})",
         [](NeritVpnAgentProxy& proxy, TestAgentProcess&) {
             // The silent agent does not act on the request either: it is recorded, gets no
             // answer, and the process lives on.
             EXPECT_FALSE(proxy.requestShutdown.call(1500));
             EXPECT_EQ(proxy.requestShutdown.lastError(), "rpc: timeout");
             EXPECT_TRUE(neritVpnConsoleAgentAlive(proxy.remotePid_()));
         },
         kRunning, 1},
        {"exit after two calls", R"({"exitAfterCalls":2})",
         [](NeritVpnAgentProxy& proxy, TestAgentProcess& agent) {
             EXPECT_TRUE(proxy.clearLog.call(kLimit));
             // The second call reaches the limit: it is recorded, but the agent ends without
             // answering it, so the caller gets false while the exit status is a normal 0.
             EXPECT_FALSE(proxy.logoutUser.call(1000));
             EXPECT_EQ(agent.wait(), 0);
             // The object was withdrawn on the way out.
             EXPECT_EQ(proxy.remotePid_(), 0u);
         },
         0, 2},
        {"kill after one call", R"({"killAfterCalls":1,"password":"pw"})",
         [](NeritVpnAgentProxy& proxy, TestAgentProcess& agent) {
             EXPECT_FALSE(proxy.loginUser.call("u", "e", "pw", 1000));
             // A negative result names the signal that ended the process. The one recorded call
             // shows that the entry was written before the kill.
             EXPECT_EQ(agent.wait(), -SIGKILL);
             // SIGKILL leaves a process no chance to clean up after itself, so this asks whether
             // the agent is alive and does not expect a process id of 0 as after the orderly exit.
             EXPECT_FALSE(neritVpnConsoleAgentAlive(proxy.remotePid_()));
         },
         -SIGKILL, 1},
        {"shutdown", "{}",
         [](NeritVpnAgentProxy& proxy, TestAgentProcess& agent) {
             // The answer must arrive before the agent goes: the call returns true, and only then
             // does the test wait for the end.
             EXPECT_TRUE(proxy.requestShutdown.call(kLimit));
             EXPECT_EQ(agent.wait(), 0);
         },
         0, 1},
        {"end of input", "{}",
         [](NeritVpnAgentProxy&, TestAgentProcess& agent) {
             agent.closeInput();
             EXPECT_EQ(agent.wait(), 0);
         },
         0, 0},
        {"terminate", "{}",
         [](NeritVpnAgentProxy&, TestAgentProcess& agent) {
             agent.kill(SIGTERM);
             // 0 and not -SIGTERM: the agent handles the signal and leaves by its normal way out.
             EXPECT_EQ(agent.wait(), 0);
         },
         0, 0},
    };
    // Started for a demo, the agent leaves its input alone and lives until told to stop.
    const Case detached = {"no input", "{}",
                           [](NeritVpnAgentProxy& proxy, TestAgentProcess& agent) {
                               // The same step ends the agent in the "end of input" case. Here the
                               // call that follows must still be answered, and it takes
                               // requestShutdown to end the process.
                               agent.closeInput();
                               EXPECT_TRUE(proxy.clearLog.call(kLimit));
                               EXPECT_TRUE(proxy.requestShutdown.call(kLimit));
                               EXPECT_EQ(agent.wait(), 0);
                           },
                           0, 2};
    {
        SCOPED_TRACE(detached.name);
        const std::string path = dir_ / "detached.jsonl";
        // Lives in its own block, so this agent is gone before the loop starts the next one under
        // the same domain and path.
        TestAgentProcess agent(domain_, AgentArguments{{"--no-input", "--script", "{}", "--record", path}});
        ASSERT_TRUE(agent.ready());
        NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
        detached.calls(proxy, agent);
        EXPECT_EQ(recordedCalls(path, detached.recorded), detached.recorded);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate record for each case, so that its count starts from nothing.
        const std::string path = dir_ / (std::string(c.name) + ".jsonl");
        TestAgentProcess agent(domain_, AgentArguments{{"--script", c.script, "--record", path}});
        ASSERT_TRUE(agent.ready());
        NeritVpnAgentProxy proxy(domain_.name(), kAgentPath, "NeritVpnConsole");
        c.calls(proxy, agent);
        // The cases that expect an end wait for it inside their calls, so the process is already
        // collected here. For the running ones this must be false: the agent has to outlive its
        // calls.
        EXPECT_EQ(agent.reaped(), c.exit != kRunning);
        // Read while the agent is still in scope, since a call that timed out may be written only
        // now.
        EXPECT_EQ(recordedCalls(path, c.recorded), c.recorded);
    }
}

// Needs neither domain nor event loop: each of these agents is expected to stop at its command
// line or script, before there is anything to connect to.
TEST(NeritVpnStandInAgentScriptTest, BadCommandLinesAndScriptsEndWithAClearMessage) {
    kalyx::test::TempDir dir;
    ASSERT_TRUE(dir.valid());
    // Built to break the size budget and no other rule. An entry has at least 29 characters, as
    // with "vpn-0", so 200 of them come to more than 5,800, well over 4,096.
    std::string tooLarge = R"({"catalog":[)";
    for (int i = 0; i < 200; ++i)
        tooLarge += std::string(i ? "," : "") + R"({"id":"vpn-)" + std::to_string(i) + R"(","name":"A VPN"})";
    tooLarge += "]}";
    struct Case {
        std::vector<std::string> words;
        // A part of the expected error text, searched for anywhere in the output, so the wording
        // around it may differ.
        std::string message;
    };
    // Each row holds one mistake, so the message can be tied to it. Nested values are named by
    // their path, as in "credentials.email", and the last row fails because its directory was
    // never created.
    const std::vector<Case> cases = {
        {{"--script-file", scriptPath("not-json.json")}, scriptPath("not-json.json") + ": not JSON"},
        {{"--script-file", scriptPath("wrong-types.json")}, "\"catalog\" must be an array of objects"},
        {{"--script-file", dir / "none.json"}, "none.json: cannot be read"},
        {{"--script", "[1,2]"}, "the script must be a JSON object"},
        {{"--script", R"({"answerDelayMs":"slow"})"}, "\"answerDelayMs\" must be a whole number"},
        {{"--script", R"({"killAfterCalls":-1})"}, "\"killAfterCalls\" must be a whole number"},
        {{"--script", R"({"silent":"sometimes"})"}, "\"silent\" must be true or false"},
        {{"--script", R"({"stats":[1,2]})"}, "\"stats\" must be an array of three whole numbers"},
        {{"--script", R"({"credentials":{"email":{}}})"}, "\"credentials.email\" must be a text"},
        {{"--script", R"({"credentials":"ann"})"}, "\"credentials\" must be an object"},
        {{"--script", R"({"vpnDevices":{"vpn-a":[1]}})"}, "\"vpnDevices.vpn-a\" must be an array of objects"},
        {{"--script", R"({"answers":{"clearLog":"maybe"}})"}, "\"answers\".clearLog must be true, false or null"},
        {{"--script", R"({"omit":[{}]})"}, "\"omit\" must be an array of texts"},
        {{"--script", tooLarge}, "\"catalog\" is too large for one agent payload"},
        {{"--color", "red"}, "unknown option --color"},
        {{"--script"}, "--script needs a value"},
        {{"--record", dir / "missing/calls.jsonl"}, "cannot create the record"},
    };
    for (const Case& c : cases) {
        const auto result = neritvpn::test::runTestAgentToEnd(AgentArguments{c.words});
        // The same status for bad options, unreadable files and bad scripts sets them apart from
        // the 0 of an orderly end.
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    }
}

} // namespace

} // namespace nerit_vpn_stand_in_agent_test
