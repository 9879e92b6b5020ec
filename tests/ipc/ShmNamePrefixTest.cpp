#include "ipc/ShmNamePrefix.h"
#include "ipc/AppsRegistryTable.h"
#include "ipc/LoopPollerDispatchRegistry.h"
#include "ipc/Registry.h"
#include "ipc/RegistryTable.h"
#include "ipc/Signal.h"

#include "support/KaShmTestPrefix.h"
#include "support/ipc_child_process.h"
#include "support/ipc_loop_child.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;

bool inDevShm(const KaString& entry) {
    struct stat info {};
    return stat(("/dev/shm/" + entry).c_str(), &info) == 0;
}

// How many /dev/shm entries start with the prefix.
int entriesUnder(const std::string& prefix) {
    int count = 0;
    DIR* directory = opendir("/dev/shm");
    if (directory == nullptr)
        return -1;
    while (const dirent* entry = readdir(directory))
        count += std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 ? 1 : 0;
    closedir(directory);
    return count;
}

void removeEntriesUnder(const std::string& prefix) {
    DIR* directory = opendir("/dev/shm");
    if (directory == nullptr)
        return;
    while (const dirent* entry = readdir(directory)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            shm_unlink(("/" + std::string(entry->d_name)).c_str());
    }
    closedir(directory);
}

TEST(ShmNamePrefixTest, TextsGiveSafeBoundedPrefixes) {
    struct Case {
        const char* text;
        KaString prefix;
    };
    const std::string longText(40, 'a');
    for (const Case& c :
         {Case{nullptr, ""}, Case{"", ""}, Case{"kt42_", "kt42_"}, Case{"x.y-Z_9", "x.y-Z_9"}, Case{"a/b c", "a_b_c"},
          Case{"/", "_"}, Case{"\xc3\xa4", "__"}, Case{longText.c_str(), KaString(32, 'a')}})
        EXPECT_EQ(ShmNamePrefix::parse(c.text), c.prefix) << (c.text ? c.text : "(unset)");
}

TEST(ShmNamePrefixTest, ATestProcessRunsUnderAPrefixOfItsOwn) {
    const KaString own = "kt" + KaString::number(static_cast<int>(getpid())) + "_";
    EXPECT_EQ(ShmNamePrefix::current(), own);
    EXPECT_EQ(ShmNamePrefix::systemName("/ka_sig_0123456789abcdef"), "/" + own + "ka_sig_0123456789abcdef");
}

// The object is made under the prefix, while the layer's name (the one peers compute and
// the registry row holds) stays the production one.
TEST(ShmNamePrefixTest, ObjectsAndTablesAreMadeUnderThePrefixWithTheirNamesUnchanged) {
    IpcTestDomain domain;
    trackObject(domain, "obj", "sig");
    Registry registry{domain.name(), "obj"};
    Signal<int> signal{registry, "sig"};
    const KaString name = make_shm_name(domain.name(), "obj", "sig");
    const KaString& prefix = ShmNamePrefix::current();
    ASSERT_FALSE(prefix.empty());
    EXPECT_EQ(signal.shmName(), name);
    EXPECT_TRUE(inDevShm(prefix + name.substr(1)));
    EXPECT_FALSE(inDevShm(name.substr(1)));
    EXPECT_TRUE(inDevShm(prefix + RegistryTable::tableName(domain.name()).substr(1)));
    bool listed = false;
    for (const KaJsonValue& row : RegistryTable::snapshot(domain.name()))
        listed = listed || row.objectValue().at("shmName").stringValue() == name;
    EXPECT_TRUE(listed);

    AppsRegistryTable::registerDomain(domain.name());
    EXPECT_TRUE(inDevShm(prefix + AppsRegistryTable::tableName().substr(1)));
}

// A dead process's dispatch table goes only when it is of this prefix: the production
// tables (and another run's) belong to other peers.
TEST(ShmNamePrefixTest, DeadDispatchTablesGoUnderTheOwnPrefixOnly) {
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const KaString table = LoopPollerDispatchRegistry::tableName(static_cast<std::uint32_t>(gone));
    IpcTestDomain domain;
    domain.track(table);
    ASSERT_TRUE(writeShm(table, std::vector<unsigned char>(520, 0)));
    const KaString production = table;
    const int fd = shm_open(production.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << "no production table of a dead pid is expected";
    close(fd);

    EXPECT_GE(LoopPollerDispatchRegistry::purgeDeadTables(std::chrono::seconds(5)), 1u);
    EXPECT_FALSE(shmExists(table));
    EXPECT_TRUE(inDevShm(production.substr(1)));
    shm_unlink(production.c_str());
}

// Child: runs with a prefix it chose itself (its parent passed none), makes a signal,
// says its prefix and how many objects a forked child's normal exit left, then ends as
// the argument says.
KA_IPC_CHILD_ROLE(prefixOwnerMakesASignal) {
    const std::string prefix = ShmNamePrefix::current();
    Registry registry{KaString("ktp") + KaString::number(static_cast<int>(getpid())), "obj"};
    Signal<int> signal{registry, "sig"};
    childSay(prefix);
    const pid_t forked = fork();
    if (forked == 0) {
        // What its exit would remove, asked by hand; then _exit: a child forked from a process
        // with threads must not run the rest of exit, where LeakSanitizer's check can wait for
        // ever on a lock another thread held at the fork.
        kalyx::test::ShmTestPrefix::removeObjects();
        _exit(0);
    }
    waitpid(forked, nullptr, 0);
    childSay(std::to_string(entriesUnder(prefix)));
    if (argument == "kill")
        raise(SIGKILL);
    std::exit(0);
}

TEST(ShmNamePrefixTest, TheProcessThatChoseThePrefixRemovesItsObjectsAtANormalExit) {
    // An exported prefix (not one a test chose) is not taken: its objects would stay.
    const std::string exported = "kexp" + std::to_string(getpid()) + "_";
    struct Case {
        std::string given;
        std::string ending;
    };
    for (const Case& c : {Case{"", "exit"}, Case{"", "kill"}, Case{exported, "exit"}}) {
        SCOPED_TRACE(c.given + " " + c.ending);
        ChildProcess child({"prefixOwnerMakesASignal", c.ending, {{"KA_IPC_SHM_PREFIX", c.given}}, false});
        ASSERT_TRUE(child.started());
        const std::string prefix = child.nextLine();
        EXPECT_EQ(prefix, "kt" + std::to_string(child.pid()) + "_");
        const std::string left = child.nextLine();
        EXPECT_GT(std::atoi(left.c_str()), 0) << "a forked child's exit removes nothing: " << left;
        const int code = child.wait();
        if (c.ending == "exit") {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(entriesUnder(prefix), 0);
        } else {
            EXPECT_EQ(code, -SIGKILL);
            EXPECT_GT(entriesUnder(prefix), 0) << "a killed process removes nothing";
        }
        EXPECT_EQ(entriesUnder(exported), 0);
        if (prefix.size() > 3)
            removeEntriesUnder(prefix);
        removeEntriesUnder(exported);
    }
}

} // namespace
