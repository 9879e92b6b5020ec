// Folders of the user's own against what another account can do to a shared folder: a
// folder, link or pipe made first, a folder it owns on the way, write bits left open. The
// tests run as root and stand in for another account with an unprivileged uid; the cases
// that need the test to be another user run in a forked child under that uid.
#include "core/platform/KaOwnFolder.h"
#include "core/platform/KaUserHome.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalyx::test::runInForkedChild;
using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;
using Access = KaOwnFolder::Access;
using Problem = KaOwnFolder::Problem;

constexpr uid_t kOtherAccount = 65534;
constexpr gid_t kOtherGroup = 65534;

void makeFolder(const fs::path& path, mode_t mode, uid_t owner, gid_t group) {
    ASSERT_TRUE(fs::create_directory(path)) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
}

std::string passwordHome() {
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

class KaOwnFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(base.valid());
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: handing folders to another account";
    }
    TempDir base;
};

// Each arrangement of a folder and what lies above it, for both kinds of access.
TEST_F(KaOwnFolderTest, OwnerModesAndTheFoldersAboveDecide) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> arrange; // makes root/"f"
        Problem mayRead;
        Problem closed;
    };
    const gid_t group = ::getegid();
    const std::vector<Case> cases = {
        {"private", [&](const fs::path& r) { makeFolder(r / "f", 0700, 0, group); }, Problem::None, Problem::None},
        {"readable, as homes are", [&](const fs::path& r) { makeFolder(r / "f", 0755, 0, group); }, Problem::None,
         Problem::OpenToOthers},
        {"writable by all", [&](const fs::path& r) { makeFolder(r / "f", 0777, 0, group); }, Problem::OpenToOthers,
         Problem::OpenToOthers},
        {"writable by a group of others", [&](const fs::path& r) { makeFolder(r / "f", 0770, 0, kOtherGroup); },
         Problem::OpenToOthers, Problem::OpenToOthers},
        {"another account's", [&](const fs::path& r) { makeFolder(r / "f", 0700, kOtherAccount, kOtherGroup); },
         Problem::NotOwn, Problem::NotOwn},
        {"inside another account's folder",
         [&](const fs::path& r) {
             makeFolder(r / "their", 0755, kOtherAccount, kOtherGroup);
             makeFolder(r / "their" / "f", 0700, 0, group);
             fs::create_symlink(r / "their" / "f", r / "f");
         },
         Problem::UnsafeAbove, Problem::UnsafeAbove},
        {"inside a folder all may write to",
         [&](const fs::path& r) {
             makeFolder(r / "open", 0777, 0, group);
             makeFolder(r / "open" / "f", 0700, 0, group);
             fs::create_symlink(r / "open" / "f", r / "f");
         },
         Problem::UnsafeAbove, Problem::UnsafeAbove},
        {"inside a sticky folder all may write to, as /tmp",
         [&](const fs::path& r) {
             makeFolder(r / "sticky", 01777, 0, group);
             makeFolder(r / "sticky" / "f", 0700, 0, group);
             fs::create_symlink(r / "sticky" / "f", r / "f");
         },
         Problem::None, Problem::None},
        {"a file", [&](const fs::path& r) { ASSERT_TRUE(kalyx::test::writeFile(r / "f", "x")); }, Problem::NotAFolder,
         Problem::NotAFolder},
        {"missing", [](const fs::path&) {}, Problem::Missing, Problem::Missing},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::path(base.path()) / std::to_string(++serial);
        makeFolder(root, 0700, 0, group);
        c.arrange(root);
        for (const auto& [access, expected] :
             {std::pair{Access::OthersMayRead, c.mayRead}, {Access::Private, c.closed}}) {
            const KaOwnFolder folder = KaOwnFolder::open((root / "f").string(), access);
            EXPECT_EQ(folder.problem(), expected) << (access == Access::Private ? "private" : "others may read");
            EXPECT_EQ(folder.valid(), expected == Problem::None);
            EXPECT_EQ(folder.fd() >= 0, expected == Problem::None);
        }
    }
    EXPECT_EQ(KaOwnFolder::open("relative/path", Access::OthersMayRead).problem(), Problem::NotAbsolute);
}

// A link is followed only where its last level may be one; the folder reached is what is
// checked, and its resolved path is kept.
TEST_F(KaOwnFolderTest, ALinkAsLastLevelIsResolvedOrRefused) {
    const fs::path real = fs::path(base.path()) / "real";
    makeFolder(real, 0700, 0, ::getegid());
    fs::create_symlink(real, fs::path(base.path()) / "link");
    const std::string link = base.path() + "/link";

    const KaOwnFolder followed = KaOwnFolder::open(link, Access::Private);
    ASSERT_TRUE(followed.valid()) << KaOwnFolder::describe(followed.problem());
    EXPECT_EQ(followed.path(), fs::canonical(real).string());

    const KaOwnFolder refused = KaOwnFolder::open(link, Access::Private, KaOwnFolder::LastLevel::NoLink);
    EXPECT_EQ(refused.problem(), Problem::Link);
    EXPECT_EQ(KaOwnFolder::open(real.string() + "/", Access::Private, KaOwnFolder::LastLevel::NoLink).path(),
              fs::canonical(real).string());
}

