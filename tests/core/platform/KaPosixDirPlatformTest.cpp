/*
 * Runs the directory operations behind kaDirPlatform() against real folders, files, links and
 * pipes, and reads the disk back to judge the result. The fixture supplies a temporary folder, a
 * fixed umask and the platform object; a test lays out its tree with plain system calls and
 * helpers before it calls the platform. Links are the recurring subject: existence queries look
 * through them, removal takes the link itself, copying reads through a link to a file but skips
 * one to a folder, and listing counts both as files. Listings are compared in sorted form, since
 * the file system promises no order.
 */
#include "core/platform/KaPosixDirPlatform.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kalyx::test::modeOf;
using kalyx::test::pathExists;
using kalyx::test::readFile;
using kalyx::test::ScopedWorkingDirectory;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

// Files stands for whatever is not a real directory: the listing tests expect pipes and links to
// folders under it as well.
const KaFlagSet<EntryType> kFiles(EntryType::Files);
const KaFlagSet<EntryType> kDirectories(EntryType::Directories);
const KaFlagSet<EntryType> kBoth = kFiles | kDirectories;

// Sorting goes by byte value, so "." comes before letters and capitals before small ones. Expected
// lists must be written that way: "B.Txt", "a.txt", "atxt".
std::vector<std::string> sorted(const KaList<KaString>& list) {
    std::vector<std::string> result(list.begin(), list.end());
    std::sort(result.begin(), result.end());
    return result;
}

class KaPosixDirPlatformTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The umask is pinned so that modes
    // do not depend on the shell that starts the tests: a folder requested with 0777 or 0755 ends
    // as 0755 either way, which the mkdir test checks.
    void SetUp() override {
        ASSERT_TRUE(dir.valid());
        oldMask = ::umask(022);
    }
    // The umask belongs to the whole process, so leaving 022 in place would carry over into later
    // tests of the same program.
    void TearDown() override { ::umask(oldMask); }

    // A failed assertion leaves only this helper; the calling test records the failure and goes
    // on.
    void makeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

    // The cast reaches the concrete class and is not checked at run time, so kaDirPlatform() must
    // really return a KaPosixDirPlatform. Holding a reference leaves the object with its owner.
    KaPosixDirPlatform& platform = static_cast<KaPosixDirPlatform&>(*kaDirPlatform());
    TempDir dir;
    mode_t oldMask = 0;
};

// Backslashes turn into slashes one for one, while doubled slashes and "." or ".." parts stay. The
// separator is added only after that and only if none is there: "a//b" becomes "a//b/", but
// "./x\..\" already ends in a slash once converted and gains nothing.
TEST_F(KaPosixDirPlatformTest, PathTextsAreNormalisedOnlyInTheirSeparators) {
    const struct {
        const char* input;
        const char* normalized;
        const char* withSeparator;
    } cases[] = {
        {"a\\b\\c", "a/b/c", "a/b/c/"},
        {"a//b", "a//b", "a//b/"},
        {"/tmp", "/tmp", "/tmp/"},
        {"/tmp/", "/tmp/", "/tmp/"},
        {"", "", "/"},
        {"./x\\..\\", "./x/../", "./x/../"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform.normalizePath(KaString(c.input)), KaString(c.normalized)) << c.input;
        EXPECT_EQ(platform.normalizeWithSeparator(KaString(c.input)), KaString(c.withSeparator)) << c.input;
    }
    EXPECT_EQ(platform.pathSeparator(), KaString("/"));
}

// A dangling link counts as absent because the question is about its target, and a link to a
// folder counts as a directory. Listing judges the same link differently, as a file.
TEST_F(KaPosixDirPlatformTest, ExistenceAndTypeFollowLinks) {
    ASSERT_TRUE(writeFile(dir / "file", "x"));
    makeDir(dir / "folder");
    ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "folderlink").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);

    const struct {
        const char* name;
        bool exists;
        bool isDirectory;
    } cases[] = {{"file", true, false},
                 {"folder", true, true},
                 {"folderlink", true, true},
                 {"dangling", false, false},
                 {"missing", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform.exists(KaString(dir / c.name)), c.exists) << c.name;
        EXPECT_EQ(platform.isDirectory(KaString(dir / c.name)), c.isDirectory) << c.name;
    }
}

