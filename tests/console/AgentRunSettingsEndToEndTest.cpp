// The agent run as root one way, stopped, and run the other way with no reboot between
// (README, "The agent for the accounts of a machine": the open way, objects 0666; the group
// way, objects 0660 of the group): what the earlier run left at the agent's names never
// serves the later one. Every signal and request queue of the agent's is made anew with this
// run's mode and group, which its log says once per object; the domain's tables stay the
// objects they were, open to every account; each account's console meets this run's mode;
// and what an account outside the group opened and mapped during the open run reaches
// nothing of the group run. Each test prints the times of its steps.
#include "console/NeritVpnConsoleAgentSession.h"
#include "console/NeritVpnConsoleDefaults.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/RegistryChangeNotifier.h"
#include "ipc/RegistryTable.h"
#include "ipc/RpcQueueNames.h"
#include "ipc/ShmNaming.h"
#include "ipc/SubscribersRegistryTable.h"

#include "ConsoleEndToEnd.h"
#include "support/shm_object_keeper.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace agent_run_settings_end_to_end_test {

namespace {

using namespace neritvpn::test;
using namespace neritvpn::test::e2e;
using ka::ipc::test::ShmObjectKeeper;
using kalyx::test::kThirdAccount;
using kalyx::test::kUserAccount;
using kalyx::test::kVpnUsersGroup;
using kalyx::test::TestAccount;
using Clock = std::chrono::steady_clock;

// The README's two ways for root: every account's objects, or the members' of one group.
enum class Way { Open, Group };

const char* wayWord(Way way) {
    return way == Way::Open ? "open way" : "group way";
}

mode_t modeOf(Way way) {
    return way == Way::Open ? 0666 : 0660;
}

gid_t groupOf(Way way) {
    return way == Way::Open ? 0 : kVpnUsersGroup;
}

// A group as a log line names it: its name, or "gid N" where the machine has none.
std::string groupWord(gid_t gid) {
    struct group entry {};
    struct group* found = nullptr;
    char text[4096];
    if (getgrgid_r(gid, &entry, text, sizeof(text), &found) == 0 && found != nullptr && found->gr_name[0] != '\0')
        return found->gr_name;
    return "gid " + std::to_string(gid);
}

std::string modeWord(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode));
    return text;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An object's identity and what `ls -l` shows of it.
struct Seen {
    dev_t device;
    ino_t inode;
    uid_t owner;
    gid_t group;
    mode_t mode;
};
using Objects = std::map<std::string, Seen>;

// The member's sign-in of the keeper's test: an address and password no other bytes hold.
constexpr const char* kMemberEmail = "member.of.the.group@nerit.example";
constexpr const char* kMemberPassword = "kept-descriptor-7Rq2-secret";

