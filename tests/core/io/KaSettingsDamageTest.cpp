#include "core/io/KaFileRescue.h"
#include "core/io/KaSettings.h"

#include "core/types/KaJsonDocument.h"

#include "../../support/KaAnyLogCapture.h"
#include "../../support/KaIoTestSupport.h"
#include "../../support/KaReapedPid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace ka_settings_damage_test {

namespace {

using kalyx::test::kaReapedChildPid;
using kalyx::test::readFile;
using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;
using kalyx::test::writeFile;
using Clock = std::chrono::steady_clock;

constexpr const char* kCategory = "ka.core.io.kasettings";

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t temporariesIn(const std::string& folder) {
    const auto names = namesIn(folder);
    return static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [](const std::string& name) { return name.find(".tmp.") != std::string::npos; }));
}

class KaSettingsDamageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.valid());
        std::filesystem::create_directories(folder());
    }

    std::string folder() const { return home / "Org/App"; }
    std::string storeFile() const { return home / "Org/App/settings.json"; }

    // The entries beside the store named "settings.json.unreadable-...".
    std::vector<std::string> keptCopies() const {
        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
                copies.push_back(entry.path().string());
        }
        return copies;
    }

    std::size_t warnings(const KaAnyLogCapture& log) const {
        std::size_t count = 0;
        for (const auto& record : log.records()) {
            if (record.category == kCategory && record.level == "WARNING" &&
                record.message.find(storeFile()) != std::string::npos)
                ++count;
        }
        return count;
    }

    TempDir home;
    ScopedEnv homeVariable{"HOME", home.path()};
};

// A store that cannot be used is warned about once, kept beside itself with its bytes
// before the first save over it, and the next start reads what was saved.
TEST_F(KaSettingsDamageTest, UnusableStoreIsKeptBesideItBeforeTheFirstSave) {
    const struct {
        const char* what;
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"truncated", R"({"login": {"lastEmail": "a@b)", 0644},
        {"not an object", "[1, 2, 3]", 0644},
        {"unreadable", R"({"a": 1})", 0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        ASSERT_TRUE(writeFile(storeFile(), c.bytes));
        ASSERT_EQ(::chmod(storeFile().c_str(), c.mode), 0);
        const bool rootReadsAnyway = c.mode == 0000 && ::geteuid() == 0;
        KaAnyLogCapture log;
        KaString reason;
        KaString kept;
        {
            KaSettings settings(KaString("Org"), KaString("App"));
            if (!rootReadsAnyway) {
                EXPECT_TRUE(settings.value(KaString("a")).isEmpty());
            }
            reason = settings.unreadableReason();
            EXPECT_TRUE(settings.keptCopyPath().empty()) << "nothing is kept before a save";
            settings.setValue(KaString("b"), KaAny(true));
            settings.saveToDisk();
            EXPECT_FALSE(settings.isChanged());
            kept = settings.keptCopyPath();
        }
        if (rootReadsAnyway)
            continue; // the owner's bits do not stop root: nothing was unreadable
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(warnings(log), 1u);
        const auto copies = keptCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(kept, KaString(copies.front())) << "the save names the copy it kept";
        struct stat copy {};
        ASSERT_EQ(::stat(copies.front().c_str(), &copy), 0);
        EXPECT_EQ(static_cast<std::size_t>(copy.st_size), c.bytes.size());
        if (c.mode == 0000) {
            // An unreadable file cannot be copied, so it is kept by a second name or moved: as
            // unreadable as it was. The test, its owner, opens it to read it back.
            EXPECT_EQ(copy.st_mode & 0777, 0000u);
            ASSERT_EQ(::chmod(copies.front().c_str(), 0600), 0);
        }
        EXPECT_EQ(readFile(copies.front()), c.bytes);
        EXPECT_EQ(readFile(storeFile()), R"({"b": true})");
        struct stat saved {};
        ASSERT_EQ(::stat(storeFile().c_str(), &saved), 0);
        EXPECT_EQ(saved.st_mode & 0600, 0600u) << "the owner can read and write the new file";

        KaSettings next(KaString("Org"), KaString("App"));
        EXPECT_FALSE(next.value(KaString("b")).isEmpty());
        EXPECT_TRUE(next.unreadableReason().empty());
        next.saveToDisk();
        EXPECT_TRUE(next.keptCopyPath().empty()) << "a usable file is saved over without a copy";
        EXPECT_EQ(warnings(log), 1u);
    }
}

