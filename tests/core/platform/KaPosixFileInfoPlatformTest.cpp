/*
 * Checks the file queries behind kaFileInfoPlatform() on real entries in a temporary folder.
 * Existence, kind and size describe what a link leads to, and absoluteFilePath() returns the
 * resolved path, or the given text when it cannot be resolved. The expected values come from
 * realpath and stat, so they hold wherever the temporary folder lies.
 */
#include "core/platform/KaPosixFileInfoPlatform.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kalyx::test::ScopedWorkingDirectory;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

// Returns an empty string on failure. That cannot pass for the platform's own fallback, the
// unchanged path, so a failed lookup here shows up as a mismatch.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

TEST(KaPosixFileInfoPlatformTest, QueriesFollowLinks) {
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(writeFile(dir / "file", "12345"));
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    const KaPosixFileInfoPlatform& info = *kaFileInfoPlatform();

    // The link reports 5, the bytes of "12345", and not the length of the path it stores. Absent
    // and dangling entries give 0.
    const struct {
        const char* name;
        bool exists;
        bool isFile;
        bool isDir;
        std::int64_t size;
    } cases[] = {{"file", true, true, false, 5},
                 {"link", true, true, false, 5},
                 {"dangling", false, false, false, 0},
                 {"missing", false, false, false, 0}};
    for (const auto& c : cases) {
        const KaString path(dir / c.name);
        EXPECT_EQ(info.exists(path), c.exists) << c.name;
        EXPECT_EQ(info.isFile(path), c.isFile) << c.name;
        EXPECT_EQ(info.isDir(path), c.isDir) << c.name;
        EXPECT_EQ(info.size(path), c.size) << c.name;
    }
    struct stat status {};
    // A folder's size depends on the file system, so it is compared with stat instead of a fixed
    // number.
    ASSERT_EQ(::stat((dir / "folder").c_str(), &status), 0);
    EXPECT_TRUE(info.isDir(KaString(dir / "folder")));
    EXPECT_FALSE(info.isFile(KaString(dir / "folder")));
    EXPECT_EQ(info.size(KaString(dir / "folder")), static_cast<std::int64_t>(status.st_size))
        << "a folder reports its entry's size";
}

TEST(KaPosixFileInfoPlatformTest, PathsAreResolvedOrLeftAsTheyAre) {
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(writeFile(dir / "file", "x"));
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    const KaPosixFileInfoPlatform& info = *kaFileInfoPlatform();

    EXPECT_EQ(info.absoluteFilePath(KaString(dir / "link")), KaString(canonical(dir / "file")));
    // "missing" does not exist, so resolution fails and even the ".." stays in the text.
    EXPECT_EQ(info.absoluteFilePath(KaString(dir / "missing/../x")), KaString(dir / "missing/../x"));
    {
        ScopedWorkingDirectory cwd(dir.path());
        ASSERT_TRUE(cwd.changed());
        EXPECT_EQ(info.absoluteFilePath(KaString(".")), KaString(canonical(dir.path())));
    }

    // The path is changed in place, hence the named variable. Each backslash becomes one slash, so
    // the doubled pair stays doubled.
    KaString path("a\\b\\\\c/d");
    info.normalizePath(path);
    EXPECT_EQ(path, KaString("a/b//c/d"));
}

} // namespace
