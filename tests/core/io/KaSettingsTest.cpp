/*
 * Runs the settings store against a real file under a temporary HOME and compares the exact text
 * written, the values read back and the state reported in between. Most cases follow one path: a
 * store in an inner block is changed and then destroyed, which saves it, and the file is then read
 * raw or through a second store. A pending change reaches the disk through the destructor,
 * saveToDisk or sync, so the file is inspected after one of these. Cases about loading plant the
 * file before they build a store. Two plain tests at the end cover the static path helpers.
 */
#include "core/io/KaSettings.h"

#include "core/types/KaJsonArray.h"
#include "core/types/KaJsonObject.h"

#include "../../support/KaAnyLogCapture.h"
#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_settings_test {

namespace {

using kalyx::test::modeOf;
using kalyx::test::pathExists;
using kalyx::test::readFile;
using kalyx::test::ScopedEnv;
using kalyx::test::ScopedWorkingDirectory;
using kalyx::test::TempDir;
using kalyx::test::writeFile;

// Gives -1 when the path cannot be examined, which never equals the time a test has planted. The
// result is in whole seconds, so two writes within one second look alike. That is why the tests
// plant an old time first and do not compare two fresh ones.
std::int64_t modificationTime(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_mtime) : -1;
}

// The file must exist already. A failed ASSERT returns from this helper alone and the calling test
// runs on, though it is marked as failed.
void setModificationTime(const std::string& path, std::int64_t seconds) {
    struct utimbuf times {};
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

double asDouble(const KaAny& value) {
    EXPECT_EQ(value.typeName(), KaAny::typeNameOf<double>());
    return value.typeName() == KaAny::typeNameOf<double>() ? value.get<double>() : -1.0;
}

// Works like asDouble: a wrong type is recorded, and the marker text then fails the caller's
// comparison too.
KaString asText(const KaAny& value) {
    EXPECT_EQ(value.typeName(), KaAny::typeNameOf<KaString>());
    return value.typeName() == KaAny::typeNameOf<KaString>() ? value.get<KaString>() : KaString("<not a text>");
}

// Names in the folder of a path, sorted.
std::vector<std::string> entriesBeside(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order, so without sorting the comparison with a
    // literal list could fail at random.
    std::sort(names.begin(), names.end());
    return names;
}

// Writes of the process past a size fail (EFBIG) while it lives.
class ScopedFileSizeLimit {
public:
    // Lowers the soft limit and leaves the hard one alone, so the destructor can raise it again
    // without privileges.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. It has to be ignored before the limit drops, so
        // that a write past the limit returns an error that the store can report.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes back up while the signal is still ignored,
    // and then the old handler returns.
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, at the end of its own life.
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// Gives each test its own empty home folder, so no test sees a file left by another. Stores must
// be built inside the test body, when HOME already points there.
class KaSettingsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no store is built on a folder that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(home.valid()); }

    // Matches stores built with the names Org and App. Tests that use other names spell out their
    // own path.
    std::string storeFile() const { return home / "Org/App/settings.json"; }

    // Puts raw text where the next store will load it, replacing what was there. The folders are
    // created here because no store may have made them yet.
    void writeStore(const std::string& content) {
        std::filesystem::create_directories(home / "Org/App");
        ASSERT_TRUE(writeFile(storeFile(), content));
    }

    TempDir home;
    // Must stay declared after home: members are initialised in order of declaration, and this one
    // reads home.path().
    ScopedEnv homeVariable{"HOME", home.path()};
};

TEST_F(KaSettingsTest, TheConsoleStoreLivesInTheConfigurationLocation) {
    {
        KaSettings settings(KaString("NERIT"), KaString("NeritVpnConsole"));
        EXPECT_EQ(settings.filePath(), KaString(home / "NERIT/NeritVpnConsole/settings.json"));
        EXPECT_TRUE(std::filesystem::is_directory(home / "NERIT/NeritVpnConsole")) << "made by the constructor";
        // Building a store makes the folder but no file. The file appears with the first save.
        EXPECT_FALSE(pathExists(settings.filePath()));

        settings.beginGroup(KaString("login"));
        settings.setValue(KaString("lastEmail"), KaAny(KaString("a@b.c")));
        settings.endGroup();
        // The group has been closed, so the full key is needed to reach what was set as lastEmail
        // inside login.
        EXPECT_EQ(asText(settings.value(KaString("login/lastEmail"))), KaString("a@b.c"));
    }
    // Nothing in the block asked for a save, so this text was written by the destructor.
    EXPECT_EQ(readFile(home / "NERIT/NeritVpnConsole/settings.json"), R"({"login": {"lastEmail": "a@b.c"}})");

    KaSettings reread(KaString("NERIT"), KaString("NeritVpnConsole"));
    reread.beginGroup(KaString("login"));
    EXPECT_EQ(asText(reread.value(KaString("lastEmail"))), KaString("a@b.c"));
}