TEST_F(KaPosixDirPlatformTest, CurrentAndAbsolutePaths) {
    makeDir(dir / "real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    // The temporary folder may itself lie behind a link, so expected values are built on its
    // resolved path rather than on dir.path().
    const KaString canonicalDir = platform.absolutePath(KaString(dir.path()));
    ASSERT_FALSE(canonicalDir.empty());

    {
        ScopedWorkingDirectory cwd("/");
        ASSERT_TRUE(cwd.changed());
        // The root already ends in its separator, so none is added; other working folders do get
        // one, as the next block shows.
        EXPECT_EQ(platform.currentPath(), KaString("/"));
    }
    {
        ScopedWorkingDirectory cwd(dir / "link");
        ASSERT_TRUE(cwd.changed());
        // The folder was entered through "link", yet the system reports the real one.
        // currentPath() ends in a separator and absolutePath() does not, so the two results cannot
        // be swapped without adjusting the slash.
        EXPECT_EQ(platform.currentPath(), canonicalDir + "/real/");
        EXPECT_EQ(platform.absolutePath(KaString(".")), canonicalDir + "/real");
    }
    // Resolution goes step by step: "link" leads to real, ".." back to the temporary folder,
    // "link" to real again, and "." changes nothing.
    EXPECT_EQ(platform.absolutePath(KaString(dir / "link/../link/./")), canonicalDir + "/real");
    // A path that cannot be resolved comes back untouched; even "missing/.." is not shortened to
    // the folder it would name.
    EXPECT_EQ(platform.absolutePath(KaString(dir / "missing/..")), KaString(dir / "missing/.."));
}

TEST_F(KaPosixDirPlatformTest, MkdirCreatesMissingParents) {
    makeDir(dir / "a");
    const KaString deep(dir / "a/b/c");

    // Only "a" exists at this point, so both "b" and "c" have to be made by the one call.
    EXPECT_TRUE(platform.mkdir(deep));
    EXPECT_TRUE(platform.isDirectory(KaString(dir / "a/b")));
    EXPECT_TRUE(platform.isDirectory(deep));
    EXPECT_EQ(modeOf(deep), 0755u);
    EXPECT_TRUE(platform.mkdir(deep)) << "an existing directory is a success";
    // The text holds a doubled slash, two backslashes and a trailing slash. Once converted, the
    // empty parts between separators must be passed over, leaving the two levels x and x/y.
    EXPECT_TRUE(platform.mkdir(KaString(dir.path() + "//x\\\\y/")));
    EXPECT_TRUE(platform.isDirectory(KaString(dir / "x/y")));

    ASSERT_TRUE(writeFile(dir / "file", "x"));
    // A file at the last level is not taken for an existing directory, and a file further up
    // blocks the levels below it.
    EXPECT_FALSE(platform.mkdir(KaString(dir / "file")));
    EXPECT_FALSE(platform.mkdir(KaString(dir / "file/sub")));
    EXPECT_FALSE(platform.mkdir(KaString()));
}

// Guards against a relative path being treated as if it began at the root: "x\y" has to become two
// levels under the current folder.
TEST_F(KaPosixDirPlatformTest, MkdirOfARelativePathWorksBelowTheWorkingDirectory) {
    ScopedWorkingDirectory cwd(dir.path());
    ASSERT_TRUE(cwd.changed());

    EXPECT_TRUE(platform.mkdir(KaString("x\\y")));
    EXPECT_TRUE(platform.isDirectory(KaString(dir / "x/y")));
}

// The tree holds a pipe and links to a folder and a file outside it. Following either link would
// destroy "outside/keep", so that file's content is read again after each removal.
TEST_F(KaPosixDirPlatformTest, RemoveRecursivelyRemovesTreesButNeverFollowsLinks) {
    makeDir(dir / "outside");
    ASSERT_TRUE(writeFile(dir / "outside/keep", "keep"));
    makeDir(dir / "tree");
    makeDir(dir / "tree/sub");
    makeDir(dir / "tree/sub/deeper");
    ASSERT_TRUE(writeFile(dir / "tree/sub/deeper/f", "x"));
    ASSERT_TRUE(writeFile(dir / "tree/g", "x"));
    ASSERT_EQ(::mkfifo((dir / "tree/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside/keep").c_str(), (dir / "tree/filelink").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "toplink").c_str()), 0);

    // The link itself is the argument here, the case where a walk starting at the given path could
    // enter the target before noticing the link.
    EXPECT_TRUE(platform.removeRecursively(KaString(dir / "toplink")));
    EXPECT_FALSE(pathExists(dir / "toplink"));
    EXPECT_EQ(readFile(dir / "outside/keep"), "keep");

    EXPECT_TRUE(platform.removeRecursively(KaString(dir / "tree")));
    EXPECT_FALSE(pathExists(dir / "tree"));
    EXPECT_EQ(readFile(dir / "outside/keep"), "keep");

    ASSERT_TRUE(writeFile(dir / "file", "x"));
    // A plain file is accepted too, but a missing path is a failure, unlike mkdir, where finding
    // the wanted state already there counts as success.
    EXPECT_TRUE(platform.removeRecursively(KaString(dir / "file")));
    EXPECT_FALSE(pathExists(dir / "file"));
    EXPECT_FALSE(platform.removeRecursively(KaString(dir / "missing")));
}