class AgentRunSettings : public ConsoleOnScreen {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: running the agent as root and consoles as other accounts";
        ConsoleOnScreen::SetUp();
        agentFolder_.giveTo(TestAccount{0, 0});
    }

    void TearDown() override {
        std::printf("%-70s %8s\n", "step", "seconds");
        for (const auto& [what, seconds] : steps_)
            std::printf("%-70s %8.2f\n", what.c_str(), seconds);
        std::fflush(stdout);
    }

    void note(const std::string& what, double seconds) { steps_.emplace_back(what, seconds); }

    // The agent as root the way given, from a folder of root's, its log in agentLog().
    std::unique_ptr<TestAgentProcess> startAgent(Way way, const std::string& script = demoScript()) {
        AgentRunAs root;
        root.workingFolder = agentFolder_.path.string();
        root.errorsFile = agentLog().string();
        // As the README's commands: `sudo` alone (root's own mode, 0666, named here so that
        // no variable of the caller's counts), or `sudo env KA_IPC_SHM_MODE=0660 setpriv
        // --regid=<group> --clear-groups`.
        root.environment = {{"KA_IPC_SHM_MODE", modeWord(modeOf(way))}};
        if (way == Way::Group)
            root.account = TestAccount{0, kVpnUsersGroup};
        const auto started = Clock::now();
        auto agent =
            std::make_unique<TestAgentProcess>(domain_, AgentArguments{{"--script", script}}, "NeritVpnAgent", root);
        EXPECT_TRUE(agent->ready()) << agent->startFailure() << "\n" << logSince(0);
        note(std::string(wayWord(way)) + ": agent start to its ready", since(started));
        return agent;
    }

    // Stops the agent as its administrator does (Ctrl+C, a service stop): its objects stay.
    void stopAgent(std::unique_ptr<TestAgentProcess>& agent) {
        const auto sent = Clock::now();
        agent->kill(SIGTERM);
        EXPECT_EQ(agent->wait(), 0) << logSince(0);
        note("agent stopped (SIGTERM to its end)", since(sent));
        agent.reset();
    }

    // The agent's own objects: its nine signals, its configuration signal, its request queues.
    std::vector<KaString> agentObjectNames() const {
        using ka::ipc::detail::make_shm_name;
        std::vector<KaString> names;
        for (const char* signal : agentSignals())
            names.push_back(make_shm_name(domain_.name(), kNeritVpnAgentPath, signal));
        names.push_back(make_shm_name(domain_.name(), kNeritVpnAgentPath, "__config__|NeritVpnAgent"));
        for (const char* procedure : agentProcedures())
            names.push_back(make_shm_name(domain_.name(), kNeritVpnAgentPath, ka::ipc::rpcRequestQueueName(procedure)));
        return names;
    }
    // Every account's objects: the domain's tables and change signal, the machine's table.
    std::vector<KaString> tableNames() const {
        using namespace ka::ipc::detail;
        return {RegistryTable::tableName(domain_.name()), SubscribersRegistryTable::tableName(domain_.name()),
                AppsRegistryTable::tableName(),
                make_shm_name(domain_.name(), registryEventsObjectName_(), registryEventsSignalName_())};
    }
    static std::vector<std::string> pathsOf(const std::vector<KaString>& names) {
        std::vector<std::string> paths;
        for (const KaString& name : names)
            paths.emplace_back(ka::ipc::test::shmPath(name).c_str());
        return paths;
    }
    // What each name holds now, by path; a name that holds nothing is left out.
    static Objects objectsAt(const std::vector<KaString>& names) {
        Objects seen;
        for (const std::string& path : pathsOf(names)) {
            struct stat info {};
            if (lstat(path.c_str(), &info) == 0)
                seen[path] = {info.st_dev, info.st_ino, info.st_uid, info.st_gid,
                              static_cast<mode_t>(info.st_mode & 07777)};
        }
        return seen;
    }

    // Every object of the agent's is root's, with the way's mode and group.
    void expectMadeTheWay(const Objects& objects, Way way) {
        EXPECT_EQ(objects.size(), agentObjectNames().size());
        for (const auto& [path, seen] : objects) {
            SCOPED_TRACE(path);
            EXPECT_EQ(seen.owner, 0u);
            EXPECT_EQ(seen.mode, modeOf(way)) << modeWord(seen.mode);
            EXPECT_EQ(seen.group, groupOf(way));
        }
    }
    // Each name holds another object than it did.
    static void expectEachMadeAnew(const Objects& earlier, const Objects& now) {
        for (const auto& [path, seen] : now) {
            SCOPED_TRACE(path);
            const auto before = earlier.find(path);
            ASSERT_NE(before, earlier.end());
            EXPECT_FALSE(before->second.device == seen.device && before->second.inode == seen.inode)
                << "the earlier run's object serves this run";
        }
    }
    // The tables are the objects they were, every account's.
    void expectTablesKept(const Objects& earlier) {
        const Objects now = objectsAt(tableNames());
        ASSERT_EQ(now.size(), earlier.size());
        for (const auto& [path, seen] : now) {
            SCOPED_TRACE(path);
            EXPECT_EQ(seen.inode, earlier.at(path).inode) << "a table was made anew";
            EXPECT_EQ(seen.mode, 0666u) << modeWord(seen.mode);
        }
    }
    // The agent's log names each of its objects once as made anew, and what differed; and
    // names no other object so.
    void expectLogNamesEachMadeAnew(const std::string& log, Way earlier, Way now) {
        const std::string difference = " anew: mode " + modeWord(modeOf(earlier)) + " and group " +
                                       groupWord(groupOf(earlier)) + ", where this run makes " + modeWord(modeOf(now)) +
                                       " and group " + groupWord(groupOf(now));
        std::vector<std::string> madeAnew;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find("Made shared object ") != std::string::npos)
                madeAnew.push_back(line);
        EXPECT_EQ(madeAnew.size(), agentObjectNames().size()) << log;
        for (const std::string& path : pathsOf(agentObjectNames())) {
            const std::string said = "Made shared object " + path + difference;
            int count = 0;
            for (const std::string& line : madeAnew)
                count += line.size() >= said.size() && line.compare(line.size() - said.size(), said.size(), said) == 0;
            EXPECT_EQ(count, 1) << said << "\n" << log;
        }
    }

    // The switch each test makes: the agent run the earlier way (`during` runs while it
    // does), stopped, then run the other way, with its objects and log checked. Gives the
    // later run's agent, or null when an agent did not start.
    std::unique_ptr<TestAgentProcess> runThenRunTheOtherWay(Way earlier, Way now,
                                                            const std::function<void(TestAgentProcess&)>& during = {},
                                                            const std::string& script = demoScript()) {
        auto agent = startAgent(earlier, script);
        if (!agent->ready())
            return nullptr;
        const Objects before = objectsAt(agentObjectNames());
        expectMadeTheWay(before, earlier);
        const Objects tables = objectsAt(tableNames());
        if (during)
            during(*agent);
        stopAgent(agent);
        // Nothing of the earlier run's went at its end: the later run meets all of it.
        EXPECT_EQ(objectsAt(agentObjectNames()).size(), before.size());
        const std::size_t logMark = logSize();
        agent = startAgent(now, script);
        if (!agent->ready())
            return nullptr;
        const Objects after = objectsAt(agentObjectNames());
        expectMadeTheWay(after, now);
        expectEachMadeAnew(before, after);
        expectTablesKept(tables);
        expectLogNamesEachMadeAnew(logSince(logMark), earlier, now);
        return agent;
    }

    // The account's console (the probe), once it shows its sign-in window; the time from
    // its start is noted. In the open way the window says under its form that every account
    // may read sign-ins.
    std::unique_ptr<ConsoleProcess> openConsole(const ConsoleHome& home, const TestAccount& account,
                                                std::vector<gid_t> groups, Way way) {
        const auto started = Clock::now();
        auto console = startProbeConsole(home, ConsoleAccount{account, std::move(groups)});
        EXPECT_TRUE(screen_.waitMapped(Kind::SignIn)) << console->output();
        note(std::string(wayWord(way)) + ": console start to its sign-in window", since(started));
        if (way == Way::Open) {
            EXPECT_EQ(waitPrintedText(*console, "channel| ", "Other"), kNeritVpnSignInChannelOpenText)
                << console->output();
        }
        return console;
    }

    // Signs in on the console's sign-in window: the catalog shows, and the agent took one
    // sign-in that matches; the time from Sign In is noted. In the group way nothing says
    // that other accounts read sign-ins (any earlier notice is gone), and no window ever
    // spoke of a group.
    void signIn(ConsoleProcess& console, AgentLines& calls, Way way, const std::string& email = "demo@nerit.example",
                const std::string& password = "demo") {
        const std::size_t mark = calls.mark();
        ASSERT_NE(screen_.mapped(Kind::SignIn), 0u) << console.output();
        signInByPointer(screen_.mapped(Kind::SignIn), email, password);
        const auto pressed = Clock::now();
        ASSERT_TRUE(screen_.waitMapped(Kind::Console)) << console.output();
        ASSERT_TRUE(screen_.waitCatalogShown(screen_.mapped(Kind::Console))) << console.output();
        note(std::string(wayWord(way)) + ": Sign In pressed to the catalog shown", since(pressed));
        EXPECT_EQ(calls.count(mark, "call loginUser", {"<password matches>", "<e-mail matches>"}), 1) << calls.text();
        if (way == Way::Group) {
            const std::vector<std::string> channel = printedTexts(console, "channel| ");
            EXPECT_TRUE(channel.empty() || channel.back().empty()) << console.output();
        }
        for (const std::string& line : printedTexts(console, "loading| "))
            EXPECT_EQ(line.find("serves only the members"), std::string::npos) << line;
        closeConsole(console, screen_.mapped(Kind::Console));
    }

    // A console of the account started now signs in.
    void signInThrough(AgentLines& calls, Way way, const TestAccount& account, std::vector<gid_t> groups,
                       const std::string& email = "demo@nerit.example", const std::string& password = "demo") {
        ConsoleHome home;
        home.giveTo(account);
        auto console = openConsole(home, account, std::move(groups), way);
        if (screen_.mapped(Kind::SignIn) != 0)
            signIn(*console, calls, way, email, password);
    }

    // The console's loading window says the text (its cycling dots left out).
    bool waitLoadingText(ConsoleProcess& console, std::string text) {
        while (!text.empty() && text.back() == '.')
            text.pop_back();
        return !waitPrintedText(console, "loading| ", text).empty();
    }

    fs::path agentLog() const { return agentFolder_.path / "agent-errors.log"; }
    std::size_t logSize() const { return logSince(0).size(); }
    std::string logSince(std::size_t offset) const {
        std::stringstream text;
        text << std::ifstream(agentLog()).rdbuf();
        const std::string all = text.str();
        return offset < all.size() ? all.substr(offset) : std::string();
    }

    ConsoleHome agentFolder_;
    std::vector<std::pair<std::string, double>> steps_;
};

