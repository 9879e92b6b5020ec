// Where crash files go when HOME is empty, unset or not the user's own: into a folder of
// the user's own (the home, else the runtime folder), never the temporary folder, which
// any account can fill first; and a marker planted as a pipe never holds a start up.
// The cases run in forked children as an unprivileged account whose password-database
// home does not exist (nobody's).
#include "core/platform/KaCrashHandler.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kalyx::test::ForkResult;
using kalyx::test::runInForkedChild;
using kalyx::test::TempDir;

constexpr uid_t kUser = 65534;
constexpr unsigned kChildSeconds = 20;

void makeFolder(const fs::path& path, mode_t mode, uid_t owner) {
    ASSERT_TRUE(fs::create_directories(path)) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

class KaCrashFolderPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(base.valid());
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: running as another account";
        const struct passwd* user = ::getpwuid(kUser);
        ASSERT_NE(user, nullptr);
        ASSERT_FALSE(fs::exists(user->pw_dir)) << "the account's home exists here: " << user->pw_dir;
        ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    }

    // In a child as the account, with crash dumps on: the crash folder.
    ForkResult crashFolderAs(const std::optional<std::string>& home, const std::optional<std::string>& runtime) {
        return runInForkedChild([=]() -> std::string {
            if (::setegid(kUser) != 0 || ::seteuid(kUser) != 0)
                return "cannot become the account";
            home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
            runtime ? ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("KA_CRASH_DUMPS", "1", 1);
            KaCrashHandler::install(KaString("App"));
            return KaCrashHandler::crashDirectory().toStdString();
        });
    }

    TempDir base;
};

TEST_F(KaCrashFolderPlaceTest, TheCrashFolderIsOnlyEverInAFolderOfTheUsersOwn) {
    const fs::path shared = fs::path(base.path()) / "shared"; // standing for /tmp
    makeFolder(shared, 01777, 0);
    const fs::path runtime = fs::path(base.path()) / "runtime";
    makeFolder(runtime, 0700, kUser);
    const fs::path ownHome = fs::path(base.path()) / "home";
    makeFolder(ownHome, 0755, kUser);
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> runtime;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"HOME empty", std::string(), std::nullopt, ""},
        {"HOME unset", std::nullopt, std::nullopt, ""},
        {"HOME empty, a runtime folder", std::string(), runtime.string(), runtime.string() + "/KaCrashDumps/App"},
        {"HOME a shared folder", shared.string(), std::nullopt, ""},
        {"HOME a shared folder, a runtime folder open to others", shared.string(), shared.string(), ""},
        {"HOME the user's own", ownHome.string(), runtime.string(), ownHome.string() + "/KaCrashDumps/App"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ForkResult result = crashFolderAs(c.home, c.runtime);
        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.output, c.expected);
        EXPECT_TRUE(fs::is_empty(shared));
        if (!c.expected.empty()) {
            EXPECT_TRUE(fs::is_directory(c.expected));
        }
    }
}

// A crash folder level that another account made first (in the user's own home only
// root could) is never used.
TEST_F(KaCrashFolderPlaceTest, ACrashFolderLevelOfAnotherAccountIsNeverUsed) {
    const fs::path ownHome = fs::path(base.path()) / "home";
    makeFolder(ownHome, 0755, kUser);
    makeFolder(ownHome / "KaCrashDumps", 0777, 0);
    const ForkResult result = crashFolderAs(ownHome.string(), std::nullopt);
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(ownHome / "KaCrashDumps" / "App"));
}

// A pipe or another account's file at the marker's name is not read, and a pipe with no
// writer never holds the start up.
TEST_F(KaCrashFolderPlaceTest, AMarkerThatIsAPipeOrAnotherAccountsIsNotRead) {
    const fs::path ownHome = fs::path(base.path()) / "home";
    makeFolder(ownHome / "KaCrashDumps" / "App", 0700, kUser);
    const fs::path marker = ownHome / "KaCrashDumps" / "App" / "last_crash.txt";
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "another account's file");
        std::error_code ignored;
        fs::remove(marker, ignored);
        if (pipe) {
            ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
        } else {
            ASSERT_TRUE(kalyx::test::writeFile(marker, "log=/planted.log\n"));
        }
        ASSERT_EQ(::chown(marker.c_str(), pipe ? kUser : 0, pipe ? kUser : 0), 0);
        const std::string home = ownHome.string();
        const ForkResult result = runInForkedChild([=]() -> std::string {
            ::alarm(kChildSeconds);
            if (::setegid(kUser) != 0 || ::seteuid(kUser) != 0)
                return "cannot become the account";
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("KA_CRASH_DUMPS");
            KaCrashHandler::install(KaString("App"));
            KaCrashReport report;
            return KaCrashHandler::readLastCrashReport(report) ? "read " + report.logPath : std::string("none");
        });
        ASSERT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.output, "none");
    }
}

} // namespace