// remove drops one key, in a group or by its whole name, and the file is written without
// it and with everything else; a key that is not there changes nothing.
TEST_F(KaSettingsTest, RemoveDropsOneKeyAndKeepsTheRest) {
    {
        KaSettings settings(KaString("NERIT"), KaString("NeritVpnConsole"));
        settings.setValue(KaString("login/lastEmail"), KaAny(KaString("hunter2")));
        settings.setValue(KaString("login/baseUrl"), KaAny(KaString("https://x.example")));
        settings.setValue(KaString("filter/active"), KaAny(true));
    }
    {
        KaSettings settings(KaString("NERIT"), KaString("NeritVpnConsole"));
        // Neither a missing key nor an empty one may mark the store changed, or a removal without
        // effect would cause a rewrite.
        EXPECT_FALSE(settings.remove(KaString("login/missing")));
        EXPECT_FALSE(settings.remove(KaString("")));
        EXPECT_FALSE(settings.isChanged());
        settings.beginGroup(KaString("login"));
        EXPECT_TRUE(settings.remove(KaString("lastEmail")));
        EXPECT_TRUE(settings.isChanged());
        // The second removal finds nothing, which shows that the first took effect in memory
        // before any save.
        EXPECT_FALSE(settings.remove(KaString("lastEmail")));
        EXPECT_EQ(asText(settings.value(KaString("lastEmail"), KaAny(KaString("gone")))), KaString("gone"));
        settings.endGroup();
    }
    // The login object stays because baseUrl is still in it. The keys come out sorted, not in the
    // order they were set.
    EXPECT_EQ(readFile(home / "NERIT/NeritVpnConsole/settings.json"),
              R"({"filter": {"active": true},"login": {"baseUrl": "https://x.example"}})");
}

TEST_F(KaSettingsTest, TheFileIsCompactSortedNestedJson) {
    KaSettings settings(KaString("Org"), KaString("App"));
    // saveToDisk writes even though nothing has changed, and an empty store becomes an empty
    // object. sync would write nothing here.
    settings.saveToDisk();
    EXPECT_EQ(readFile(storeFile()), "{}");

    settings.setValue(KaString("width"), KaAny(1.5));
    settings.setValue(KaString("view/visible"), KaAny(false));
    settings.setValue(KaString("view/height"), KaAny(600));
    settings.saveToDisk();

    // Sorting applies at each level: view comes before width, and height before visible, although
    // both pairs were set the other way round. There is a space after a colon but none after a
    // comma.
    EXPECT_EQ(readFile(storeFile()), R"({"view": {"height": 600,"visible": false},"width": 1.5})");
    EXPECT_FALSE(settings.isChanged());
}

TEST_F(KaSettingsTest, NumbersComeBackAsDoublesWithSixSignificantDigits) {
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("int"), KaAny(7));
        settings.setValue(KaString("whole"), KaAny(3.0));
        settings.setValue(KaString("long"), KaAny(0.123456789));
        settings.setValue(KaString("float"), KaAny(0.5f));
        EXPECT_EQ(asDouble(settings.value(KaString("int"))), 7.0) << "Int comes back as double at once";
    }
    // 0.123456789 is rounded to six significant digits, 0.123457, and the whole double 3.0 loses
    // its decimal point. The file therefore cannot tell an int from a double, and both are read
    // back as double.
    EXPECT_EQ(readFile(storeFile()), R"({"float": 0.5,"int": 7,"long": 0.123457,"whole": 3})");

    KaSettings reread(KaString("Org"), KaString("App"));
    EXPECT_EQ(asDouble(reread.value(KaString("int"))), 7.0);
    EXPECT_EQ(asDouble(reread.value(KaString("whole"))), 3.0);
    // An exact comparison works because the literal and the stored text name the same decimal
    // number. The digits cut off by the save are gone.
    EXPECT_EQ(asDouble(reread.value(KaString("long"))), 0.123457);
    EXPECT_EQ(asDouble(reread.value(KaString("float"))), 0.5);
}

