/*
 * Exercises KaFile through its open, write, read and close cycle, and KaIODevice as the base that
 * refuses everything by default. Results are checked from two sides: the bytes on disk, read back
 * independently of the object under test, and the errors logged under one category. The log
 * gathers records for a whole test, so each check of it covers everything done up to that point,
 * and the order of the steps matters.
 */
#include "core/io/KaFile.h"

#include "../../support/KaAnyLogCapture.h"
#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kalyx::test::pathExists;
using kalyx::test::readFile;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

constexpr const char* kCategory = "ka.core.io.kafile";

class KaFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Keeps only ERROR records of the file category, in logged order, so other categories and
    // lower levels cannot upset an exact comparison.
    std::vector<std::string> errors() const {
        std::vector<std::string> messages;
        for (const auto& record : log.records()) {
            if (record.category == kCategory && record.level == "ERROR")
                messages.push_back(record.message);
        }
        return messages;
    }

    TempDir dir;
    // Lives as long as the fixture, so messages add up over a test and are not reset between its
    // steps.
    KaAnyLogCapture log;
};

TEST_F(KaFileTest, ClassIdentity) {
    KaFile file(KaString(dir / "f"));
    EXPECT_EQ(file.className(), KaString("KaFile"));
    EXPECT_EQ(file.classHierarchy(), (KaList<KaString>{"KaFile", "KaIODevice", "KaObject"}));
    EXPECT_EQ(KaIODevice::staticClassName(), KaString("KaIODevice"));
    EXPECT_EQ(file.filePath(), KaString(dir / "f"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(pathExists(dir / "f")) << "construction touches nothing";
}

TEST_F(KaFileTest, ReadAllReturnsTheWholeFileByteForByte) {
    std::string bytes;
    // The pattern repeats every 251 bytes, which divides no power of two, so a block of such a
    // size lost, repeated or swapped would change the content.
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        bytes += static_cast<char>(i % 251);
    // The explicit length 5 keeps the zero byte and what follows it; the line ends must come back
    // untranslated.
    bytes += std::string("\r\n\0\r\n", 5);
    ASSERT_TRUE(writeFile(dir / "big", bytes));

    KaFile file(KaString(dir / "big"));
    ASSERT_TRUE(file.open(KaFile::Read));
    EXPECT_TRUE(file.isOpen());
    const KaString content = file.readAll();
    EXPECT_EQ(content.size(), bytes.size());
    EXPECT_TRUE(content == bytes);
    EXPECT_EQ(file.readAll(), KaString()) << "nothing remains";
}

TEST_F(KaFileTest, OpeningForWriteTruncatesAtOnce) {
    ASSERT_TRUE(writeFile(dir / "f", "old content"));
    KaFile file(KaString(dir / "f"));

    ASSERT_TRUE(file.open(KaFile::Write));
    // Read while the file is still open and before any write, so the truncation can only come from
    // open itself.
    EXPECT_EQ(readFile(dir / "f"), "");

    EXPECT_TRUE(file.write(KaString("new")));
    EXPECT_EQ(readFile(dir / "f"), "new") << "each write is flushed";
    EXPECT_TRUE(file.write(KaString()));
    EXPECT_TRUE(file.write(KaByteArray()));
    // Follows two empty writes, which succeed and add nothing; the zero byte counts as data,
    // making five bytes in all.
    EXPECT_TRUE(file.write(KaByteArray("\0b", 2)));
    EXPECT_EQ(readFile(dir / "f"), std::string("new\0b", 5));
    EXPECT_TRUE(errors().empty());
}

TEST_F(KaFileTest, AppendModeWritesAtTheEnd) {
    ASSERT_TRUE(writeFile(dir / "f", "start"));
    KaFile file(KaString(dir / "f"));

    ASSERT_TRUE(file.open(KaFile::Append));
    EXPECT_TRUE(file.write(KaString("+more")));
    EXPECT_EQ(readFile(dir / "f"), "start+more");
}

TEST_F(KaFileTest, WritesAreRefusedUnlessOpenedForWriting) {
    ASSERT_TRUE(writeFile(dir / "f", "content"));
    KaFile neverOpened(KaString(dir / "f"));
    EXPECT_FALSE(neverOpened.write(KaString("x")));
    EXPECT_FALSE(neverOpened.write(KaByteArray("x", 1)));

    KaFile reading(KaString(dir / "f"));
    ASSERT_TRUE(reading.open(KaFile::Read));
    EXPECT_FALSE(reading.write(KaString("x")));
    EXPECT_FALSE(reading.write(KaByteArray("x", 1)));
    EXPECT_EQ(reading.readAll(), KaString("content"));

    // The text write logs "écriture" and the byte write "ecriture", so the spelling shows which
    // overload refused. The two pairs come from the file never opened and then from the one opened
    // for reading.
    const std::vector<std::string> expected{
        "Fichier non ouvert en mode écriture.", "Fichier non ouvert en mode ecriture.",
        "Fichier non ouvert en mode écriture.", "Fichier non ouvert en mode ecriture."};
    EXPECT_EQ(errors(), expected);
}

TEST_F(KaFileTest, AWriteAfterCloseFailsUntilTheNextOpen) {
    KaFile file(KaString(dir / "f"));
    ASSERT_TRUE(file.open(KaFile::Write));
    ASSERT_TRUE(file.write(KaString("one")));
    file.close();
    EXPECT_FALSE(file.isOpen());
    file.close(); // closing a closed file does nothing

    // The write mode outlives close, so this fails without the logged message that a wrong mode
    // gives.
    EXPECT_FALSE(file.write(KaString("two")));
    EXPECT_FALSE(file.write(KaString("three"))) << "the error state stays";
    EXPECT_TRUE(errors().empty()) << "the mode test passes; the stream refuses";

    // Opening again clears the failed state and truncates, so "one" is gone before "four" is
    // written.
    ASSERT_TRUE(file.open(KaFile::Write));
    EXPECT_EQ(readFile(dir / "f"), "");
    EXPECT_TRUE(file.write(KaString("four")));
    EXPECT_EQ(readFile(dir / "f"), "four");
}

TEST_F(KaFileTest, OpenFailuresAreQuietExceptForAnEmptyPath) {
    KaFile missing(KaString(dir / "missing"));
    EXPECT_FALSE(missing.open(KaFile::Read));
    EXPECT_EQ(missing.readAll(), KaString());

    KaFile noFolder(KaString(dir / "no/folder/f"));
    EXPECT_FALSE(noFolder.open(KaFile::Write));
    EXPECT_FALSE(pathExists(dir / "no"));

    KaFile folder(KaString(dir.path()));
    EXPECT_FALSE(folder.open(KaFile::Write));
    // Has to come before the empty path is tried, since that one does log and the records add up.
    EXPECT_TRUE(errors().empty());

    // Braces are needed: with parentheses this line would declare a function instead of an object.
    KaFile empty{KaString()};
    EXPECT_FALSE(empty.open(KaFile::Read));
    EXPECT_FALSE(empty.isOpen());
    EXPECT_EQ(errors(), std::vector<std::string>{"Chemin du fichier non défini."});
}

TEST_F(KaFileTest, TheBaseDeviceDoesNothing) {
    KaIODevice device;
    EXPECT_FALSE(device.open(1));
    EXPECT_FALSE(device.isOpen());
    EXPECT_FALSE(device.write(KaString("x")));
    EXPECT_FALSE(device.write(KaByteArray("x", 1)));
    EXPECT_EQ(device.read(10), KaString());
    device.close();

    // A file reached as a device: the virtual open is the base's.
    KaFile file(KaString(dir / "f"));
    KaIODevice& asDevice = file;
    // Called through the base reference, open returns false and leaves the file closed, so callers
    // must open a KaFile by its own type.
    EXPECT_FALSE(asDevice.open(KaFile::Write));
    EXPECT_FALSE(file.isOpen());
}

// A device that keeps only the text write: the byte write reaches it as text.
class TextOnlyDevice : public KaIODevice {
public:
    using KaIODevice::write;
    // Overrides the text write alone; what the byte write forwards lands in the list, one entry
    // per call.
    bool write(const KaString& text) override {
        received.push_back(text);
        return true;
    }
    std::vector<std::string> received;
};

TEST_F(KaFileTest, TheBaseByteWriteHandsTheBytesToTheTextWrite) {
    TextOnlyDevice device;
    EXPECT_TRUE(device.write(KaByteArray("a\0b", 3)));
    EXPECT_TRUE(device.write(KaByteArray()));
    // An empty byte array is still passed on, as an empty text, rather than dropped.
    EXPECT_EQ(device.received, (std::vector<std::string>{std::string("a\0b", 3), ""}));
}

TEST_F(KaFileTest, DestructionClosesTheFile) {
    {
        // The inner scope destroys the file without a call to close before the content is checked.
        KaFile file(KaString(dir / "f"));
        ASSERT_TRUE(file.open(KaFile::Write));
        ASSERT_TRUE(file.write(KaString("kept")));
    }
    EXPECT_EQ(readFile(dir / "f"), "kept");
}

// Only the last separator is cut, so "a//b" leaves "a/", and backslashes come back as slashes.
// "/c" and "c.json" both give an empty text, so the result does not tell the root from no folder.
TEST_F(KaFileTest, GetDirectoryIsTheTextBeforeTheLastSeparator) {
    const struct {
        const char* path;
        const char* directory;
    } cases[] = {{"/a/b/c.json", "/a/b"}, {"a\\b\\c", "a/b"}, {"c.json", ""}, {"/c", ""}, {"a//b", "a/"}};
    for (const auto& c : cases)
        EXPECT_EQ(KaFile(KaString(c.path)).getDirectory(), KaString(c.directory)) << c.path;
    EXPECT_TRUE(errors().empty());

    // An empty path gives the same empty text as "c.json" but also logs an error, which is why the
    // log is checked as empty first.
    EXPECT_EQ(KaFile(KaString()).getDirectory(), KaString());
    EXPECT_EQ(errors(), std::vector<std::string>{"Chemin du fichier non défini."});
}

} // namespace
