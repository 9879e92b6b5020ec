/*
 * Exercises the POSIX file operations behind kaFilePlatform() against real files, checking each
 * outcome through system calls or the support helpers rather than through the platform alone. The
 * fixture gives a test its own temporary directory, and a derived fixture adds a content file and
 * a probe for user extended attributes, skipping the test where the file system has none. Tests
 * build their files, links and folders first, call the platform, then look at return values,
 * bytes, permission bits and time stamps. Where failures are logged, a capture object has to exist
 * before the call, and messagesAt() then picks the records to compare.
 */
#include "core/platform/KaPosixFilePlatform.h"

#include "../../support/KaAnyLogCapture.h"
#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using kalyx::test::modeOf;
using kalyx::test::pathExists;
using kalyx::test::readFile;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

// messagesAt() compares this with each record's category, so messages logged by other code during
// a capture do not disturb the expected lists.
constexpr const char* kCategory = "ka.core.platform.kaplatformposix";

// Keeps capture order and duplicates, so comparing the result with a vector checks the number of
// messages as well as their text. No match gives an empty vector.
std::vector<std::string> messagesAt(const KaAnyLogCapture& log, const std::string& level) {
    std::vector<std::string> messages;
    for (const auto& record : log.records()) {
        if (record.category == kCategory && record.level == level)
            messages.push_back(record.message);
    }
    return messages;
}

class KaPosixFilePlatformTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test builds paths on a
    // directory that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Bound when the fixture is constructed, before SetUp. The fixture holds a reference and does
    // not delete the platform.
    KaFilePlatform& platform = *kaFilePlatform();
    TempDir dir;
};