// The open way, then the group way: every signal and request queue of the agent's is the
// group's (0660), each made anew and said once in the agent's log. A member's console that
// waited on its sign-in window across the restart binds to the new agent, no longer says
// that other accounts read sign-ins, and signs in; a console of an account outside the group
// is told which group the agent serves and sends nothing.
TEST_F(AgentRunSettings, OpenWayThenGroupWayLeavesEveryAgentObjectToTheGroup) {
    ConsoleHome memberHome;
    memberHome.giveTo(kUserAccount);
    std::unique_ptr<ConsoleProcess> member;
    auto agent = runThenRunTheOtherWay(Way::Open, Way::Group, [&](TestAgentProcess&) {
        member = openConsole(memberHome, kUserAccount, {kVpnUsersGroup}, Way::Open);
    });
    ASSERT_TRUE(agent);
    ASSERT_TRUE(member);
    const auto ready = Clock::now();
    EXPECT_FALSE(waitPrintedText(*member, "agent| ", std::to_string(agent->pid())).empty()) << member->output();
    note("group way: a console running across the restart bound to the agent", since(ready));
    ASSERT_TRUE(screen_.waitFor([&] {
        const std::vector<std::string> channel = printedTexts(*member, "channel| ");
        return !channel.empty() && channel.back().empty() && screen_.mapped(Kind::SignIn) != 0;
    })) << "the open way's notice stays\n"
        << member->output();
    AgentLines calls(*agent);
    signIn(*member, calls, Way::Group);
    member.reset();

    ConsoleHome outsiderHome;
    outsiderHome.giveTo(kThirdAccount);
    const std::size_t mark = calls.mark();
    const auto started = Clock::now();
    auto outsider = startProbeConsole(outsiderHome, ConsoleAccount{kThirdAccount, {}});
    EXPECT_TRUE(waitLoadingText(*outsider, neritVpnConsoleOutsideGroupText(kVpnUsersGroup))) << outsider->output();
    note("group way: an outsider's console start to the group's text", since(started));
    EXPECT_EQ(screen_.mapped(Kind::SignIn), 0u) << outsider->output();
    EXPECT_EQ(calls.count(mark, "call "), 0) << calls.text();
}