TEST_F(KaOwnFolderTest, LevelsBelowAreMadePrivateOrRefused) {
    const KaOwnFolder top = KaOwnFolder::open(base.path(), Access::Private);
    ASSERT_TRUE(top.valid());

    // Existing: a missing level is reported and nothing is made.
    EXPECT_EQ(top.below("a/b", Access::OthersMayRead, KaOwnFolder::Levels::Existing).problem(), Problem::Missing);
    EXPECT_FALSE(fs::exists(fs::path(base.path()) / "a"));

    const KaOwnFolder made = top.below("a//b/", Access::Private);
    ASSERT_TRUE(made.valid()) << KaOwnFolder::describe(made.problem());
    EXPECT_EQ(made.path(), base.path() + "/a/b");
    for (const char* level : {"a", "a/b"})
        EXPECT_EQ(fs::status(fs::path(base.path()) / level).permissions(), fs::perms::owner_all) << level;
    EXPECT_TRUE(top.below("a/b", Access::Private, KaOwnFolder::Levels::Existing).valid());

    // A level another account made first.
    makeFolder(fs::path(base.path()) / "taken", 0777, kOtherAccount, kOtherGroup);
    EXPECT_EQ(top.below("taken/x", Access::Private).problem(), Problem::UnsafeAbove);
    EXPECT_FALSE(fs::exists(fs::path(base.path()) / "taken" / "x"));
    EXPECT_EQ(top.below("taken", Access::OthersMayRead).problem(), Problem::NotOwn);

    // A link in place of a level is followed only as far as the way to its target passes.
    makeFolder(fs::path(base.path()) / "theirs", 0777, kOtherAccount, kOtherGroup);
    fs::create_symlink(fs::path(base.path()) / "theirs", fs::path(base.path()) / "linked");
    EXPECT_EQ(top.below("linked", Access::OthersMayRead).problem(), Problem::NotOwn);
    EXPECT_EQ(top.below("a/b/c", Access::Private).path(), base.path() + "/a/b/c");
}

// A folder of the user's own made in a shared folder (a working folder in /tmp): the shared
// one holds it when only the sticky bit lets others write there, and with NoLink a link
// planted at its name is refused even when it leads to a folder of the user's own.
TEST_F(KaOwnFolderTest, AFolderInASharedOneIsHeldOnlyBehindTheStickyBitAndNeverThroughALink) {
    const fs::path root = base.path();
    makeFolder(root / "sticky", 01777, 0, 0);
    makeFolder(root / "open", 0777, 0, 0);
    makeFolder(root / "theirs", 0755, kOtherAccount, kOtherGroup);
    makeFolder(root / "mine", 0755, 0, ::getegid());
    EXPECT_EQ(KaOwnFolder::openToHold((root / "open").string()).problem(), Problem::UnsafeAbove);
    EXPECT_EQ(KaOwnFolder::openToHold((root / "theirs").string()).problem(), Problem::UnsafeAbove);
    const KaOwnFolder holder = KaOwnFolder::openToHold((root / "sticky").string());
    ASSERT_TRUE(holder.valid()) << KaOwnFolder::describe(holder.problem());

    const auto below = [&](const char* name) {
        return holder.below(name, Access::OthersMayRead, KaOwnFolder::Levels::Make, 0755,
                            KaOwnFolder::LastLevel::NoLink);
    };
    EXPECT_TRUE(below("made").valid());
    EXPECT_TRUE(fs::is_directory(root / "sticky" / "made"));
    fs::create_symlink(root / "mine", root / "sticky" / "toMine");
    fs::create_symlink(root / "theirs", root / "sticky" / "toTheirs");
    EXPECT_EQ(below("toMine").problem(), Problem::Link);
    EXPECT_EQ(below("toTheirs").problem(), Problem::Link);
    EXPECT_TRUE(fs::is_empty(root / "mine"));
    EXPECT_TRUE(fs::is_empty(root / "theirs"));
}