TEST_F(KaPosixFilePlatformTest, IsFileFollowsLinksAndRejectsEverythingButRegularFiles) {
    ASSERT_TRUE(writeFile(dir / "file", "x"));
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    // symlink() does not check its target, so this succeeds although "gone" is never created.
    // isFile() follows the link, finds nothing and has to answer false.
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    // A FIFO exists but is not a regular file. A check that opened it for reading would block
    // until a writer came, so the type has to be found without a blocking open.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

    const struct {
        const char* name;
        bool expected;
    } cases[] = {{"file", true},      {"folder", false}, {"link", true},
                 {"dangling", false}, {"fifo", false},   {"missing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(platform.isFile(KaString(dir / c.name)), c.expected) << c.name;
    EXPECT_FALSE(platform.isFile(KaString()));
}

TEST_F(KaPosixFilePlatformTest, CopyCreatesAnExactCopyWithDefaultPermissions) {
    // The explicit length 6 keeps the embedded zero; without it the string would end after "a".
    // The line endings and 0xff show up any text conversion on the way.
    std::string bytes("a\0b\r\n\xff", 6);
    // The cast keeps the low eight bits, so i = 37 gives 259 and stores 3. As 7 is odd, the
    // pattern passes through all 256 byte values before it repeats. The file ends up 300006 bytes
    // long, so short reads or a lost block would change the result.
    for (int i = 0; i < 300000; ++i)
        bytes += static_cast<char>(i * 7);
    ASSERT_TRUE(writeFile(dir / "src", bytes));
    // 0600 differs from the 0644 expected of the target, so a copy that took over the source's
    // mode would fail the check.
    ASSERT_EQ(::chmod((dir / "src").c_str(), 0600), 0);

    // The umask belongs to the whole process, so it is fixed for the one call and put back before
    // the checks. With 022, a file created with 0666 ends up as 0644.
    const mode_t mask = ::umask(022);
    const bool copied = platform.copy(KaString(dir / "src"), KaString(dir / "dst"), false);
    ::umask(mask);

    EXPECT_TRUE(copied);
    EXPECT_EQ(readFile(dir / "dst"), bytes);
    EXPECT_EQ(modeOf(dir / "dst"), 0644u) << "permissions of the source are not carried over";
}

TEST_F(KaPosixFilePlatformTest, CopyWithoutOverwriteLeavesExistingTargetsAlone) {
    ASSERT_TRUE(writeFile(dir / "src", "new"));
    ASSERT_TRUE(writeFile(dir / "dst", "old"));
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);

    EXPECT_FALSE(platform.copy(KaString(dir / "src"), KaString(dir / "dst"), false));
    // A folder counts as an existing target too. The emptiness check below rules out a copy placed
    // inside it under the source's name.
    EXPECT_FALSE(platform.copy(KaString(dir / "src"), KaString(dir / "folder"), false));
    EXPECT_EQ(readFile(dir / "dst"), "old");
    EXPECT_EQ(readFile(dir / "src"), "new");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST_F(KaPosixFilePlatformTest, CopyWithOverwriteReplacesContentAndKeepsTargetPermissions) {
    ASSERT_TRUE(writeFile(dir / "src", "short"));
    // Longer than the source on purpose: 5 bytes written over 25 without truncation would leave 20
    // old ones at the end.
    ASSERT_TRUE(writeFile(dir / "dst", "a much longer old content"));
    // 0640 is neither the usual 0644 of a new file nor something the source was given, so finding
    // it afterwards means that the target's own mode survived.
    ASSERT_EQ(::chmod((dir / "dst").c_str(), 0640), 0);

    EXPECT_TRUE(platform.copy(KaString(dir / "src"), KaString(dir / "dst"), true));
    EXPECT_EQ(readFile(dir / "dst"), "short");
    EXPECT_EQ(modeOf(dir / "dst"), 0640u);
}

TEST_F(KaPosixFilePlatformTest, CopyFromAMissingSourceTouchesNothing) {
    ASSERT_TRUE(writeFile(dir / "dst", "old"));

    // Overwriting is allowed in both calls, so the refusal can come from the source alone. The
    // source must be found missing before the target is created or truncated, or "new" would
    // appear and "old" would be lost.
    EXPECT_FALSE(platform.copy(KaString(dir / "missing"), KaString(dir / "new"), true));
    EXPECT_FALSE(platform.copy(KaString(dir / "missing"), KaString(dir / "dst"), true));
    EXPECT_FALSE(pathExists(dir / "new"));
    EXPECT_EQ(readFile(dir / "dst"), "old");
}

TEST_F(KaPosixFilePlatformTest, CopyOfAFolderFailsWithoutCreatingTheTarget) {
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);

    // On Linux a directory can be opened read-only and fails at the first read. A copy that made
    // the target before noticing would leave an empty "dst" behind.
    EXPECT_FALSE(platform.copy(KaString(dir / "folder"), KaString(dir / "dst"), true));
    EXPECT_FALSE(pathExists(dir / "dst"));
}

TEST_F(KaPosixFilePlatformTest, CopyOfAnEmptyFileSucceeds) {
    ASSERT_TRUE(writeFile(dir / "empty", ""));
    ASSERT_TRUE(writeFile(dir / "dst", "old"));

    // Transferring zero bytes has to count as success, both for a new target and for one whose old
    // content must go.
    EXPECT_TRUE(platform.copy(KaString(dir / "empty"), KaString(dir / "new"), false));
    EXPECT_TRUE(platform.copy(KaString(dir / "empty"), KaString(dir / "dst"), true));
    EXPECT_TRUE(pathExists(dir / "new"));
    EXPECT_EQ(readFile(dir / "new"), "");
    EXPECT_EQ(readFile(dir / "dst"), "");
}

TEST_F(KaPosixFilePlatformTest, CopyOntoItselfFailsAndKeepsTheContent) {
    ASSERT_TRUE(writeFile(dir / "file", "precious"));
    // A hard link is a second name for the same inode, so comparing or resolving paths cannot
    // reveal that source and target are one file.
    ASSERT_EQ(::link((dir / "file").c_str(), (dir / "hardlink").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "symlink").c_str()), 0);

    // Both directions are tried for each alias, since truncating the target would empty the source
    // as well. The "file" entry covers the same path on both sides.
    for (const char* other : {"file", "hardlink", "symlink"}) {
        EXPECT_FALSE(platform.copy(KaString(dir / "file"), KaString(dir / other), true)) << other;
        EXPECT_FALSE(platform.copy(KaString(dir / other), KaString(dir / "file"), true)) << other;
        EXPECT_EQ(readFile(dir / "file"), "precious") << other;
    }
    // The same file under another spelling, which a plain string comparison would take for a
    // different path.
    EXPECT_FALSE(platform.copy(KaString(dir.path() + "/./file"), KaString(dir / "file"), true));
    EXPECT_EQ(readFile(dir / "file"), "precious");
}

