/*
 * Runs KaDir::createPathTree on absolute, relative, mixed-separator and blocked paths. The calls'
 * return values are not looked at, so each test judges the outcome from the file system, inside a
 * temporary folder that the fixture makes anew for it.
 */
#include "core/io/KaDir.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

using kalyx::test::modeOf;
using kalyx::test::pathExists;
using kalyx::test::ScopedWorkingDirectory;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

// Follows links, as stat does, and gives false for a missing path as well as for a plain file.
bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

class KaDirTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    TempDir dir;
};

TEST_F(KaDirTest, CreatePathTreeCreatesEveryMissingLevel) {
    KaDir::createPathTree(KaString(dir / "a/b/"));
    EXPECT_TRUE(isDirectory(dir / "a"));
    EXPECT_TRUE(isDirectory(dir / "a/b"));

    // Unescaped, the tail is \c\\d///e: backslashes separate levels too, and a run of separators
    // counts as one, giving c/d/e.
    KaDir::createPathTree(KaString(dir.path() + "\\c\\\\d///e"));
    EXPECT_TRUE(isDirectory(dir / "c/d/e"));
}

TEST_F(KaDirTest, CreatePathTreeLeavesExistingLevelsAlone) {
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0700), 0);

    KaDir::createPathTree(KaString(dir / "a/b"));

    // A level remade or given other permissions would no longer show the 0700 set above.
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_TRUE(isDirectory(dir / "a/b"));
}

TEST_F(KaDirTest, CreatePathTreeStopsAtALevelThatIsAFile) {
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(dir / "a/b", "file"));

    KaDir::createPathTree(KaString(dir / "a/b/c"));

    EXPECT_FALSE(isDirectory(dir / "a/b"));
    EXPECT_FALSE(pathExists(dir / "a/b/c"));
}

TEST_F(KaDirTest, CreatePathTreeWorksOnRelativePathsAndIgnoresTheEmptyPath) {
    ScopedWorkingDirectory cwd(dir.path());
    ASSERT_TRUE(cwd.changed());

    KaDir::createPathTree(KaString());
    KaDir::createPathTree(KaString("x\\y"));

    EXPECT_TRUE(isDirectory(dir / "x/y"));
}

} // namespace