// An entry planted where a file is expected is never kept, and a pipe never blocks.
TEST_F(KaOwnFolderTest, OpenEntryKeepsOnlyTheUsersOwnFileOfTheKindAsked) {
    const KaOwnFolder folder = KaOwnFolder::open(base.path(), Access::Private);
    ASSERT_TRUE(folder.valid());
    const fs::path root = base.path();
    ASSERT_TRUE(kalyx::test::writeFile(root / "victim", "untouched"));
    fs::create_symlink(root / "victim", root / "link");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(kalyx::test::writeFile(root / "theirs", "theirs"));
    ASSERT_EQ(::chown((root / "theirs").c_str(), kOtherAccount, kOtherGroup), 0);
    ASSERT_TRUE(kalyx::test::writeFile(root / "open", "open"));
    ASSERT_EQ(::chmod((root / "open").c_str(), 0666), 0);

    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK;
    const std::vector<std::pair<const char*, Problem>> refused = {{"link", Problem::Link},
                                                                  {"pipe", Problem::WrongType},
                                                                  {"theirs", Problem::NotOwn},
                                                                  {"open", Problem::OpenToOthers}};
    for (const auto& [name, problem] : refused) {
        EXPECT_EQ(KaOwnFolder::openEntry(folder.fd(), name, flags, S_IFREG, Access::OthersMayRead), -1) << name;
        Problem found = Problem::None;
        const int readFlags = O_RDONLY | O_NONBLOCK;
        EXPECT_EQ(KaOwnFolder::openEntry(folder.fd(), name, readFlags, S_IFREG, Access::OthersMayRead, 0600, &found),
                  -1)
            << name;
        EXPECT_EQ(found, problem) << name;
    }
    EXPECT_EQ(kalyx::test::readFile(root / "victim"), "untouched");
    Problem missing = Problem::None;
    EXPECT_EQ(KaOwnFolder::openEntry(folder.fd(), "absent", O_RDONLY, S_IFREG, Access::Private, 0600, &missing), -1);
    EXPECT_EQ(missing, Problem::Missing);

    const int fd = KaOwnFolder::openEntry(folder.fd(), "new", flags, S_IFREG, Access::Private);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(KaOwnFolder::openEntry(folder.fd(), "open", O_RDONLY, S_IFREG, Access::Private), -1);
}

// Without HOME (env -i, cron, a service manager) the home is the password database's,
// never the working folder or "/"; a home that is not the user's own gives way to the
// runtime folder, and with neither there is no place at all.
TEST_F(KaOwnFolderTest, TheUsersBaseIsTheHomeElseTheRuntimeFolderElseNone) {
    const std::string fromDatabase = passwordHome();
    ASSERT_FALSE(fromDatabase.empty());
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv variable("HOME", home);
        EXPECT_EQ(kaUserHome(), fromDatabase) << (home ? "empty" : "unset");
        EXPECT_EQ(KaOwnFolder::home().path(), fs::canonical(fromDatabase).string());
    }

    const fs::path theirs = fs::path(base.path()) / "their-home";
    makeFolder(theirs, 0755, kOtherAccount, kOtherGroup);
    const fs::path runtime = fs::path(base.path()) / "runtime";
    makeFolder(runtime, 0700, 0, ::getegid());
    ScopedEnv home("HOME", theirs.string());
    {
        ScopedEnv runtimeVariable("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(KaOwnFolder::userBase().path(), runtime.string());
        ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
        EXPECT_FALSE(KaOwnFolder::userBase().valid()) << "a runtime folder open to others";
    }
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    const KaOwnFolder none = KaOwnFolder::userBase();
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.problem(), Problem::NotOwn);
    EXPECT_EQ(none.path(), theirs.string());
}

// The group exception: a folder writable by the user's own private group (umask 002) is
// still the user's, one writable by a group with other members is not. Run as another
// account whose primary group is private to it when the system has one.
TEST_F(KaOwnFolderTest, AGroupWritableFolderIsOwnOnlyForTheUsersPrivateGroup) {
    const struct passwd* nobody = ::getpwuid(kOtherAccount);
    ASSERT_NE(nobody, nullptr);
    const fs::path folder = fs::path(base.path()) / "shared-group";
    makeFolder(folder, 0775, kOtherAccount, 0); // group root has other members than this account
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    const std::string path = folder.string();
    const auto result = runInForkedChild([&]() -> std::string {
        if (::setegid(kOtherGroup) != 0 || ::seteuid(kOtherAccount) != 0)
            return "cannot become the other account";
        return KaOwnFolder::describe(KaOwnFolder::open(path, Access::OthersMayRead).problem());
    });
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.output, KaOwnFolder::describe(Problem::OpenToOthers));

    // Root's own group ("root", no other member) counts as private to root.
    const fs::path ownGroup = fs::path(base.path()) / "own-group";
    makeFolder(ownGroup, 0775, 0, 0);
    const struct group* rootGroup = ::getgrgid(0);
    ASSERT_NE(rootGroup, nullptr);
    const bool rootAlone = std::string(rootGroup->gr_name) == "root" &&
                           (rootGroup->gr_mem[0] == nullptr ||
                            (std::string(rootGroup->gr_mem[0]) == "root" && rootGroup->gr_mem[1] == nullptr));
    EXPECT_EQ(KaOwnFolder::open(ownGroup.string(), Access::OthersMayRead).valid(), rootAlone);
}

} // namespace
