// The pruning of kept copies removes only copies keepAside made (its exact name forms),
// never the user's own files whose names merely begin the same way.
#include "core/io/KaFileRescue.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

TEST(KaFileRescuePruneTest, OnlyCopiesOfItsOwnNameFormsArePruned) {
    TempDir folder;
    ASSERT_TRUE(folder.valid());
    const std::string file = folder / "settings.json";
    const std::string prefix = file + ".unreadable-";
    // A thousand files of the user's own, each near a copy's name but not one.
    const std::vector<std::string> nearMisses = {
        "notes-",
        "20240101T000000Z.bak-",
        "20240101T000000Z-1",
        "20240101t000000z-",
        "20240101T000000Z-ABCDEFG",
        "2024010T000000Z-",
        "20240101T000000-",
        "20240101T000000Z--",
    };
    std::vector<std::string> usersFiles;
    for (int i = 0; usersFiles.size() < 1000; ++i) {
        usersFiles.push_back(prefix + nearMisses[static_cast<std::size_t>(i) % nearMisses.size()] + std::to_string(i));
        ASSERT_TRUE(writeFile(usersFiles.back(), "the user's"));
    }
    // Copies of the forms keepAside makes, from earlier saves.
    const std::vector<std::string> earlierCopies = {"20200101T000000Z", "20200101T000000Z-1", "20200101T000000Z-9",
                                                    "20200101T000000Z-a1b2c3d4", "20200101T000001Z"};
    for (const std::string& ending : earlierCopies)
        ASSERT_TRUE(writeFile(prefix + ending, "an earlier copy"));
    ASSERT_TRUE(writeFile(file, "{broken"));

    const KaString kept = KaFileRescue::keepAside(KaString(file));

    ASSERT_FALSE(kept.empty());
    for (const std::string& name : usersFiles)
        ASSERT_TRUE(fs::exists(name)) << name;
    std::size_t copiesLeft = fs::exists(kept.toStdString()) ? 1 : 0;
    for (const std::string& ending : earlierCopies)
        copiesLeft += fs::exists(prefix + ending) ? 1 : 0;
    EXPECT_EQ(copiesLeft, KaFileRescue::kKeptCopies);
    EXPECT_TRUE(fs::exists(kept.toStdString())) << "the copy just made is among the most recent";
}

// In a folder another account may write (a shared working folder), what it puts at the
// names of copies, with later times than the user's copies, neither counts nor goes: the
// user's own copies stay, up to the number kept, and so do its files and links.
TEST(KaFileRescuePruneTest, NamesOfCopiesHeldByAnotherAccountNeitherCountNorGo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: planting files of another account";
    constexpr uid_t kOtherAccount = 65534;
    TempDir folder;
    ASSERT_TRUE(folder.valid());
    ASSERT_EQ(::chmod(folder.path().c_str(), 01777), 0);
    const std::string file = folder / "layer.json";
    const std::string prefix = file + ".unreadable-";
    const std::vector<std::string> usersCopies = {prefix + "20200101T000000Z", prefix + "20200101T000001Z"};
    for (const std::string& copy : usersCopies)
        ASSERT_TRUE(writeFile(copy, "the user's earlier copy"));
    // Made after the user's copies: by their change time, the most recent.
    std::vector<std::string> planted;
    for (int i = 0; i < 5; ++i) {
        planted.push_back(prefix + "20300101T00000" + std::to_string(i) + "Z");
        ASSERT_TRUE(writeFile(planted.back(), "another account's"));
        ASSERT_EQ(::chown(planted.back().c_str(), kOtherAccount, kOtherAccount), 0);
    }
    planted.push_back(prefix + "20300101T000009Z");
    fs::create_symlink(usersCopies.front(), planted.back());
    ASSERT_TRUE(writeFile(file, "{broken"));

    const KaString kept = KaFileRescue::keepAside(KaString(file));

    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(fs::exists(kept.toStdString()));
    for (const std::string& copy : usersCopies)
        EXPECT_TRUE(fs::exists(copy)) << copy;
    for (const std::string& name : planted)
        EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << name;
}

} // namespace