TEST_F(KaSettingsTest, ValueKindsAndDefaults) {
    KaSettings settings(KaString("Org"), KaString("App"));
    settings.setValue(KaString("text"), KaAny(KaString("hello")));
    settings.setValue(KaString("std"), KaAny(std::string("standard")));
    settings.setValue(KaString("flag"), KaAny(true));
    settings.setValue(KaString("nothing"), KaAny());
    settings.setValue(KaString("big"), KaAny(5000000000LL)); // no JSON conversion: stored as its text
    settings.setValue(KaString(), KaAny(1));                 // an empty key is ignored
    const KaAny fallback(KaString("fallback"));

    EXPECT_EQ(asText(settings.value(KaString("text"))), KaString("hello"));
    EXPECT_EQ(asText(settings.value(KaString("std"))), KaString("standard"));
    // A bool keeps its own type, unlike an int, which turns into a double.
    EXPECT_EQ(settings.value(KaString("flag")).typeName(), KaAny::typeNameOf<bool>());
    EXPECT_TRUE(settings.value(KaString("flag")).get<bool>());
    EXPECT_TRUE(settings.value(KaString("nothing"), fallback).isEmpty()) << "a stored null is not the default";
    EXPECT_EQ(asText(settings.value(KaString("big"))), KaString("5000000000"));
    EXPECT_EQ(asText(settings.value(KaString("missing"), fallback)), KaString("fallback"));
    EXPECT_EQ(asText(settings.value(KaString(), fallback)), KaString("fallback"));

    settings.saveToDisk();
    // Six values were set but five are stored: the one with the empty key left no trace.
    EXPECT_EQ(readFile(storeFile()),
              R"({"big": "5000000000","flag": true,"nothing": null,"std": "standard","text": "hello"})");
}

TEST_F(KaSettingsTest, AScalarAndAKeyBelowItCannotBothBeSaved) {
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("a"), KaAny(1));
        settings.setValue(KaString("a/b"), KaAny(2));
    }
    // One JSON member cannot be both a number and an object. The keys are written in ascending
    // order, so a/b follows a and its object replaces the 1.
    EXPECT_EQ(readFile(storeFile()), R"({"a": {"b": 2}})");

    KaSettings reread(KaString("Org"), KaString("App"));
    // Loading makes keys from the leaves alone, so a, now an object, has no value of its own.
    EXPECT_TRUE(reread.value(KaString("a")).isEmpty());
    EXPECT_EQ(asDouble(reread.value(KaString("a/b"))), 2.0);
}

TEST_F(KaSettingsTest, StoredObjectsAndArrays) {
    KaJsonObject object;
    object["x"] = KaJsonValue(1);
    object["y"] = KaJsonValue("two");
    KaJsonArray array{KaJsonValue(1), KaJsonValue(KaJsonObject())};
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("k"), KaAny(object));
        settings.setValue(KaString("empty"), KaAny(KaJsonObject()));
        settings.setValue(KaString("list"), KaAny(array));
        // Before a reload the object is still held whole under its key. Flattening happens when
        // the file is read.
        EXPECT_EQ(settings.value(KaString("k")).typeName(), KaAny::typeNameOf<KaJsonObject>());
    }
    EXPECT_EQ(readFile(storeFile()), R"({"empty": {},"k": {"x": 1,"y": "two"},"list": [1,{}]})");

    KaSettings reread(KaString("Org"), KaString("App"));
    const KaAny fallback(KaString("fallback"));
    EXPECT_EQ(asText(reread.value(KaString("k"), fallback)), KaString("fallback")) << "objects are flattened";
    // Each member of the object has become a key of its own, with the object's key as its prefix.
    EXPECT_EQ(asDouble(reread.value(KaString("k/x"))), 1.0);
    EXPECT_EQ(asText(reread.value(KaString("k/y"))), KaString("two"));
    // An empty object has no leaves, so it yields no key on loading, although the file contains
    // it.
    EXPECT_EQ(asText(reread.value(KaString("empty"), fallback)), KaString("fallback"));
    // Arrays are not flattened: the list returns as one value, with the empty object still inside
    // it.
    const KaAny list = reread.value(KaString("list"));
    ASSERT_EQ(list.typeName(), KaAny::typeNameOf<KaJsonArray>());
    EXPECT_EQ(list.get<KaJsonArray>().size(), 2u);
}