// Things that are not a small regular file: start-up goes on at once with defaults and
// a warning, and is never held up by a pipe or a device.
TEST_F(KaSettingsDamageTest, PipeDeviceAndHugeFileGiveDefaultsAtOnce) {
    const struct {
        const char* what;
        void (*make)(const std::string& path);
    } cases[] = {
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
        {"100 MB",
         [](const std::string& path) {
             ASSERT_TRUE(writeFile(path, R"({"a": ")"));
             std::filesystem::resize_file(path, 100u * 1024 * 1024);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        c.make(storeFile());
        KaAnyLogCapture log;
        const auto start = Clock::now();
        {
            KaSettings settings(KaString("Org"), KaString("App"));
            EXPECT_TRUE(settings.value(KaString("a")).isEmpty());
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(warnings(log), 1u);
        EXPECT_TRUE(keptCopies().empty()) << "nothing is touched before a save";

        {
            KaSettings settings(KaString("Org"), KaString("App"));
            settings.setValue(KaString("a"), KaAny(1));
        }
        EXPECT_EQ(readFile(storeFile()), R"({"a": 1})");
        ASSERT_EQ(keptCopies().size(), 1u);
        EXPECT_EQ(std::filesystem::symlink_status(storeFile()).type(), std::filesystem::file_type::regular);
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/zero"));
}

// Two processes saving the same store over and over, a reader between them: the reader
// only ever finds a whole object, and no temporary file is left.
TEST_F(KaSettingsDamageTest, TwoWritersAndAReaderNeverMeetAPartialFile) {
    constexpr int kWrites = 2000;
    ASSERT_TRUE(writeFile(storeFile(), R"({"w": 0})"));
    std::vector<pid_t> writers;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            KaSettings settings(KaString("Org"), KaString("App"));
            for (int i = 0; i < kWrites; ++i) {
                settings.setValue(KaString("w"), KaAny(writer * kWrites + i));
                settings.setValue(KaString("padding"), KaAny(KaString(std::string(512 + i % 512, 'p'))));
                settings.saveToDisk();
                if (settings.isChanged())
                    std::_Exit(2);
            }
            std::_Exit(0);
        }
        writers.push_back(pid);
    }
    std::size_t reads = 0;
    std::size_t bad = 0;
    std::vector<int> statuses(writers.size(), -1);
    auto running = [&] {
        bool any = false;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            int status = 0;
            if (statuses[i] == -1 && ::waitpid(writers[i], &status, WNOHANG) == writers[i])
                statuses[i] = status;
            any = any || statuses[i] == -1;
        }
        return any;
    };
    while (running()) {
        KaJsonDocument document;
        KaString error;
        const std::string text = readFile(storeFile());
        if (!document.loadFromJson(KaString(text), error) || !document.root().isObject())
            ++bad;
        ++reads;
    }
    for (const int status : statuses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(bad, 0u) << "of " << reads << " reads";
    EXPECT_GT(reads, 0u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// 1,000 saves killed midway left their temporaries: the next save removes those whose
// writer is gone, and only those. A temporary locked by a living writer, one named by a
// living pid, one of another file, a link of the pattern and a fresh one of the earlier
// pattern without a pid stay; an hour-old one of that pattern goes.
TEST_F(KaSettingsDamageTest, TemporariesOfKilledSavesGoAtTheNextSave) {
    ASSERT_TRUE(writeFile(storeFile(), R"({"a": 1})"));
    const std::string gone = std::to_string(kaReapedChildPid());
    const std::string own = std::to_string(::getpid());
    for (int i = 0; i < 1000; ++i) {
        char unique[8] = {};
        std::snprintf(unique, sizeof(unique), "%06d", i);
        ASSERT_TRUE(writeFile(storeFile() + ".tmp." + gone + "." + unique, std::string(1024, '{')));
    }
    const std::string oldPattern = storeFile() + ".tmp.Ab3dE9";
    ASSERT_TRUE(writeFile(oldPattern, "{"));
    const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, oldPattern.c_str(), hourAgo, 0), 0);
    const std::vector<std::string> staying = {
        "settings.json.tmp." + own + ".live01",  // locked below, as a writer holds it
        "settings.json.tmp." + own + ".idle01",  // its writer lives
        "settings.json.tmp." + gone + ".link01", // a link, not a temporary
        "settings.json.tmp.Zz0000",              // the earlier pattern, fresh
        "other.json.tmp." + gone + ".abcdef",    // another file's
    };
    for (const auto& name : staying) {
        if (name.find("link01") != std::string::npos) {
            ASSERT_EQ(::symlink((home / "victim").c_str(), (folder() + "/" + name).c_str()), 0);
        } else {
            ASSERT_TRUE(writeFile(folder() + "/" + name, "{"));
        }
    }
    const int held = ::open((folder() + "/" + staying[0]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("a"), KaAny(2));
        settings.saveToDisk();
        EXPECT_FALSE(settings.isChanged());
    }
    ::close(held);
    std::vector<std::string> expected = staying;
    expected.push_back("settings.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder()), expected);
    EXPECT_EQ(readFile(storeFile()), R"({"a": 2})");
}

// Saves killed for real at moments spread over their writes: whatever they left, the
// next save removes.
TEST_F(KaSettingsDamageTest, SavesKilledMidwayLeaveNoTemporaryAfterTheNextSave) {
    const std::string padding(256 * 1024, 'p');
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KaSettings settings(KaString("Org"), KaString("App"));
            for (int i = 0;; ++i) {
                settings.setValue(KaString("padding"), KaAny(KaString(padding + std::to_string(i))));
                settings.saveToDisk();
            }
        }
        ::usleep(static_cast<useconds_t>(3000 + (round * 1777) % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    const std::size_t leftByKills = temporariesIn(folder());
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("after"), KaAny(true));
        settings.saveToDisk();
        EXPECT_FALSE(settings.isChanged());
    }
    EXPECT_EQ(temporariesIn(folder()), 0u) << leftByKills << " left by the kills";
}

// 300 damaged stores, each saved over: only the few most recent copies stay, and the
// copy names of these seconds taken beforehand never refuse the save.
TEST_F(KaSettingsDamageTest, KeptCopiesStayFewAndATakenCopyNameNeverRefusesTheSave) {
    for (int second = 0; second < 5; ++second) {
        const std::time_t when = std::time(nullptr) + second;
        std::tm parts{};
        gmtime_r(&when, &parts);
        char stamp[32] = {};
        std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &parts);
        const std::string base = storeFile() + ".unreadable-" + stamp;
        // Every numbered name of the second (keepAside numbers up to 9), so random ones follow.
        for (int n = 0; n < 10; ++n)
            ASSERT_TRUE(writeFile(n == 0 ? base : base + "-" + std::to_string(n), "planted"));
    }
    KaAnyLogCapture log; // a warning per damaged store
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(writeFile(storeFile(), "{broken " + std::to_string(i)));
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("n"), KaAny(i));
        settings.saveToDisk();
        ASSERT_FALSE(settings.isChanged()) << "save " << i << " was refused";
        ASSERT_EQ(readFile(storeFile()), R"({"n": )" + std::to_string(i) + "}");
    }
    const auto copies = keptCopies();
    EXPECT_EQ(copies.size(), KaFileRescue::kKeptCopies);
    EXPECT_TRUE(std::any_of(copies.begin(), copies.end(), [](const std::string& copy) {
        return readFile(copy) == "{broken 299";
    })) << "the most recent copy is among those kept";
}