// The group way, then the open way: every object of the agent's is every account's
// (0666) again, each made anew and said once. Run the open way once more, the agent keeps
// every object it finds and says nothing. A console of an account outside the group gets
// the sign-in window (no word of a group, the open channel said under the form) and signs in.
TEST_F(AgentRunSettings, GroupWayThenOpenWayOpensEveryAgentObjectToEveryAccount) {
    auto agent = runThenRunTheOtherWay(Way::Group, Way::Open);
    ASSERT_TRUE(agent);
    const Objects open = objectsAt(agentObjectNames());
    stopAgent(agent);
    const std::size_t logMark = logSize();
    agent = startAgent(Way::Open);
    ASSERT_TRUE(agent->ready());
    const Objects again = objectsAt(agentObjectNames());
    ASSERT_EQ(again.size(), open.size());
    for (const auto& [path, seen] : again)
        EXPECT_EQ(seen.inode, open.at(path).inode) << path << " was made anew in a run of the same way";
    EXPECT_EQ(logSince(logMark).find("Made shared object "), std::string::npos) << logSince(logMark);

    AgentLines calls(*agent);
    signInThrough(calls, Way::Open, kThirdAccount, {});
}

// An account outside the group opened and mapped every object of the agent's, and every
// table, during the open run, and keeps the descriptors and mappings across the restart the
// group way. It read the open run's log line through them; through them it reads nothing of
// the group run: while a member signs in and the agent says a line of its log, no byte of
// the member's password, address or that line, and each descriptor of the agent's objects
// shows an empty object closed to every other account.
TEST_F(AgentRunSettings, WhatAnOutsiderKeptOfTheOpenWayReachesNothingOfTheGroupWay) {
    const std::string openLine = "open-way line 5d1f for every account";
    const std::string groupLine = "group-way line 8c2e for the members";
    const std::vector<std::string> texts = {openLine, groupLine, kMemberPassword, kMemberEmail};
    std::string script = demoScript();
    const std::pair<std::string, std::string> credentials[] = {
        {R"("email": "demo@nerit.example")", std::string(R"("email": ")") + kMemberEmail + "\""},
        {R"("password": "demo")", std::string(R"("password": ")") + kMemberPassword + "\""}};
    for (const auto& [from, to] : credentials) {
        const auto at = script.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        script.replace(at, from.size(), to);
    }
    std::vector<KaString> kept = agentObjectNames();
    const std::size_t agentObjects = kept.size();
    for (const KaString& table : tableNames())
        kept.push_back(table);

    std::unique_ptr<ShmObjectKeeper> keeper;
    auto agent = runThenRunTheOtherWay(
        Way::Open, Way::Group,
        [&](TestAgentProcess& open) {
            ASSERT_TRUE(publish(open, R"(["publish","logLine",")" + openLine + R"("])"));
            keeper = std::make_unique<ShmObjectKeeper>(kThirdAccount, pathsOf(kept), texts);
            const ShmObjectKeeper::Look look = keeper->look();
            ASSERT_TRUE(look.answered);
            for (std::size_t index = 0; index < kept.size(); ++index)
                EXPECT_EQ(look.objects[index].opened, 1) << pathsOf(kept)[index];
            // What the keeper reads is what the open run wrote, both ways.
            EXPECT_GE(look.texts[0].byDescriptor, 0) << "the open run's log line was not read through a descriptor";
            EXPECT_GE(look.texts[0].byMapping, 0) << "the open run's log line was not read through a mapping";
        },
        script);
    ASSERT_TRUE(agent);
    ASSERT_TRUE(keeper);
    AgentLines calls(*agent);
    ASSERT_TRUE(keeper->watch(true));
    ASSERT_TRUE(publish(*agent, R"(["publish","logLine",")" + groupLine + R"("])"));
    signInThrough(calls, Way::Group, kUserAccount, {kVpnUsersGroup}, kMemberEmail, kMemberPassword);
    const ShmObjectKeeper::Look look = keeper->look();
    ASSERT_TRUE(look.answered);
    EXPECT_GT(look.passes, 1) << "the keeper did not read while the member signed in";
    const auto where = [&](std::int32_t index) {
        return index < 0 ? std::string("none") : pathsOf(kept)[static_cast<std::size_t>(index)];
    };
    for (std::size_t text = 1; text < texts.size(); ++text)
        EXPECT_FALSE(look.texts[text].found())
            << "\"" << texts[text] << "\" read through a descriptor of " << where(look.texts[text].byDescriptor)
            << ", a mapping of " << where(look.texts[text].byMapping);
    for (std::size_t index = 0; index < kept.size(); ++index) {
        SCOPED_TRACE(pathsOf(kept)[index]);
        const ShmObjectKeeper::Kept& object = look.objects[index];
        if (index < agentObjects) {
            EXPECT_EQ(object.size, 0);
            EXPECT_EQ(object.mode, 0600u) << modeWord(object.mode);
            EXPECT_EQ(object.readByDescriptor, 0);
            EXPECT_EQ(object.readByMapping, 0);
        } else {
            // The tables are the same objects, every account's in both runs.
            EXPECT_EQ(object.readByMapping, object.mappedSize);
        }
    }
}