TEST_F(KaSettingsTest, KeysAreTrimmedInMemoryAndNormalisedOnDisk) {
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        // The first three keys stay separate in memory, since setting a value trims outer spaces
        // but leaves separators alone. On disk all three become x/y and compete for one place.
        settings.setValue(KaString("x\\y"), KaAny(1));
        settings.setValue(KaString(" x//y "), KaAny(2));
        settings.setValue(KaString("/x/y/"), KaAny(3));
        settings.setValue(KaString(" "), KaAny(4));
        EXPECT_EQ(asDouble(settings.value(KaString("x\\y"))), 1.0);
        EXPECT_EQ(asDouble(settings.value(KaString("x//y"))), 2.0);
        EXPECT_EQ(asDouble(settings.value(KaString("/x/y/"))), 3.0);
        EXPECT_EQ(asDouble(settings.value(KaString("  "))), 4.0) << "a blank key is stored under the empty key";
        EXPECT_EQ(asText(settings.value(KaString(), KaAny(KaString("default")))), KaString("default"))
            << "the empty key itself always gives the default";
    }
    // Ascending key order: "/x/y/" < "x//y" < "x\y"; the last one written wins.
    EXPECT_EQ(readFile(storeFile()), R"({"x": {"y": 1}})");
}

TEST_F(KaSettingsTest, GroupsPrefixKeys) {
    KaSettings settings(KaString("Org"), KaString("App"));
    settings.beginGroup(KaString(" login "));
    settings.beginGroup(KaString("  ")); // opens nothing
    EXPECT_EQ(settings.canonicalKey(KaString(" lastEmail ")), KaString("login/lastEmail"));
    // An empty key inside a group names the group itself, with no trailing slash.
    EXPECT_EQ(settings.canonicalKey(KaString()), KaString("login"));
    settings.beginGroup(KaString("inner"));
    EXPECT_EQ(settings.canonicalKey(KaString("k")), KaString("login/inner/k"));
    settings.endGroup();
    settings.endGroup(); // closes "login", since the blank group opened nothing
    EXPECT_EQ(settings.canonicalKey(KaString("k")), KaString("k"));
    settings.endGroup(); // nothing open: no effect
    // Separators are left as given here; they are normalised when the file is written.
    EXPECT_EQ(settings.canonicalKey(KaString("a\\b//c")), KaString("a\\b//c"));
}

// A usable file needs a complete object at its root. A byte-order mark before it and text after it
// are tolerated, while a truncated object or another kind of root loads nothing and raises no
// error.
TEST_F(KaSettingsTest, FilesThatAreNotAnObjectLoadNothing) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::string content;
        std::optional<double> loaded; // value of key "a", when loaded
    } cases[] = {
        {"plain object", R"({"a": 1})", 1.0},          {"byte-order mark", bom + R"({"a": 2})", 2.0},
        {"trailing text", R"({"a": 3} garbage)", 3.0}, {"truncated", R"({"a": 4)", std::nullopt},
        {"array root", R"([{"a": 5}])", std::nullopt}, {"number root", "6", std::nullopt},
        {"null root", "null", std::nullopt},           {"empty file", "", std::nullopt},
        {"corrupt", "\x01\x02{{{", std::nullopt},
    };
    // Each pass overwrites the file of the pass before, so the order of the cases does not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeStore(c.content);
        {
            KaSettings settings(KaString("Org"), KaString("App"));
            const KaAny value = settings.value(KaString("a"));
            if (c.loaded)
                EXPECT_EQ(asDouble(value), *c.loaded);
            else
                EXPECT_TRUE(value.isEmpty());
            EXPECT_FALSE(settings.isChanged());
        }
        // Read after the store is destroyed, so a save by the destructor would show up here. Even
        // a file that could not be used keeps its text until something is set.
        EXPECT_EQ(readFile(storeFile()), c.content) << "a read-only use never rewrites the file";
    }

    writeStore(R"([1,2])");
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("b"), KaAny(true));
    }
    // The first change after an unusable load replaces the whole file: the old array is not merged
    // or kept.
    EXPECT_EQ(readFile(storeFile()), R"({"b": true})");
}

