// The log file sink in a folder another account made first: whatever it planted at the
// log's name (a link to the victim's file, a second name of it, a pipe, a file of its own)
// gets no line, the victim's file keeps every byte, and no line waits on a pipe. The tests
// run as root; the victim is a forked child running as an unprivileged uid, the attacker
// another one, as a second local account would be.
#include "core/types/KaDebug.h"

#include "support/KaDebugTestAccess.h"
#include "support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalyx::test::ForkResult;
using kalyx::test::runInForkedChild;
using kalyx::test::TempDir;

constexpr uid_t kVictim = 65533;
constexpr uid_t kAttacker = 65534;
// A line must not hold the victim up: a child still logging after this is stuck.
constexpr unsigned kChildSeconds = 20;

void logLine(const std::string& text) {
    KaDebug::instance().logMessage(KaDebugContext{__FILE__, __LINE__, "logLine", KaDebugLevel::Error, "x"}, text);
}

void own(const fs::path& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    if (!fs::is_symlink(path)) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
}

// Logs one line to the path as the victim, in a child; what the child said.
ForkResult logAsVictim(const fs::path& logPath) {
    const std::string path = logPath.string();
    return runInForkedChild([path]() -> std::string {
        ::alarm(kChildSeconds);
        if (::setegid(kVictim) != 0 || ::seteuid(kVictim) != 0)
            return "cannot become the victim";
        KaDebug& logger = KaDebug::instance();
        logger.setConsoleLoggingEnabled(false);
        logger.setLogFilePath(path);
        logger.setFileLoggingEnabled(true);
        logLine("the victim's console logs a line");
        return "logged";
    });
}

class KaDebugLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(shared.path().empty());
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: acting as two other accounts";
        // The shared base (standing for /tmp): anyone may make a folder there.
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
        attackerFolder = fs::path(shared.path()) / "KaCrashDumps";
        fs::create_directory(attackerFolder);
        own(attackerFolder, kAttacker, 0755);
        victimFolder = fs::path(shared.path()) / "victim-home";
        fs::create_directory(victimFolder);
        own(victimFolder, kVictim, 0700);
    }

    // The victim's file, of that size, owned by the victim.
    fs::path victimFile(const std::string& name, std::uintmax_t size) {
        const fs::path path = victimFolder / name;
        std::ofstream(path) << "the victim's own data\n";
        fs::resize_file(path, size);
        own(path, kVictim, 0644);
        return path;
    }

    TempDir shared;
    fs::path attackerFolder;
    fs::path victimFolder;
    KaDebugStateGuard guard_;
};

TEST_F(KaDebugLogFileTest, WhatAnotherAccountPlantsAtTheLogsNameGetsNoLineAndNeverBlocks) {
    struct Case {
        const char* name;
        // Plants at the log path; returns the victim's file that must stay as it is.
        std::function<fs::path(const fs::path& log)> plant;
    };
    const std::vector<Case> cases = {
        {"link to the victim's file over the size limit",
         [&](const fs::path& log) {
             const fs::path victim = victimFile("big.dat", KaDebug::kDefaultLogFileLimit + 4 * 1024 * 1024);
             fs::create_symlink(victim, log);
             own(log, kAttacker, 0);
             return victim;
         }},
        {"link to the victim's small file",
         [&](const fs::path& log) {
             const fs::path victim = victimFile("small.txt", 300);
             fs::create_symlink(victim, log);
             own(log, kAttacker, 0);
             return victim;
         }},
        {"second name of the victim's file",
         [&](const fs::path& log) {
             const fs::path victim = victimFile("linked.txt", 300);
             fs::create_hard_link(victim, log);
             return victim;
         }},
        {"the attacker's file open to all",
         [&](const fs::path& log) {
             std::ofstream(log) << "attacker";
             own(log, kAttacker, 0666);
             return log;
         }},
        {"a pipe nobody reads",
         [&](const fs::path& log) {
             EXPECT_EQ(::mkfifo(log.c_str(), 0666), 0);
             own(log, kAttacker, 0666);
             return victimFile("unrelated.txt", 10);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = attackerFolder / "NeritVpnConsole_runtime.log";
        std::error_code ignored;
        fs::remove(log, ignored);
        const fs::path victim = c.plant(log);
        const auto sizeBefore = fs::file_size(victim);
        const std::string startBefore = kalyx::test::readFile(victim).substr(0, 64);

        const ForkResult result = logAsVictim(log);

        EXPECT_TRUE(result.exited && result.output == "logged") << result.describe();
        EXPECT_EQ(fs::file_size(victim), sizeBefore);
        EXPECT_EQ(kalyx::test::readFile(victim).substr(0, 64), startBefore);
        EXPECT_FALSE(fs::exists(fs::path(log.string() + ".1")));
    }
}

// A full log whose ".1" cannot take it starts anew in place with a line that says so, and
// stays within its cap however many lines follow; a file with a second name (which may
// be another file of the user's) is never emptied, nor written at all.
TEST_F(KaDebugLogFileTest, AFullLogThatCannotBeMovedStartsAnewWithinItsCap) {
    constexpr std::uint64_t kLimit = 1024;
    struct Case {
        const char* name;
        std::function<void(const fs::path& log)> arrange;
        bool written;
    };
    const std::vector<Case> cases = {
        {"its .1 a folder",
         [](const fs::path& log) {
             fs::create_directory(log.string() + ".1");
             own(log.string() + ".1", kVictim, 0755);
         },
         true},
        {"its folder closed to the user's writes",
         [](const fs::path& log) { ASSERT_EQ(::chmod(log.parent_path().c_str(), 0500), 0); }, true},
        {"a second name of it",
         [](const fs::path& log) { fs::create_hard_link(log, log.parent_path() / "another-name"); }, false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = victimFolder / ("case" + std::to_string(++serial));
        fs::create_directory(folder);
        own(folder, kVictim, 0700);
        const fs::path log = folder / "run.log";
        const std::string earlier(kLimit - 10, 'e');
        std::ofstream(log) << earlier;
        own(log, kVictim, 0644);
        c.arrange(log);
        const std::string path = log.string();
        const ForkResult result = runInForkedChild([path]() -> std::string {
            ::alarm(kChildSeconds);
            if (::setegid(kVictim) != 0 || ::seteuid(kVictim) != 0)
                return "cannot become the victim";
            KaDebug& logger = KaDebug::instance();
            logger.setConsoleLoggingEnabled(false);
            logger.setLogFilePath(path);
            logger.setFileLoggingEnabled(true);
            logger.setLogFileLimit(kLimit);
            for (int i = 0; i < 200; ++i)
                logLine("line " + std::to_string(i));
            return "logged";
        });
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        EXPECT_TRUE(result.exited && result.output == "logged") << result.describe();
        const std::string text = kalyx::test::readFile(log);
        if (c.written) {
            EXPECT_LE(text.size(), kLimit);
            EXPECT_NE(text.find("line 199"), std::string::npos) << text;
            EXPECT_NE(text.find("could not be moved to " + path + ".1"), std::string::npos) << text;
            EXPECT_EQ(text.find(earlier), std::string::npos);
        } else {
            EXPECT_EQ(text, earlier);
        }
    }
}

} // namespace