TEST_F(KaPosixFilePlatformTest, GetFileMetadataReportsTheThreeStampsOrLeavesThemAlone) {
    // No stamp of a newly written file would be -42, so finding it again shows that the failed
    // call left the output arguments untouched.
    const KaDateTime sentinel{-42};
    KaDateTime creation = sentinel;
    KaDateTime access = sentinel;
    KaDateTime write = sentinel;
    EXPECT_FALSE(platform.getFileMetadata(KaString(dir / "missing"), creation, access, write));
    EXPECT_EQ(creation, sentinel);
    EXPECT_EQ(access, sentinel);
    EXPECT_EQ(write, sentinel);

    ASSERT_TRUE(writeFile(dir / "file", "x"));
    // Setting the dates updates the status-change time, which must fall between this reading and
    // the one in the last check. A second of slack at each end allows for file stamps taken from a
    // coarser clock than time().
    const std::int64_t before = ::time(nullptr);
    // Three different values, so stamps that were swapped or written to the wrong field would
    // show.
    ASSERT_TRUE(platform.setAllDates(KaString(dir / "file"), KaDateTime{1}, KaDateTime{1000000}, KaDateTime{2000000}));
    ASSERT_TRUE(platform.getFileMetadata(KaString(dir / "file"), creation, access, write));
    EXPECT_EQ(access.secondsSinceEpoch, 1000000);
    EXPECT_EQ(write.secondsSinceEpoch, 2000000);
    // The creation argument is ignored; the status-change time is the system's.
    EXPECT_GE(creation.secondsSinceEpoch, before - 1);
    EXPECT_LE(creation.secondsSinceEpoch, static_cast<std::int64_t>(::time(nullptr)) + 1);
}

