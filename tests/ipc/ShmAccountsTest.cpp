// Which account's objects a process takes, and with which mode it makes its own: each
// opener is a real process of a throwaway account (or root), the objects are made by
// the test and given to an account as another user's would be.

#include "ipc/ShmAccess.h"
#include "ipc/ShmForeignObject.h"
#include "ipc/ShmMapping.h"
#include "ipc/ShmNaming.h"
#include "ipc/ShmRole.h"
#include "ipc/TypeId.h"

#include "support/KaTestAccount.h"
#include "support/ipc_child_process.h"
#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;
using kalyx::test::kOtherAccount;
using kalyx::test::kUserAccount;
using kalyx::test::TestAccount;

ShmRole roleNamed(const std::string& text) {
    if (text == "directory")
        return ShmRole::Directory;
    if (text == "peer")
        return ShmRole::Peer;
    return ShmRole::Own;
}

// Child: opens (or makes) the signal object "<role> <name>" and says what it found.
KA_IPC_CHILD_ROLE(openAsRole) {
    const auto blank = argument.find(' ');
    const KaString name(argument.substr(blank + 1));
    try {
        ShmMapping::openOrCreate(name, type_id<KaString>(), roleNamed(argument.substr(0, blank)));
        childSay("<opened>");
    } catch (const std::exception& error) {
        childSay(error.what());
    }
    return 0;
}

enum class Maker { Nobody, Opener, Root, Other };
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
constexpr gid_t kVpnUsers = kalyx::test::kVpnUsersGroup;
// What the maker left under the name: a signal object, an empty file (as `touch` leaves
// one), a short file, a folder, or a signal object whose header another process zeroed.
enum class Left { Object, Empty, Short, Folder, Blanked };
// MadeAnew: the damaged object replaced by a whole one of the opener's; Damaged: refused
// as damaged, left as it is.
enum class Outcome { Made, Used, TakenOver, Refused, Closed, MadeAnew, Damaged };

struct Case {
    const char* what;
    bool openerIsRoot;
    const char* role;
    Maker maker;
    mode_t mode; // of the object made beforehand
    Left left;
    Outcome outcome;
    mode_t modeAfter = 0; // the object's mode afterwards, when one is expected
    const char* modeVariable = nullptr;
    // The group of the object made beforehand and of a root opener (the maker's and root's
    // own when unset), and the object's group afterwards, when one is expected.
    gid_t makerGroup = kNoGroup;
    gid_t openerGroup = kNoGroup;
    gid_t groupAfter = kNoGroup;
};

class ShmAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kalyx::test::canSwitchAccounts())
            GTEST_SKIP() << "needs root: switching accounts";
    }

    KaString segment(const std::string& signal) {
        return domain_.track(make_shm_name(domain_.name(), "obj", KaString(signal)));
    }

    // Makes the object as the maker's would be: a signal object (or an empty file) of
    // that owner and mode.
    void make(const KaString& name, const Case& c) {
        if (c.maker == Maker::Nobody)
            return;
        if (c.left == Left::Object || c.left == Left::Blanked) {
            ShmMapping::openOrCreate(name, type_id<KaString>());
            if (c.left == Left::Blanked) {
                const int fd = shmOpen(name, O_RDWR);
                const std::uint64_t zeros = 0;
                ASSERT_EQ(pwrite(fd, &zeros, sizeof(zeros), 0), static_cast<ssize_t>(sizeof(zeros)));
                close(fd);
            }
        } else if (c.left == Left::Folder) {
            ASSERT_EQ(mkdir(shmPath(name).c_str(), 0700), 0);
        } else {
            const int fd = shmOpen(name, O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, c.left == Left::Short ? 100 : 0), 0);
            close(fd);
        }
        const TestAccount owner = c.maker == Maker::Other    ? kOtherAccount
                                  : c.maker == Maker::Opener ? kUserAccount
                                                             : TestAccount{0, 0};
        ASSERT_EQ(chown(shmPath(name).c_str(), owner.uid, c.makerGroup != kNoGroup ? c.makerGroup : owner.gid), 0);
        ASSERT_EQ(chmod(shmPath(name).c_str(), c.mode), 0);
    }

    std::string open(const KaString& name, const Case& c) {
        ChildProcess::Options options{"openAsRole", std::string(c.role) + " " + std::string(name), {}, false};
        if (c.modeVariable)
            options.environment.emplace_back("KA_IPC_SHM_MODE", c.modeVariable);
        std::optional<TestAccount> account = kUserAccount;
        if (c.openerIsRoot)
            account =
                c.openerGroup != kNoGroup ? std::optional<TestAccount>(TestAccount{0, c.openerGroup}) : std::nullopt;
        ChildProcess child(options, account);
        const std::string said = child.nextLine();
        EXPECT_EQ(child.wait(), 0);
        return said;
    }

    IpcTestDomain domain_;
};