TEST_F(KaPosixDirPlatformTest, CopyDirectoryCopiesTheTreeAndMergesIntoAnExistingDestination) {
    makeDir(dir / "src");
    makeDir(dir / "src/sub");
    // The length is passed because the zero byte would otherwise end the string after one
    // character; it shows that content is copied by length and not as text.
    ASSERT_TRUE(writeFile(dir / "src/a", std::string("a\0a", 3)));
    ASSERT_TRUE(writeFile(dir / "src/sub/b", "b"));
    ASSERT_TRUE(writeFile(dir / "target", "through the link"));
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "src/filelink").c_str()), 0);
    makeDir(dir / "dst");
    // The old content is longer on purpose: if the destination were not cut to size, its tail
    // would remain after the three new bytes.
    ASSERT_TRUE(writeFile(dir / "dst/a", "old a, longer than the new one"));
    ASSERT_TRUE(writeFile(dir / "dst/other", "stays"));

    EXPECT_TRUE(platform.copyDirectory(KaString(dir / "src"), KaString(dir / "dst")));

    EXPECT_EQ(readFile(dir / "dst/a"), std::string("a\0a", 3));
    EXPECT_EQ(readFile(dir / "dst/sub/b"), "b");
    EXPECT_EQ(readFile(dir / "dst/other"), "stays");
    EXPECT_EQ(readFile(dir / "dst/filelink"), "through the link");
    struct stat status {};
    // lstat looks at the entry itself. With stat, a copied link would also appear as a regular
    // file and the check would prove nothing.
    ASSERT_EQ(::lstat((dir / "dst/filelink").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << "a link to a file is copied as the bytes read through it";

    // Neither "new" nor "deep" exists, so the copy must also make the parents of its destination.
    EXPECT_TRUE(platform.copyDirectory(KaString(dir / "src"), KaString(dir / "new/deep")));
    EXPECT_EQ(readFile(dir / "new/deep/sub/b"), "b");
}

// "loop" points back at the source, so a copy that entered linked folders would descend into it
// again and again. Skipped entries do not count as failures, and the call still returns true.
TEST_F(KaPosixDirPlatformTest, CopyDirectorySkipsPipesAndLinksToFolders) {
    makeDir(dir / "src");
    makeDir(dir / "elsewhere");
    ASSERT_TRUE(writeFile(dir / "src/file", "x"));
    ASSERT_EQ(::mkfifo((dir / "src/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "src/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "src").c_str(), (dir / "src/loop").c_str()), 0);

    // Opening the pipe for reading would wait for a writer forever.
    EXPECT_TRUE(platform.copyDirectory(KaString(dir / "src"), KaString(dir / "dst")));

    EXPECT_EQ(readFile(dir / "dst/file"), "x");
    EXPECT_FALSE(pathExists(dir / "dst/fifo"));
    EXPECT_FALSE(pathExists(dir / "dst/dirlink"));
    EXPECT_FALSE(pathExists(dir / "dst/loop"));
}

TEST_F(KaPosixDirPlatformTest, CopyDirectoryRefusesADestinationInsideTheSource) {
    makeDir(dir / "src");
    ASSERT_TRUE(writeFile(dir / "src/file", "x"));
    ASSERT_EQ(::symlink((dir / "src").c_str(), (dir / "srclink").c_str()), 0);

    // Comparing texts alone would not catch them all: "srclink/copy" lies inside only once the
    // link is resolved, and "src/x/../copy" passes through a folder that does not exist before
    // coming back into the source.
    const char* insideTargets[] = {"src", "src/", "src/copy", "src/copy/deeper", "srclink/copy", "src/x/../copy"};
    for (const char* target : insideTargets) {
        EXPECT_FALSE(platform.copyDirectory(KaString(dir / "src"), KaString(dir / target))) << target;
    }
    // The refusal has to come before any folder is made, otherwise "copy" would be left behind in
    // the source.
    EXPECT_EQ(sorted(platform.entryList(KaString(dir / "src"), kBoth)), std::vector<std::string>{"file"})
        << "nothing was created inside the source";

    // A sibling whose name merely starts with the source's name is not inside it.
    EXPECT_TRUE(platform.copyDirectory(KaString(dir / "src"), KaString(dir / "src2")));
    EXPECT_EQ(readFile(dir / "src2/file"), "x");
}

// "clash" is a file in the source and a folder in the destination, so that one entry cannot be
// written. The result turns false, but the walk must go on, whichever of the two names it meets
// first.
TEST_F(KaPosixDirPlatformTest, CopyDirectoryReportsFailedEntriesAndMissingSources) {
    makeDir(dir / "src");
    ASSERT_TRUE(writeFile(dir / "src/clash", "file"));
    ASSERT_TRUE(writeFile(dir / "src/fine", "fine"));
    makeDir(dir / "dst");
    makeDir(dir / "dst/clash");

    EXPECT_FALSE(platform.copyDirectory(KaString(dir / "src"), KaString(dir / "dst")));
    EXPECT_EQ(readFile(dir / "dst/fine"), "fine") << "the other entries are still copied";

    EXPECT_FALSE(platform.copyDirectory(KaString(dir / "missing"), KaString(dir / "made")));
    ASSERT_TRUE(writeFile(dir / "blocker", "x"));
    // "blocker" is a file, so the destination folder cannot be made beneath it.
    EXPECT_FALSE(platform.copyDirectory(KaString(dir / "src"), KaString(dir / "blocker/sub")));
}

TEST_F(KaPosixDirPlatformTest, EntryListSelectsByKind) {
    ASSERT_TRUE(writeFile(dir / "f1", "x"));
    ASSERT_TRUE(writeFile(dir / ".hidden", "x"));
    makeDir(dir / "d1");
    ASSERT_EQ(::symlink((dir / "d1").c_str(), (dir / "dirlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

    const KaString path(dir.path());
    EXPECT_TRUE(platform.entryList(path, KaFlagSet<EntryType>()).empty());
    // "dirlink" is listed as a file because the entry's own kind decides, although isDirectory()
    // says true for it. Hidden names are included; "." and ".." appear in neither list.
    EXPECT_EQ(sorted(platform.entryList(path, kFiles)), (std::vector<std::string>{".hidden", "dirlink", "f1", "fifo"}));
    EXPECT_EQ(sorted(platform.entryList(path, kDirectories)), std::vector<std::string>{"d1"});
    EXPECT_EQ(sorted(platform.entryList(path, kBoth)),
              (std::vector<std::string>{".hidden", "d1", "dirlink", "f1", "fifo"}));
    EXPECT_TRUE(platform.entryList(KaString(dir / "missing"), kBoth).empty());
    EXPECT_TRUE(platform.entryList(KaString(dir / "f1"), kBoth).empty());
}

TEST_F(KaPosixDirPlatformTest, EntryListAppliesNameFilters) {
    for (const char* name : {"a.txt", "B.Txt", "c.json", "atxt"})
        ASSERT_TRUE(writeFile(dir / name, "x"));
    makeDir(dir / "dir.txt");
    const KaString path(dir.path());

    // A name is kept when at least one filter matches, regardless of case, and the kinds are
    // applied as well: "dir.txt" shows up only with kBoth. With "*.json" and "a*", "c.json" passes
    // by the first filter and "a.txt" by the second. An empty filter list lets everything through.
    const struct {
        KaList<KaString> filters;
        KaFlagSet<EntryType> types;
        std::vector<std::string> expected;
    } cases[] = {
        // "." keeps its expression meaning of any one character, so atxt matches too.
        {{"*.TXT"}, kFiles, {"B.Txt", "a.txt", "atxt"}},
        {{"*.TXT"}, kBoth, {"B.Txt", "a.txt", "atxt", "dir.txt"}},
        {{"*.json", "a*"}, kFiles, {"a.txt", "atxt", "c.json"}},
        {{}, kFiles, {"B.Txt", "a.txt", "atxt", "c.json"}},
        {{""}, kBoth, {}},
        {{"nothing"}, kBoth, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(platform.entryList(path, c.filters, c.types)), c.expected)
            << (c.filters.empty() ? "(no filter)" : c.filters.front());
    }
}

// Only "*" has its wildcard meaning, any run of characters; the rest is read as a regular
// expression, without regard to case, and must cover the whole name. So "file?" makes the "e"
// optional and accepts "fil" but not "file1", and "*.json" accepts "a_json" but not "json", which
// has no character left for the dot. "[ab]*" matches "Abc": one letter from the set, then
// anything.
TEST_F(KaPosixDirPlatformTest, WildcardsKeepTheirRegularExpressionMeaning) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.json", "settings.json", true},
        {"*.json", "SETTINGS.JSON", true},
        {"*.json", "a_json", true},
        {"*.json", "json", false},
        {"file?", "fil", true},
        {"file?", "file", true},
        {"file?", "file1", false},
        {"[ab]*", "Abc", true},
        {"[ab]*", "cab", false},
        {"a+", "aaa", true},
        {"(x|y)z", "yz", true},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"abc", "xabcx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform.matchesPattern(KaString(c.name), KaString(c.pattern)), c.matches)
            << c.pattern << " / " << c.name;
}

TEST_F(KaPosixDirPlatformTest, InvalidPatternsRaiseTheExpressionError) {
    // Gives the listing and the search a name to compare, so the bad pattern is reached even if it
    // is only read when the first entry turns up.
    ASSERT_TRUE(writeFile(dir / "file", "x"));

    EXPECT_THROW(platform.matchesPattern(KaString("a"), KaString("[abc")), std::regex_error);
    EXPECT_THROW(platform.entryList(KaString(dir.path()), KaList<KaString>{"(a"}, kBoth), std::regex_error);
    EXPECT_THROW(platform.findFiles(KaString(dir.path()), KaString("[")), std::regex_error);
}

// "s3/link.log" leads to a folder but is reported as a file and not entered, so "hidden.log"
// appears once, under its real folder. Here an empty pattern selects every file.
TEST_F(KaPosixDirPlatformTest, FindFilesWalksDepthFirstWithFullPaths) {
    makeDir(dir / "s1");
    makeDir(dir / "s1/s2");
    makeDir(dir / "s3");
    makeDir(dir / "elsewhere");
    ASSERT_TRUE(writeFile(dir / "elsewhere/hidden.log", "x"));
    for (const char* name : {"top.log", "s1/one.log", "s1/one.txt", "s1/s2/two.LOG", "s3/three.log"})
        ASSERT_TRUE(writeFile(dir / name, "x"));
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "s3/link.log").c_str()), 0);

    const KaString root(dir.path() + "/");
    const KaList<KaString> all = platform.findFiles(KaString(dir.path()), KaString());
    EXPECT_EQ(sorted(all), (std::vector<std::string>{root + "elsewhere/hidden.log", root + "s1/one.log",
                                                     root + "s1/one.txt", root + "s1/s2/two.LOG", root + "s3/link.log",
                                                     root + "s3/three.log", root + "top.log"}));

    // Each sub-directory's files stand together, where the walk met the sub-directory.
    for (const std::string folder : {"s1/", "s3/", "elsewhere/"}) {
        // The indexes of one folder's files have no gap exactly when last minus first plus one
        // equals their number. Three files of "s1/" at 2, 3 and 4 give 4 - 2 + 1 = 3; a foreign
        // entry among them would make it 4.
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].starts_with(root + folder))
                positions.push_back(i);
        }
        // front() and back() are undefined on an empty vector, so this must stop the test first.
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(positions.back() - positions.front() + 1, positions.size()) << folder;
    }

    // The trailing backslash counts as a separator, so results carry a single slash after "s1".
    // "two.LOG" is found because case is ignored here too.
    EXPECT_EQ(sorted(platform.findFiles(KaString(dir.path() + "/s1\\"), KaString("*.log"))),
              (std::vector<std::string>{root + "s1/one.log", root + "s1/s2/two.LOG"}));
    EXPECT_TRUE(platform.findFiles(KaString(dir / "missing"), KaString()).empty());
}

} // namespace
