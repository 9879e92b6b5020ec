// Where the settings file goes when HOME is empty, unset or not the user's own (as under
// `env -i`, cron or a service manager, or after `su`): only into a folder of the user's
// own, never the working folder or a shared one. Each case runs in a forked child as an
// unprivileged account whose password-database home does not exist (nobody's), so that
// the home cannot be used and the tests write nothing outside their own folders.
#include "core/io/KaSettings.h"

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
using kalyx::test::runInForkedChild;
using kalyx::test::TempDir;

constexpr uid_t kUser = 65534;

void makeFolder(const fs::path& path, mode_t mode, uid_t owner) {
    ASSERT_TRUE(fs::create_directory(path)) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(KaSettingsPlaceTest, OnlyAFolderOfTheUsersOwnHoldsTheFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: running as another account";
    const struct passwd* user = ::getpwuid(kUser);
    ASSERT_NE(user, nullptr);
    ASSERT_FALSE(fs::exists(user->pw_dir)) << "the account's home exists here: " << user->pw_dir;

    TempDir base;
    ASSERT_TRUE(base.valid());
    // Standing for /tmp: anyone may write there, so it is nobody's own.
    const fs::path shared = base / "shared";
    makeFolder(shared, 01777, 0);
    const fs::path working = base / "working";
    makeFolder(working, 0777, 0);
    const fs::path runtime = base / "runtime";
    makeFolder(runtime, 0700, kUser);
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);

    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> runtime;
        std::string expectedFile; // empty: none
    };
    const std::vector<Case> cases = {
        {"HOME empty, no runtime folder", std::string(), std::nullopt, ""},
        {"HOME unset, no runtime folder", std::nullopt, std::nullopt, ""},
        {"HOME empty, a runtime folder", std::string(), runtime.string(), runtime / "Org/App/settings.json"},
        {"HOME a shared folder", shared.string(), std::nullopt, ""},
        {"HOME a shared folder, a runtime folder", shared.string(), runtime.string(),
         runtime / "Org/App/settings.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string workingPath = working.string();
        const auto result = runInForkedChild([&]() -> std::string {
            if (::setegid(kUser) != 0 || ::seteuid(kUser) != 0 || ::chdir(workingPath.c_str()) != 0)
                return "cannot become the account";
            c.home ? ::setenv("HOME", c.home->c_str(), 1) : ::unsetenv("HOME");
            c.runtime ? ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
            KaSettings settings(KaString("Org"), KaString("App"));
            settings.setValue(KaString("login/lastEmail"), KaAny(KaString("ann@example.com")));
            settings.saveToDisk();
            return settings.filePath().toStdString() + "|" + settings.saveError().toStdString();
        });
        ASSERT_TRUE(result.exited) << result.describe();
        // A save with nowhere to go says so, for the application to tell its user.
        EXPECT_EQ(result.output,
                  c.expectedFile + "|" + (c.expectedFile.empty() ? "no folder of the user's own can hold it" : ""));
        if (!c.expectedFile.empty()) {
            EXPECT_NE(kalyx::test::readFile(c.expectedFile).find("ann@example.com"), std::string::npos);
        }
        EXPECT_TRUE(namesIn(working).empty()) << namesIn(working).front();
        EXPECT_TRUE(namesIn(shared).empty()) << namesIn(shared).front();
        std::error_code ignored;
        fs::remove_all(runtime / "Org", ignored);
    }
}

} // namespace