TEST_F(KaSettingsTest, AFolderAtTheFilePathLoadsNothingAndCannotBeSaved) {
    // Creates a folder named settings.json, so the path is taken by something that a save cannot
    // replace.
    std::filesystem::create_directories(storeFile());
    KaSettings settings(KaString("Org"), KaString("App"));
    settings.setValue(KaString("a"), KaAny(1));
    settings.saveToDisk();
    // A failed save keeps the change pending and gives its reason in saveError, and it neither
    // throws nor leaves a temporary file behind.
    EXPECT_TRUE(settings.isChanged());
    EXPECT_FALSE(settings.saveError().empty());
    EXPECT_TRUE(std::filesystem::is_directory(storeFile()));
    EXPECT_FALSE(pathExists(storeFile() + ".tmp"));
}

TEST_F(KaSettingsTest, AReadOnlyUseLeavesTheFileUntouched) {
    writeStore(R"({"a": 1})");
    // The old time exposes a rewrite with identical text, which a comparison of contents would
    // miss. It is checked after the block, so it covers both sync and the destructor.
    setModificationTime(storeFile(), 1000000);
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        EXPECT_EQ(asDouble(settings.value(KaString("a"))), 1.0);
        settings.sync();
    }
    EXPECT_EQ(modificationTime(storeFile()), 1000000);
}

TEST_F(KaSettingsTest, SyncWritesOnlyWhenChanged) {
    writeStore(R"({"a": 1})");
    setModificationTime(storeFile(), 1000000);
    KaSettings settings(KaString("Org"), KaString("App"));
    settings.sync();
    EXPECT_EQ(modificationTime(storeFile()), 1000000);

    settings.setValue(KaString("a"), KaAny(1)); // an equal value still marks the store changed
    EXPECT_TRUE(settings.isChanged());
    settings.sync();
    EXPECT_FALSE(settings.isChanged());
    // The text is the same before and after, so the time is the evidence that sync really wrote.
    EXPECT_NE(modificationTime(storeFile()), 1000000);
    EXPECT_EQ(readFile(storeFile()), R"({"a": 1})");
}

TEST_F(KaSettingsTest, AFailedSaveLeavesThePreviousFileAndTheStoreChanged) {
    writeStore(R"({"a": 1})");
    KaSettings settings(KaString("Org"), KaString("App"));
    settings.setValue(KaString("a"), KaAny(KaString("a value that never reaches the disk")));
    {
        // Every write past 8 bytes fails as on a full disk.
        const ScopedFileSizeLimit limit(8);
        // The limit holds for the whole process, including a log file the test run may be writing,
        // so the block contains nothing but the save.
        settings.saveToDisk();
    }
    // The old text survives because the new one goes to a temporary file first and replaces the
    // old file when it is complete.
    EXPECT_EQ(readFile(storeFile()), R"({"a": 1})");
    EXPECT_TRUE(settings.isChanged());
    EXPECT_EQ(settings.saveError(), "File too large") << "the reason, in the system's words";
    EXPECT_EQ(entriesBeside(storeFile()), std::vector<std::string>{"settings.json"})
        << "the failed temporary file is removed";

    // The change is still pending after the failure, so sync tries again, now without the limit.
    // Success also clears the earlier reason.
    settings.sync();
    EXPECT_EQ(readFile(storeFile()), R"({"a": "a value that never reaches the disk"})");
    EXPECT_FALSE(settings.isChanged());
    EXPECT_EQ(settings.saveError(), "");
}