// A store that is a symbolic link to a regular file of the user's own is read through
// it and saved into its target, the link staying; any other link is set aside and
// replaced by a plain file, its target untouched.
TEST_F(KaSettingsDamageTest, LinkToAnOwnRegularFileIsFollowedAndOtherLinksAreNot) {
    const std::string dotfiles = home / "dotfiles";
    const std::string target = dotfiles + "/settings.json";
    const struct {
        const char* what;
        void (*make)(const std::string& target);
        bool followed;
    } cases[] = {
        {"an own file", [](const std::string&) {}, true},
        {"an own file through a second link",
         [](const std::string& target) {
             ASSERT_EQ(::rename(target.c_str(), (target + ".real").c_str()), 0);
             ASSERT_EQ(::symlink((target + ".real").c_str(), target.c_str()), 0);
         },
         true},
        {"another account's file",
         [](const std::string& target) { ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0); }, false},
        {"a folder",
         [](const std::string& target) {
             ASSERT_EQ(::unlink(target.c_str()), 0);
             ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
         },
         false},
        {"nothing", [](const std::string& target) { ASSERT_EQ(::unlink(target.c_str()), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool foreignOwner = std::string(c.what) == "another account's file";
        if (foreignOwner && ::geteuid() != 0)
            continue; // only root can give a file to another account
        std::filesystem::remove_all(folder());
        std::filesystem::remove_all(dotfiles);
        std::filesystem::create_directories(folder());
        std::filesystem::create_directories(dotfiles);
        ASSERT_TRUE(writeFile(target, R"({"a": 1})"));
        c.make(target);
        ASSERT_EQ(::symlink(target.c_str(), storeFile().c_str()), 0);
        KaAnyLogCapture log;
        {
            KaSettings settings(KaString("Org"), KaString("App"));
            EXPECT_EQ(settings.value(KaString("a")).isEmpty(), !c.followed);
            settings.setValue(KaString("b"), KaAny(true));
            settings.saveToDisk();
            EXPECT_FALSE(settings.isChanged());
        }
        const auto kind = std::filesystem::symlink_status(storeFile()).type();
        if (c.followed) {
            EXPECT_EQ(kind, std::filesystem::file_type::symlink) << "the link stays";
            EXPECT_EQ(readFile(storeFile()), R"({"a": 1,"b": true})");
            EXPECT_TRUE(keptCopies().empty());
        } else {
            EXPECT_EQ(kind, std::filesystem::file_type::regular);
            EXPECT_EQ(readFile(storeFile()), R"({"b": true})");
            EXPECT_EQ(keptCopies().size(), 1u) << "the link is kept aside";
            if (foreignOwner) {
                EXPECT_EQ(readFile(target), R"({"a": 1})") << "another account's file is untouched";
            }
        }
        EXPECT_EQ(temporariesIn(dotfiles), 0u);
    }
}

} // namespace

} // namespace ka_settings_damage_test