TEST_F(KaPosixFilePlatformTest, SettingOneStampKeepsTheOtherInWholeSeconds) {
    const KaString file(dir / "file");
    ASSERT_TRUE(writeFile(file, "x"));
    // Index 0 is the access time, index 1 the write time. With 999999999 nanoseconds, rounding
    // would report 5001; the expected 5000 means that the fraction is cut off.
    struct timespec times[2] = {{5000, 999999999}, {7000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    KaDateTime creation;
    KaDateTime access;
    KaDateTime write;
    // Exactly one day before the epoch. The access time set above must survive this call, and the
    // reverse is checked next with setLastAccessDate().
    ASSERT_TRUE(platform.setLastWriteDate(file, KaDateTime{-86400}));
    ASSERT_TRUE(platform.getFileMetadata(file, creation, access, write));
    EXPECT_EQ(write.secondsSinceEpoch, -86400) << "times before 1970 pass through";
    EXPECT_EQ(access.secondsSinceEpoch, 5000);

    ASSERT_TRUE(platform.setLastAccessDate(file, KaDateTime{9000}));
    ASSERT_TRUE(platform.getFileMetadata(file, creation, access, write));
    EXPECT_EQ(access.secondsSinceEpoch, 9000);
    EXPECT_EQ(write.secondsSinceEpoch, -86400);

    EXPECT_FALSE(platform.setLastWriteDate(KaString(dir / "missing"), KaDateTime{1}));
    EXPECT_FALSE(platform.setLastAccessDate(KaString(dir / "missing"), KaDateTime{1}));
    EXPECT_FALSE(platform.setAllDates(KaString(dir / "missing"), KaDateTime{}, KaDateTime{1}, KaDateTime{1}));
}

TEST_F(KaPosixFilePlatformTest, SetCreationTimeAlwaysFailsWithOneWarningPerCall) {
    ASSERT_TRUE(writeFile(dir / "file", "x"));
    KaAnyLogCapture log;

    EXPECT_FALSE(platform.setCreationTime(KaString(dir / "file"), KaDateTime{100}));
    // A missing path gives the same warning as an existing one, which is why two copies of the
    // text are expected below.
    EXPECT_FALSE(platform.setCreationTime(KaString(dir / "missing"), KaDateTime{100}));

    const std::vector<std::string> expected(2, "Creation time update not supported on this platform.");
    EXPECT_EQ(messagesAt(log, "WARNING"), expected);
}

// Metadata tests need a file system with user extended attributes.
class KaPosixFileMetadataTest : public KaPosixFilePlatformTest {
protected:
    // The base SetUp goes first because the file path is built from its directory. Just ENOTSUP
    // leads to a skip; another error lets the test go on and fail by itself. The probe attribute
    // is removed so that tests start without it.
    void SetUp() override {
        KaPosixFilePlatformTest::SetUp();
        file = KaString(dir / "file");
        ASSERT_TRUE(writeFile(file, "content"));
        if (::setxattr(file.c_str(), "user.kalyx_probe", "1", 1, 0) != 0 && errno == ENOTSUP)
            GTEST_SKIP() << "not on this machine: the file system of " << dir.path()
                         << " has no user extended attributes";
        ::removexattr(file.c_str(), "user.kalyx_probe");
    }

    KaString file;
};

TEST_F(KaPosixFileMetadataTest, ValuesRoundTripByteForByte) {
    // Values with zero bytes are built with an explicit length, as a plain literal would stop at
    // the first zero: "zeros" would shrink from four bytes to one.
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        {"plain", "hello"},
        {"zeros", std::string("a\0b\0", 4)},
        {"binary", std::string("\xff\xfe\x00\x80", 4)},
        {"unicode", "h\xc3\xa9llo"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(platform.writeMetadata(file, KaString(c.key), KaString(c.value))) << c.key;
        EXPECT_EQ(platform.readMetadata(file, KaString(c.key)), KaString(c.value)) << c.key;
    }

    // Reads the attribute past the platform to pin down the stored form: "hello" is 5 bytes, and a
    // stored terminator would make it 6.
    char raw[16];
    EXPECT_EQ(::getxattr(file.c_str(), "user.plain", raw, sizeof(raw)), 5) << "stored under user.<key>, no terminator";

    // A second write to an existing key must replace the value rather than fail because the
    // attribute is there.
    EXPECT_TRUE(platform.writeMetadata(file, KaString("plain"), KaString("replaced")));
    EXPECT_EQ(platform.readMetadata(file, KaString("plain")), KaString("replaced"));
}

TEST_F(KaPosixFileMetadataTest, AbsentOrEmptyValuesReadAsEmptyText) {
    // Writing an empty value succeeds, yet reading it back gives the same result as a key that was
    // not written or a file that does not exist. Callers cannot tell these apart from the returned
    // text.
    EXPECT_TRUE(platform.writeMetadata(file, KaString("empty"), KaString()));

    EXPECT_EQ(platform.readMetadata(file, KaString("never")), KaString());
    EXPECT_EQ(platform.readMetadata(file, KaString("empty")), KaString());
    EXPECT_EQ(platform.readMetadata(KaString(dir / "missing"), KaString("empty")), KaString());
}

// Runs on the plain fixture: the path does not exist, so the test needs no support for user
// attributes.
TEST_F(KaPosixFilePlatformTest, WriteMetadataLogsTheSystemErrorOnFailure) {
    KaAnyLogCapture log;

    EXPECT_FALSE(platform.writeMetadata(KaString(dir / "missing"), KaString("k"), KaString("v")));

    const std::vector<std::string> expected{"Failed to set xattr: No such file or directory"};
    EXPECT_EQ(messagesAt(log, "ERROR"), expected);
}

TEST_F(KaPosixFilePlatformTest, FileSystemWithoutUserAttributesFailsWithUnsupportedOperation) {
    const KaString path("/proc/self/comm");
    // errno is looked at just when setxattr() failed, since a successful call leaves it without
    // meaning.
    if (::setxattr(path.c_str(), "user.kalyx_probe", "1", 1, 0) == 0 || errno != ENOTSUP)
        GTEST_SKIP() << "not on this machine: " << path << " accepts user extended attributes here";
    KaAnyLogCapture log;

    EXPECT_FALSE(platform.writeMetadata(path, KaString("k"), KaString("v")));
    // Reading fails silently: the single expected error below belongs to the write.
    EXPECT_EQ(platform.readMetadata(path, KaString("k")), KaString());

    const std::vector<std::string> expected{"Failed to set xattr: Operation not supported"};
    EXPECT_EQ(messagesAt(log, "ERROR"), expected);
}

} // namespace
