#include "core/io/KaSettings.h"

#include "core/types/KaJsonDocument.h"

#include "../../support/KaAnyLogCapture.h"
#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kalyx::test::readFile;
using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;
using kalyx::test::writeFile;
using Clock = std::chrono::steady_clock;

constexpr const char* kCategory = "ka.core.io.kasettings";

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
        {
            KaSettings settings(KaString("Org"), KaString("App"));
            if (!rootReadsAnyway) {
                EXPECT_TRUE(settings.value(KaString("a")).isEmpty());
            }
            settings.setValue(KaString("b"), KaAny(true));
            settings.saveToDisk();
            EXPECT_FALSE(settings.isChanged());
        }
        if (rootReadsAnyway)
            continue; // the owner's bits do not stop root: nothing was unreadable
        EXPECT_EQ(warnings(log), 1u);
        const auto copies = keptCopies();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(copies.front()), c.bytes);
        EXPECT_EQ(readFile(storeFile()), R"({"b": true})");
        struct stat saved {};
        ASSERT_EQ(::stat(storeFile().c_str(), &saved), 0);
        EXPECT_EQ(saved.st_mode & 0600, 0600u) << "the owner can read and write the new file";

        KaSettings next(KaString("Org"), KaString("App"));
        EXPECT_FALSE(next.value(KaString("b")).isEmpty());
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

} // namespace