// Another account wrote into an object of the open run's (0666, every account's to write)
// while the agent was stopped: it put a line of its own where the agent's log line was, and
// garbled the header or cut the object short so that it reads as damaged. The group run
// makes the object anew as the group's, and keeps nothing of what the open run's object
// held: the group's object never serves the outsider's bytes.
TEST_F(AgentRunSettings, WhatAnOutsiderWroteIntoAnOpenWayObjectIsNotKeptByTheGroupWay) {
    const std::string openLine = "open-way line a41c said to every account";
    const std::string planted = "PLANTED by an outsider, not by the agent";
    ASSERT_EQ(openLine.size(), planted.size());
    const KaString name = ka::ipc::detail::make_shm_name(domain_.name(), kNeritVpnAgentPath, "logLine");
    const std::string path = ka::ipc::test::shmPath(name).c_str();
    const struct {
        const char* act;
        bool shorten;
    } cases[] = {{"header garbled", false}, {"cut short", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        auto agent = startAgent(Way::Open);
        ASSERT_TRUE(agent->ready());
        ASSERT_TRUE(publish(*agent, R"(["publish","logLine",")" + openLine + R"("])"));
        stopAgent(agent);
        const std::vector<unsigned char> bytes = ka::ipc::test::shmBytes(name);
        const auto at = std::search(bytes.begin(), bytes.end(), openLine.begin(), openLine.end());
        ASSERT_NE(at, bytes.end());
        const auto offset = static_cast<off_t>(at - bytes.begin());
        const auto size = static_cast<off_t>(bytes.size());
        const pid_t outsider = fork();
        if (outsider == 0) {
            // System calls only: the test process runs threads.
            const std::uint32_t garbage = 0xdeadbeef;
            const int fd = kalyx::test::becomeAccount(kThirdAccount) ? open(path.c_str(), O_RDWR | O_NOFOLLOW) : -1;
            const bool done =
                fd >= 0 && pwrite(fd, planted.data(), planted.size(), offset) == static_cast<ssize_t>(planted.size()) &&
                (c.shorten ? ftruncate(fd, size - 64) == 0 : pwrite(fd, &garbage, sizeof(garbage), 0) == 4);
            _exit(done ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(outsider, &status, 0), outsider);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the outsider could not write " << path;

        const std::size_t logMark = logSize();
        agent = startAgent(Way::Group);
        ASSERT_TRUE(agent->ready());
        const auto seen = objectsAt({name});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.begin()->second.mode, 0660u);
        EXPECT_EQ(seen.begin()->second.group, kVpnUsersGroup);
        const std::vector<unsigned char> now = ka::ipc::test::shmBytes(name);
        EXPECT_EQ(std::search(now.begin(), now.end(), planted.begin(), planted.end()), now.end())
            << "the group's object holds what the outsider wrote into the open run's\n"
            << logSince(logMark);
        stopAgent(agent);
    }
}

} // namespace

} // namespace agent_run_settings_end_to_end_test
