// A hard link under a name of the layer: any account may link an object it can read and
// write under a free name (fs.protected_hardlinks allows it), so a name may hold another
// name's object, of root's, that its owner never put there. Each case links an object of
// root's (a signal of the opener's layout and type, or the domain's registry table) under
// a name and opens the name in a role, as root in this process or as a throwaway account
// in a child: a process's own names take no object with other names (root puts its own
// there), a table's name is never made whole in place through a link, a peer's object is
// judged by its owner alone; and the linked object is never written, cut or replaced.

#include "ipc/RegistryTable.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmRole.h"
#include "ipc/TypeId.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_linked_names_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using kalyx::test::kUserAccount;

ShmRole roleNamed(const std::string& text) {
    if (text == "directory")
        return ShmRole::Directory;
    if (text == "peer")
        return ShmRole::Peer;
    if (text == "private")
        return ShmRole::OwnPrivate;
    return ShmRole::Own;
}

// Opens the signal object of the name in the role; what it found, as a line.
std::string openSignal(const std::string& role, const KaString& name) {
    try {
        ShmMapping::openOrCreate(name, type_id<KaString>(), roleNamed(role));
        return "<opened>";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Child: "<role> <name>", opened as above.
KA_IPC_CHILD_ROLE(openLinkedAs) {
    const auto blank = argument.find(' ');
    childSay(openSignal(argument.substr(0, blank), KaString(argument.substr(blank + 1))));
    return 0;
}

// The object's bytes but its lock's (bytes 16 to 56 of a signal's and a table's header
// alike), which a look under the lock may leave otherwise than it found them.
std::vector<unsigned char> bytesBesideLock(const KaString& name) {
    std::vector<unsigned char> bytes = shmBytes(name);
    if (bytes.size() >= 56)
        bytes.erase(bytes.begin() + 16, bytes.begin() + 56);
    return bytes;
}

enum class Linked { Signal, RegistryTable };
// Used: the name's object, the linked one, was opened; TakenOver and MadeAnew: root put an
// object of its own at the name (for a process's own name, and for a table's name that
// held another layout); Refused: the open failed, naming the link and its owner.
enum class Outcome { Used, TakenOver, MadeAnew, Refused };

struct Case {
    const char* what;
    bool openerIsRoot;
    const char* role;
    Linked linked;
    Outcome outcome;
};

class ShmLinkedNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: switching accounts";
        table_ = RegistryTable::openOrCreate_(domain_.name());
        ASSERT_TRUE(table_);
        domain_.track(RegistryTable::tableName(domain_.name()));
    }

    KaString segment(const std::string& signal) {
        return domain_.track(make_shm_name(domain_.name(), "obj", KaString(signal)));
    }

    std::string open(const KaString& name, const Case& c) {
        if (c.openerIsRoot)
            return openSignal(c.role, name);
        ChildProcess child({"openLinkedAs", std::string(c.role) + " " + std::string(name), {}, false}, kUserAccount);
        const std::string said = child.nextLine();
        EXPECT_EQ(child.wait(), 0);
        return said;
    }

    IpcTestDomain domain_;
    std::shared_ptr<RegistryTable::Mapping> table_;
};

TEST_F(ShmLinkedNamesTest, NoNameTakesALinkForItsOwnObjectAndNothingWritesThroughIt) {
    const Case cases[] = {
        {"root's own name", true, "own", Linked::Signal, Outcome::TakenOver},
        {"root's own answer queue's name", true, "private", Linked::Signal, Outcome::TakenOver},
        {"root's own name, the registry table linked", true, "own", Linked::RegistryTable, Outcome::TakenOver},
        {"a normal account's own name", false, "own", Linked::Signal, Outcome::Refused},
        {"a normal account's answer queue's name, the registry table linked", false, "private", Linked::RegistryTable,
         Outcome::Refused},
        {"a table's name, an object of its layout linked", false, "directory", Linked::Signal, Outcome::Used},
        {"a table's name, another layout linked: not mended in place", false, "directory", Linked::RegistryTable,
         Outcome::Refused},
        {"a table's name, another layout linked, opened by root", true, "directory", Linked::RegistryTable,
         Outcome::MadeAnew},
        {"a peer's name", false, "peer", Linked::Signal, Outcome::Used},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KaString name = segment("link" + std::to_string(index));
        KaString target = RegistryTable::tableName(domain_.name());
        if (c.linked == Linked::Signal) {
            target = segment("linked" + std::to_string(index));
            ShmMapping::openOrCreate(target, type_id<KaString>());
            // As a root agent makes its objects: open to every account, which may link them.
            ASSERT_EQ(chmod(shmPath(target).c_str(), 0666), 0);
        }
        ++index;
        ASSERT_EQ(link(shmPath(target).c_str(), shmPath(name).c_str()), 0) << strerror(errno);
        const std::vector<unsigned char> bytesBefore = bytesBesideLock(target);
        const std::optional<struct stat> before = shmStat(target);
        ASSERT_TRUE(before);
        ASSERT_EQ(before->st_nlink, 2u);

        KaAnyLogCapture log;
        const std::string said = open(name, c);
        const std::optional<struct stat> at = shmStat(name);
        const std::optional<struct stat> after = shmStat(target);
        ASSERT_TRUE(at && after);
        // The linked object stays what it was, at its own name.
        EXPECT_EQ(after->st_ino, before->st_ino);
        EXPECT_EQ(after->st_size, before->st_size);
        EXPECT_TRUE(bytesBesideLock(target) == bytesBefore) << "written through the link";
        switch (c.outcome) {
        case Outcome::Used:
            EXPECT_EQ(said, "<opened>");
            EXPECT_EQ(at->st_ino, before->st_ino);
            break;
        case Outcome::Refused:
            EXPECT_EQ(said, "SHM object /dev/shm" + std::string(shmSystemName(name)) +
                                " is a link to another object, of root (uid 0)");
            EXPECT_EQ(at->st_ino, before->st_ino);
            EXPECT_EQ(after->st_nlink, 2u);
            break;
        case Outcome::TakenOver:
        case Outcome::MadeAnew: {
            EXPECT_EQ(said, "<opened>");
            EXPECT_NE(at->st_ino, before->st_ino);
            EXPECT_EQ(at->st_nlink, 1u);
            EXPECT_EQ(after->st_nlink, 1u) << "the link is gone, the object kept";
            const std::vector<std::string> lines = log.messages("ka.ipc.shm");
            const std::string reported = c.outcome == Outcome::TakenOver
                                             ? "its name held a link to another object, of root (uid 0)"
                                             : "anew: it was damaged";
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(reported) != std::string::npos;
            })) << reported;
            break;
        }
        }
        // The next case links the registry table again.
        shmUnlink(name);
    }
}

} // namespace

} // namespace shm_linked_names_test
