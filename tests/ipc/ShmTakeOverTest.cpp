// Putting a fresh object at a name in one step: what the name held is removed, or put back
// when the caller keeps it, and a folder goes with everything in it, links not followed.

#include "ipc/ShmTakeOver.h"
#include "ipc/ShmNaming.h"

#include "support/ipc_test_domain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace shm_take_over_test {

namespace {

using namespace ka::ipc;
using namespace ka::ipc::detail;
using namespace ka::ipc::test;

class ShmTakeOverTest : public ::testing::Test {
protected:
    // Some tests leave folders under their names, so the clean-up removes whole trees instead of
    // unlinking single objects. The error_code overload keeps a failed removal from throwing out
    // of the teardown, and a name already gone counts as no error.
    void TearDown() override {
        std::error_code ignored;
        for (const KaString& name : domain_.objects())
            std::filesystem::remove_all(std::string(shmPath(name)), ignored);
    }

    // The same tag gives the same name within a test, which the folder test relies on when it asks
    // for "outside" twice. Tracking it here is what lets TearDown find it.
    KaString name(const std::string& tag) { return domain_.track(make_shm_name(domain_.name(), "obj", tag)); }

    // Identifies what stands at a path, with 0 for nothing there. lstat looks at the entry itself,
    // so a link would give its own inode and not its target's.
    static ino_t inode(const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    IpcTestDomain domain_;
};

TEST_F(ShmTakeOverTest, WhatTheNameHeldGoesOrIsPutBackAsTheCallerSays) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "replaced");
        const KaString held = name(keep ? "kept" : "replaced");
        ASSERT_TRUE(writeShm(held, std::vector<unsigned char>(64, 7)));
        // The inode tells the old object from the fresh one later on, so it has to be read before
        // install can move either of them.
        const ino_t before = inode(std::string(shmPath(held)));

        const ShmTakeOver::Fresh fresh = ShmTakeOver::makePrivate(shmSystemName(held), 0640);
        ASSERT_GE(fresh.fd, 0);
        struct stat made {};
        ASSERT_EQ(fstat(fresh.fd, &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0640u);
        // A find result of 0 means the private name starts with the system name and "~"; npos or a
        // later position would fail.
        EXPECT_EQ(fresh.privateName.find(std::string(shmSystemName(held)) + "~"), 0u);

        bool asked = false;
        const auto outcome = ShmTakeOver::install(fresh, shmSystemName(held), [&](const struct stat& what) {
            asked = true;
            EXPECT_EQ(what.st_ino, before) << "the keeper is shown what the name held";
            return keep;
        });
        // The descriptor is still the caller's after install, whichever way the keeper answered.
        close(fresh.fd);
        EXPECT_TRUE(asked);
        EXPECT_EQ(outcome, keep ? ShmTakeOver::Outcome::Kept : ShmTakeOver::Outcome::Installed);
        // Kept means the very same old object is back, not a copy: its inode is unchanged.
        // Otherwise the name leads to the object made above.
        EXPECT_EQ(inode(std::string(shmPath(held))), keep ? before : made.st_ino);
        // Holds for both outcomes: the object that lost, fresh or old, must not linger there. The
        // private name brings its own leading slash, so "/dev/shm" is joined without one.
        EXPECT_EQ(inode("/dev/shm" + std::string(fresh.privateName)), 0u) << "nothing stays under the private name";
    }
}

TEST_F(ShmTakeOverTest, AFreeNameIsTakenWithoutAskingTheKeeper) {
    const KaString free = name("free");
    const ShmTakeOver::Fresh fresh = ShmTakeOver::makePrivate(shmSystemName(free), 0600);
    struct stat made {};
    ASSERT_EQ(fstat(fresh.fd, &made), 0);
    // The keeper answers true, so a call to it would fail the test here and would also ask for an
    // outcome other than the one expected below.
    const auto outcome = ShmTakeOver::install(fresh, shmSystemName(free), [](const struct stat&) {
        ADD_FAILURE() << "nothing was there to keep";
        return true;
    });
    close(fresh.fd);
    EXPECT_EQ(outcome, ShmTakeOver::Outcome::Installed);
    EXPECT_EQ(inode(std::string(shmPath(free))), made.st_ino);
}