TEST_F(KaSettingsTest, APlantedTemporaryLinkIsNeverWrittenThrough) {
    writeStore(R"({"a": 1})");
    const std::string victim = home / "victim";
    ASSERT_TRUE(writeFile(victim, "precious"));
    // Covers a fixed temporary name and the unfilled pattern of mkstemp. Opening either for
    // writing in the ordinary way would follow the link and overwrite the victim file.
    for (const char* planted : {".tmp", ".tmp.XXXXXX"})
        ASSERT_EQ(::symlink(victim.c_str(), (storeFile() + planted).c_str()), 0);
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("a"), KaAny(2));
        settings.saveToDisk();
        EXPECT_FALSE(settings.isChanged());
    }
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(storeFile()), R"({"a": 2})");
    // The save succeeded with a temporary file of another name, which is gone again, and it left
    // both links in place.
    EXPECT_EQ(entriesBeside(storeFile()),
              (std::vector<std::string>{"settings.json", "settings.json.tmp", "settings.json.tmp.XXXXXX"}));
}

TEST_F(KaSettingsTest, RewritingKeepsTheFilePermissions) {
    writeStore(R"({"a": 1})");
    // Set explicitly, so that the expected mode does not depend on the umask of the test run.
    ASSERT_EQ(::chmod(storeFile().c_str(), 0600), 0);
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("a"), KaAny(2));
    }
    EXPECT_EQ(readFile(storeFile()), R"({"a": 2})");
    EXPECT_EQ(modeOf(storeFile()), 0600u);
}

// The file nests one object per key piece; past the reader's depth the writer could only
// put null there, and every later start would read that null back.
TEST_F(KaSettingsTest, KeysOfMoreThan128PiecesAreRefusedWithAWarning) {
    // Builds a key with exactly the given number of pieces: keyOf(3) is k0/k1/k2.
    auto keyOf = [](int pieces) {
        KaString key = "k0";
        for (int i = 1; i < pieces; ++i)
            key += "/k" + KaString::number(i);
        return key;
    };
    {
        KaSettings settings("Org", "App");
        settings.setValue("kept", 1);
        settings.setValue(keyOf(128), 128);
        // Saved now so that isChanged starts from false; if it is still false below, both later
        // calls were refused.
        settings.saveToDisk();
        // Opened after the accepted keys were set, so it counts the warnings of the refused ones.
        KaAnyLogCapture log;
        settings.setValue(keyOf(129), 129);
        settings.beginGroup("group");
        // The limit applies to the full key: 128 pieces are accepted on their own, but the open
        // group makes them 129.
        settings.setValue(keyOf(128), 129); // with its group, 129 pieces
        settings.endGroup();
        EXPECT_FALSE(settings.isChanged());
        EXPECT_TRUE(settings.value(keyOf(129)).isEmpty());
        EXPECT_TRUE(settings.value("group/" + keyOf(128)).isEmpty());
        const auto warnings = log.messages("ka.core.io.kasettings");
        // Has to be fatal, because the next line reads the first warning by index.
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_NE(warnings[0].find("129 pieces refused"), std::string::npos) << warnings[0];
    }
    KaSettings reloaded("Org", "App");
    // The longest accepted key survives a full save and load, so 128 is a limit the reader can
    // handle too.
    EXPECT_EQ(asDouble(reloaded.value(keyOf(128))), 128.0);
    EXPECT_EQ(asDouble(reloaded.value("kept")), 1.0);
    EXPECT_TRUE(reloaded.value(keyOf(129)).isEmpty());
}

// The same limit counts a value's own levels, and holds for keys read from a file whose
// member names carry "/": the store never holds what its next save would turn into null.
TEST_F(KaSettingsTest, ValuesNestedPastTheFileDepthAreRefusedAndLeftOutOnLoad) {
    // Joins k0 to k119, which is 120 pieces and well within the limit for a plain value.
    KaString key = "k0";
    for (int i = 1; i < 120; ++i)
        key += "/k" + KaString::number(i);
    KaJsonArray deep;
    // Each pass puts the array so far into a new one, giving nine levels around an empty array.
    // Neither the key nor the value is too deep alone, but 120 and 9 make 129, past the limit of
    // 128.
    for (int i = 0; i < 9; ++i) {
        KaJsonArray outer;
        outer.push_back(KaJsonValue(deep));
        deep = outer;
    }
    {
        KaSettings settings("Org", "App");
        KaAnyLogCapture log;
        settings.setValue(key, KaAny(deep)); // 120 pieces and 9 levels
        EXPECT_FALSE(settings.isChanged());
        EXPECT_EQ(log.messages("ka.core.io.kasettings").size(), 1u);
    }
    // The long name is a single member, so the JSON is just one object deep and parses without
    // trouble. Split at its slashes it has 120 + 9 = 129 pieces, so the limit must be applied to
    // the key as well as to the nesting of the text.
    writeStore("{\"" + std::string(key) + "/k120/k121/k122/k123/k124/k125/k126/k127/k128\": 1, \"ok\": 2}");
    // Opened before the store is built, so that a warning given during loading is caught.
    KaAnyLogCapture log;
    KaSettings loaded("Org", "App");
    EXPECT_TRUE(loaded.value(key + "/k120/k121/k122/k123/k124/k125/k126/k127/k128").isEmpty());
    // One refused member does not spoil the load: its neighbour is still read, and a single
    // warning is logged.
    EXPECT_EQ(asDouble(loaded.value("ok")), 2.0);
    EXPECT_EQ(log.messages("ka.core.io.kasettings").size(), 1u);
}

