// The start-up failure record replaces its files by files it makes: whatever already has
// the marker's name (a second name of another file, a file of another account) keeps its
// bytes, and the record still lands. A file of another account can be planted only by root.
#include "console/NeritVpnStartupFailureFiles.h"

#include "support/KaTestAccount.h"
#include "support/KaTestPrivateFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

TEST(NeritVpnStartupFailureReplaceTest, TheMarkerIsMadeAnewNeverWrittenIntoWhatHadItsName) {
    const fs::path folder = kalyx::test::TestPrivateFolders::makeScratch("neritvpn_startup_replace");
    ASSERT_FALSE(folder.empty());
    const fs::path marker = folder / "last_startup_failure.txt";
    const fs::path victim = folder / "victim.txt";
    neritVpnStartupFailurePrepare(KaString(folder.string()));
    const bool root = kalyx::test::canSwitchAccounts();
    for (const bool secondName : {true, false}) {
        if (!secondName && !root)
            break;
        SCOPED_TRACE(secondName ? "a second name of another file" : "another account's file");
        std::ofstream(victim) << "the victim's bytes";
        if (secondName) {
            fs::create_hard_link(victim, marker);
        } else {
            std::ofstream(marker) << "the other account's bytes";
            ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
        }

        neritVpnStartupFailureWriteRaw("opening", "replaced");

        EXPECT_EQ(contentOf(victim), "the victim's bytes");
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        struct stat info {};
        ASSERT_EQ(::lstat(marker.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(contentOf(marker).find("\nmessage=replaced\n"), std::string::npos) << contentOf(marker);
        fs::remove(marker);
    }
    neritVpnStartupFailurePrepare(KaString());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!root)
        GTEST_SKIP() << "needs root: planting another account's file (the second name was checked)";
}

} // namespace