TEST_F(ShmTakeOverTest, AFolderGoesWholeWithinItsBoundsAndLinksInItAreNotFollowed) {
    const std::string outside = std::string(shmPath(name("outside")));
    ASSERT_TRUE(writeShm(name("outside"), std::vector<unsigned char>(8, 1)));
    // Entries are named relative to this folder, which is why the calls below skip the first
    // character of the system name, its slash.
    const int shm = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(shm, 0);

    // Within the depth bound: everything goes, the link's target stays.
    const KaString shallow = name("shallow");
    std::string path = std::string(shmPath(shallow));
    std::filesystem::create_directories(path + "/a/b/c");
    // This link leads back to the folder that holds every shared object, so a walk that followed
    // it would leave the tree and reach "outside" and much else.
    std::filesystem::create_directory_symlink("/dev/shm", path + "/a/dir-link");
    std::filesystem::create_symlink(outside, path + "/a/b/file-link");
    // A fifo has no writer here, so a plain blocking open of it for reading would hang the walk.
    ASSERT_EQ(mkfifo((path + "/a/b/c/fifo").c_str(), 0600), 0);
    EXPECT_TRUE(ShmTakeOver::removeEntry(shm, std::string(shmSystemName(shallow)).c_str() + 1));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(std::filesystem::exists(outside));

    // Past it: the walk stops, and says so.
    const KaString deep = name("deep");
    path = std::string(shmPath(deep));
    std::string nested = path;
    // Twenty levels below the top folder, against three in the shallow tree, put this one past the
    // depth bound.
    for (int level = 0; level < 20; ++level)
        nested += "/d";
    std::filesystem::create_directories(nested);
    EXPECT_FALSE(ShmTakeOver::removeEntry(shm, std::string(shmSystemName(deep)).c_str() + 1));
    EXPECT_TRUE(std::filesystem::exists(path));

    // Under a private name, what is past the bound moves up to /dev/shm under another
    // private name of the same base, for a later pass; the entry itself goes.
    const std::string base = std::string(shmSystemName(deep)).substr(1);
    // The suffix is "~" and 16 lowercase hex digits, the form baseOfPrivate accepts, so this entry
    // counts as private while the same tree under its plain name did not.
    const std::string entry = base + "~0123456789abcdef";
    ASSERT_EQ(rename(path.c_str(), ("/dev/shm/" + entry).c_str()), 0);
    EXPECT_TRUE(ShmTakeOver::removeEntry(shm, entry.c_str()));
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + entry));
    int parts = 0;
    // The moved part has a name the test cannot know in advance, so it is found by its base. It is
    // not tracked for TearDown either, so the removal in this loop is also its clean-up.
    for (const auto& found : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = found.path().filename().string();
        if (ShmTakeOver::baseOfPrivate(name.c_str()) == base) {
            ++parts;
            EXPECT_TRUE(ShmTakeOver::removeEntry(shm, name.c_str())) << "the rest is within one walk";
        }
    }
    EXPECT_EQ(parts, 1);

    // Past its deadline a walk removes nothing.
    const KaString late = name("late");
    ASSERT_TRUE(writeShm(late, std::vector<unsigned char>(8, 1)));
    // The deadline lies a second in the past, so even a single small object, which needs no
    // descent, has to stay.
    EXPECT_FALSE(ShmTakeOver::removeEntry(shm, std::string(shmSystemName(late)).c_str() + 1,
                                          ShmTakeOver::Clock::now() - std::chrono::seconds(1)));
    EXPECT_TRUE(shmExists(late));
    close(shm);
}

// Only a non-empty base, "~" and exactly 16 lowercase hex digits make a private name. Uppercase
// digits, 15 digits, "-" for "~" or nothing before the "~" each give an empty base, so such
// entries are not taken for private ones.
TEST(ShmTakeOverNames, ThePrivateNamesBase) {
    EXPECT_EQ(ShmTakeOver::baseOfPrivate("ka_sig_1~0123456789abcdef"), "ka_sig_1");
    EXPECT_EQ(ShmTakeOver::baseOfPrivate("ka_sig_1~0123456789ABCDEF"), "");
    EXPECT_EQ(ShmTakeOver::baseOfPrivate("ka_sig_1~0123456789abcde"), "");
    EXPECT_EQ(ShmTakeOver::baseOfPrivate("ka_sig_1-0123456789abcdef"), "");
    EXPECT_EQ(ShmTakeOver::baseOfPrivate("~0123456789abcdef"), "");
}

} // namespace

} // namespace shm_take_over_test