TEST_F(ShmAccountsTest, EachRoleTakesTheObjectsOfTheAccountsItMayTrust) {
    const Case cases[] = {
        // A process of a normal account.
        {"own object made owner-only", false, "own", Maker::Nobody, 0, Left::Object, Outcome::Made, 0600},
        {"own object under a group mode", false, "own", Maker::Nobody, 0, Left::Object, Outcome::Made, 0660, "0660"},
        {"table made for every account", false, "directory", Maker::Nobody, 0, Left::Object, Outcome::Made, 0666},
        {"own object of its own", false, "own", Maker::Opener, 0600, Left::Object, Outcome::Used, 0600},
        {"own object of root", false, "own", Maker::Root, 0666, Left::Object, Outcome::Used},
        {"own object another account left open", false, "own", Maker::Other, 0666, Left::Object, Outcome::Refused},
        {"own object another account closed", false, "own", Maker::Other, 0600, Left::Object, Outcome::Closed},
        {"peer object of another account", false, "peer", Maker::Other, 0666, Left::Object, Outcome::Refused},
        {"peer object of root closed to others", false, "peer", Maker::Root, 0600, Left::Object, Outcome::Closed},
        {"table another account made", false, "directory", Maker::Other, 0666, Left::Object, Outcome::Used, 0666},
        {"table name another account touched", false, "directory", Maker::Other, 0644, Left::Empty, Outcome::Closed},
        {"own table of an earlier version", false, "directory", Maker::Opener, 0600, Left::Object, Outcome::Used, 0666},
        {"table another account left short", false, "directory", Maker::Other, 0666, Left::Short, Outcome::Used, 0666},
        {"table of root whose header another account zeroed", false, "directory", Maker::Root, 0666, Left::Blanked,
         Outcome::Used, 0666},
        {"own object of its own, damaged", false, "own", Maker::Opener, 0600, Left::Blanked, Outcome::MadeAnew, 0600},
        {"own object of root, damaged", false, "own", Maker::Root, 0666, Left::Blanked, Outcome::Damaged},
        {"peer object of its own, damaged", false, "peer", Maker::Opener, 0600, Left::Blanked, Outcome::Damaged},
        // An earlier run of the account under other settings left the object: it is
        // replaced by one of this run's mode and group, never changed in place.
        {"own object an earlier run left open", false, "own", Maker::Opener, 0666, Left::Object, Outcome::MadeAnew,
         0600},
        {"own object an earlier run made owner-only, group mode now", false, "own", Maker::Opener, 0600, Left::Object,
         Outcome::MadeAnew, 0660, "0660"},
        {"root's open object, a group run now", true, "own", Maker::Root, 0666, Left::Object, Outcome::MadeAnew, 0660,
         "0660", kNoGroup, kVpnUsers, kVpnUsers},
        {"root's group object, an open run now", true, "own", Maker::Root, 0660, Left::Object, Outcome::MadeAnew, 0666,
         nullptr, kVpnUsers, kNoGroup, 0},
        {"root's group object, another group's run now", true, "own", Maker::Root, 0660, Left::Object,
         Outcome::MadeAnew, 0660, "0660", 0, kVpnUsers, kVpnUsers},
        {"root's group object, the same group's run", true, "own", Maker::Root, 0660, Left::Object, Outcome::Used, 0660,
         "0660", kVpnUsers, kVpnUsers, kVpnUsers},
        {"root's open object, an open run of another group", true, "own", Maker::Root, 0666, Left::Object,
         Outcome::Used, 0666, nullptr, 0, kVpnUsers, 0},
        {"root's table, a group run now", true, "directory", Maker::Root, 0666, Left::Object, Outcome::Used, 0666,
         "0660", 0, kVpnUsers, 0},
        // Root serves every account.
        {"root's own object", true, "own", Maker::Nobody, 0, Left::Object, Outcome::Made, 0666},
        {"root's own object under a narrower mode", true, "own", Maker::Nobody, 0, Left::Object, Outcome::Made, 0600,
         "0600"},
        {"root's name held by another account", true, "own", Maker::Other, 0600, Left::Object, Outcome::TakenOver,
         0666},
        {"root's name another account touched", true, "own", Maker::Other, 0644, Left::Empty, Outcome::TakenOver, 0666},
        {"caller's queue of another account", true, "peer", Maker::Other, 0600, Left::Object, Outcome::Used, 0600},
        {"table another account made open", true, "directory", Maker::Other, 0666, Left::Object, Outcome::Used, 0666},
        {"table another account made closed", true, "directory", Maker::Other, 0600, Left::Object, Outcome::TakenOver,
         0666},
        {"table name another account touched", true, "directory", Maker::Other, 0644, Left::Empty, Outcome::TakenOver,
         0666},
        {"folder another account put under a table's name", true, "directory", Maker::Other, 0700, Left::Folder,
         Outcome::TakenOver, 0666},
        {"folder another account put under root's name", true, "own", Maker::Other, 0700, Left::Folder,
         Outcome::TakenOver, 0666},
        {"root's object another account damaged", true, "own", Maker::Root, 0666, Left::Blanked, Outcome::MadeAnew,
         0666},
        {"table another account made and left short", true, "directory", Maker::Other, 0666, Left::Short,
         Outcome::MadeAnew, 0666},
        {"caller's queue of another account, damaged", true, "peer", Maker::Other, 0600, Left::Blanked,
         Outcome::Damaged},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KaString name = segment("case" + std::to_string(index++));
        make(name, c);
        const std::optional<struct stat> before = shmStat(name);
        // What another process holds of the object from before: it reaches nothing of the
        // object that holds the name afterwards.
        const int heldBefore = c.left == Left::Folder ? -1 : shmOpen(name, O_RDONLY);
        const std::string said = open(name, c);
        const std::optional<struct stat> after = shmStat(name);
        const std::string other = "uid " + std::to_string(kOtherAccount.uid);
        switch (c.outcome) {
        case Outcome::Made:
        case Outcome::Used:
        case Outcome::TakenOver:
        case Outcome::MadeAnew:
            EXPECT_EQ(said, "<opened>");
            ASSERT_TRUE(after);
            EXPECT_EQ(after->st_size, 4280);
            EXPECT_EQ(readAt<std::uint32_t>(shmBytes(name), 0), 0x53494731u) << "whole again";
            break;
        case Outcome::Damaged: {
            const std::string owner = c.maker == Maker::Root    ? "root (uid 0)"
                                      : c.maker == Maker::Other ? other
                                                                : "uid " + std::to_string(kUserAccount.uid);
            EXPECT_EQ(said, "SHM object /dev/shm" + std::string(shmSystemName(name)) + " of " + owner +
                                " is damaged (header overwritten)");
            break;
        }
        case Outcome::Refused:
            EXPECT_EQ(said,
                      "SHM object /dev/shm" + std::string(shmSystemName(name)) + " belongs to another user, " + other);
            break;
        case Outcome::Closed: {
            const std::string owner = c.maker == Maker::Root ? "root (uid 0)" : other;
            EXPECT_EQ(said, "SHM object /dev/shm" + std::string(shmSystemName(name)) + " of " + owner +
                                " cannot be opened by this account");
            break;
        }
        }
        if (c.outcome == Outcome::Refused || c.outcome == Outcome::Closed || c.outcome == Outcome::Used ||
            c.outcome == Outcome::Damaged) {
            // Refused or taken as it is: the same object, never made anew.
            ASSERT_TRUE(before && after);
            EXPECT_EQ(after->st_ino, before->st_ino);
            EXPECT_EQ(after->st_uid, before->st_uid);
        }
        if (c.outcome == Outcome::Made || c.outcome == Outcome::TakenOver || c.outcome == Outcome::MadeAnew) {
            EXPECT_EQ(after->st_uid, c.openerIsRoot ? 0u : kUserAccount.uid);
        }
        if (c.outcome == Outcome::TakenOver || c.outcome == Outcome::MadeAnew) {
            EXPECT_NE(after->st_ino, before->st_ino);
        }
        if (c.modeAfter != 0 && after) {
            EXPECT_EQ(after->st_mode & 0777, c.modeAfter);
        }
        if (c.groupAfter != kNoGroup && after) {
            EXPECT_EQ(after->st_gid, c.groupAfter);
        }
        struct stat held {};
        const bool openersOwn = c.openerIsRoot ? c.maker == Maker::Root : c.maker == Maker::Opener;
        if (heldBefore >= 0 && fstat(heldBefore, &held) == 0 && c.outcome == Outcome::MadeAnew && openersOwn) {
            // The object let go was the opener's own: emptied and closed, not left with its
            // pages to whoever holds it.
            EXPECT_EQ(held.st_size, 0);
            EXPECT_EQ(held.st_mode & 0777, 0600u);
        }
        if (heldBefore >= 0)
            close(heldBefore);
    }
}

TEST(ShmForeignObjectText, NamesTheAccountByNameWhenItHasOne) {
    EXPECT_EQ(ShmForeignObject::accountText(0), "root (uid 0)");
    EXPECT_EQ(ShmForeignObject::accountText(kOtherAccount.uid), "uid " + std::to_string(kOtherAccount.uid));
}

} // namespace