TEST_F(KaSettingsTest, FolderNamesAreSanitised) {
    // Names are trimmed, and both kinds of slash become underscores, so a name cannot add a folder
    // level. Two empty names give a default pair, while a blank organisation beside a real
    // application is left out, which makes the path one level shorter.
    const struct {
        const char* organisation;
        const char* application;
        const char* relativeFile;
    } cases[] = {
        {"Org", "App", "Org/App/settings.json"},
        {"", "", "KaCore/Application/settings.json"},
        {"   ", "App", "App/settings.json"},
        {" a/b\\c ", "x/y", "a_b_c/x_y/settings.json"},
    };
    for (const auto& c : cases) {
        KaSettings settings{KaString(c.organisation), KaString(c.application)};
        EXPECT_EQ(settings.filePath(), KaString(home / c.relativeFile)) << c.organisation << "|" << c.application;
    }
}

TEST(KaSettingsPathTest, PathHelpers) {
    const struct {
        const char* input;
        const char* sanitized;
    } names[] = {{"", ""}, {"  ", ""}, {" a\\b/c\t", "a_b_c"}, {"NERIT", "NERIT"}};
    for (const auto& n : names)
        EXPECT_EQ(KaSettings::sanitizeName(KaString(n.input)), KaString(n.sanitized)) << n.input;

    // A slash is added when both parts have text and the first does not already end in a separator
    // of either kind. An empty part adds nothing, not even a slash.
    const struct {
        const char* a;
        const char* b;
        const char* joined;
    } joins[] = {{"", "b", "b"}, {"a", "", "a"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"a", "b", "a/b"}};
    for (const auto& j : joins)
        EXPECT_EQ(KaSettings::joinPath(KaString(j.a), KaString(j.b)), KaString(j.joined));

    // The path is normalised before its last piece is cut: backslashes become slashes, repeated
    // ones merge and a trailing one is dropped. So //a//b// turns into /a/b, whose parent is /a. A
    // file in the root has the parent /, but a bare name and the root itself give an empty text.
    const struct {
        const char* path;
        const char* parent;
    } parents[] = {{"/home/u/x.json", "/home/u"}, {"/x.json", "/"}, {"a//b/c", "a/b"}, {"x.json", ""}, {"/", ""},
                   {"a\\b\\c\\", "a/b"},          {"", ""},         {"//a//b//", "/a"}};
    for (const auto& p : parents)
        EXPECT_EQ(KaSettings::parentDirectory(KaString(p.path)), KaString(p.parent)) << p.path;
}

TEST(KaSettingsPathTest, EnsureDirectoryCreatesMissingLevels) {
    TempDir dir;
    ASSERT_TRUE(dir.valid());
    // Neither level exists yet, and the backslashes must count as separators, or one folder with
    // an odd name would appear in place of a and b.
    KaSettings::ensureDirectory(KaString(dir.path() + "\\a\\b"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));

    ASSERT_TRUE(writeFile(dir / "file", "x"));
    // No folder can be made below a regular file. The call has to return without throwing, and the
    // caller learns of the failure by looking for the folder.
    KaSettings::ensureDirectory(KaString(dir / "file/sub"));
    EXPECT_FALSE(pathExists(dir / "file/sub"));
    // An empty path has no result to check: the test passes if the call returns.
    KaSettings::ensureDirectory(KaString());
}

} // namespace

} // namespace ka_settings_test
