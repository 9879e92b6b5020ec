#include "console/NeritVpnConsoleIdentity.h"

#include "console/NeritVpnConsoleDefaults.h"
#include "core/io/KaSettings.h"
#include "support/KaIoTestSupport.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;

class NeritVpnConsoleIdentityTest : public ::testing::Test {
protected:
    std::string settingsPath() const { return home.path() + "/NERIT/NeritVpnConsole/settings.json"; }
    std::string settingsText() const { return kalyx::test::readFile(settingsPath()); }
    void writeSettings(const std::string& text) {
        KaSettings make("NERIT", "NeritVpnConsole"); // creates the folders
        ASSERT_TRUE(kalyx::test::writeFile(settingsPath(), text));
    }
    void storeHistory(const KaString& history) {
        KaSettings settings("NERIT", "NeritVpnConsole");
        settings.setValue("login/emailHistory", KaAny(history));
    }
    static std::vector<std::string> plain(const KaList<KaString>& list) { return {list.begin(), list.end()}; }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
};

TEST_F(NeritVpnConsoleIdentityTest, NothingStoredReadsAsDefaults) {
    EXPECT_EQ(neritVpnConsoleRememberedBaseUrl(), kNeritVpnDefaultBaseUrl);
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "");
    EXPECT_TRUE(neritVpnConsoleRememberedEmailHistory().empty());
}

TEST_F(NeritVpnConsoleIdentityTest, RemembersExactLoginObject) {
    neritVpnConsoleRememberLoginIdentity(" https://a.example ", "ann@example.com");
    neritVpnConsoleRememberLoginIdentity("", "  Bob@Example.com ");
    neritVpnConsoleRememberLoginIdentity("https://b.example", "ANN@example.com");
    EXPECT_EQ(settingsText(), "{\"login\": {\"baseUrl\": \"https://b.example\",\"emailHistory\": "
                              "\"ANN@example.com\\nBob@Example.com\",\"lastEmail\": \"ANN@example.com\"}}");
    EXPECT_EQ(neritVpnConsoleRememberedBaseUrl(), "https://b.example");
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "ANN@example.com");
    EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()),
              (std::vector<std::string>{"ANN@example.com", "Bob@Example.com"}));

    // A blank base URL stores the default one.
    neritVpnConsoleRememberLoginIdentity("   ", "bob@example.com");
    EXPECT_EQ(neritVpnConsoleRememberedBaseUrl(), kNeritVpnDefaultBaseUrl);
    EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()),
              (std::vector<std::string>{"bob@example.com", "ANN@example.com"})); // the new spelling wins
}

TEST_F(NeritVpnConsoleIdentityTest, HistoryKeepsTheEightNewest) {
    for (int i = 1; i <= 9; ++i)
        neritVpnConsoleRememberLoginIdentity("", "user" + std::to_string(i) + "@example.com");
    const auto history = plain(neritVpnConsoleRememberedEmailHistory());
    ASSERT_EQ(history.size(), 8u);
    EXPECT_EQ(history.front(), "user9@example.com");
    EXPECT_EQ(history.back(), "user2@example.com");
    // Remembering one already listed moves it to the front without losing another.
    neritVpnConsoleRememberLoginIdentity("", "USER5@example.com");
    const auto moved = plain(neritVpnConsoleRememberedEmailHistory());
    EXPECT_EQ(moved.size(), 8u);
    EXPECT_EQ(moved.front(), "USER5@example.com");
    EXPECT_EQ(moved.back(), "user2@example.com");
}

TEST_F(NeritVpnConsoleIdentityTest, StoredHistoryIsSanitisedOnReading) {
    struct Case {
        std::string stored;
        std::vector<std::string> read;
    };
    const std::vector<Case> cases = {
        {"a\n\nB\nb\n  c  ", {"a", "B", "c"}},
        {"\tx@e.com\r\n\r\ny@e.com\t\n", {"x@e.com", "y@e.com"}},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"d\nD\nd\n d \n\n\n", {"d"}},
        {"", {}},
        {"\n\n \n", {}},
        {"\xC3\x89t\xC3\xA9\n\xC3\xA9t\xC3\xA9", {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}}, // ASCII folding only
    };
    for (const auto& c : cases) {
        storeHistory(KaString(c.stored));
        EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()), c.read) << c.stored;
    }
}

TEST_F(NeritVpnConsoleIdentityTest, BlankEmailLeavesTheFileUntouched) {
    neritVpnConsoleRememberLoginIdentity("https://a.example", "ann@example.com");
    const std::string before = settingsText();
    struct stat first {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &first), 0);
    ::usleep(20000);
    for (const char* blank : {"", "   ", "\t\r\n"})
        neritVpnConsoleRememberLoginIdentity("https://other.example", blank);
    struct stat second {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &second), 0);
    EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
    EXPECT_EQ(settingsText(), before);

    // Without any file, a blank address creates none.
    TempDir other;
    ScopedEnv otherHome("HOME", other.path());
    neritVpnConsoleRememberLoginIdentity("", " ");
    EXPECT_FALSE(kalyx::test::pathExists(other.path() + "/NERIT/NeritVpnConsole/settings.json"));
}

TEST_F(NeritVpnConsoleIdentityTest, DamagedOrOddSettingsReadSafely) {
    struct Case {
        std::string file;
        std::string baseUrl;
        std::string email;
        std::vector<std::string> history;
    };
    const std::string fallback = kNeritVpnDefaultBaseUrl;
    const std::vector<Case> cases = {
        {"{not json", fallback, "", {}},
        {"[1,2,3]", fallback, "", {}},
        {"\"text\"", fallback, "", {}},
        {R"({"login":"flat"})", fallback, "", {}},
        {R"({"login":{"baseUrl":"   ","lastEmail":"  ann@e.com ","emailHistory":"a\nb"}})",
         fallback,
         "ann@e.com",
         {"a", "b"}},
        {R"({"login":{"baseUrl":true,"lastEmail":7,"emailHistory":["x","y"]}})", "true", "7", {}},
    };
    for (const auto& c : cases) {
        writeSettings(c.file);
        EXPECT_EQ(neritVpnConsoleRememberedBaseUrl(), c.baseUrl) << c.file;
        EXPECT_EQ(neritVpnConsoleRememberedEmail().substr(0, c.email.size()), c.email) << c.file;
        EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()), c.history) << c.file;
    }

    // Remembering over a corrupt file starts afresh.
    writeSettings("{corrupt");
    neritVpnConsoleRememberLoginIdentity("", "new@example.com");
    EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()), (std::vector<std::string>{"new@example.com"}));
}

TEST_F(NeritVpnConsoleIdentityTest, HugeHistoryValueIsCappedOnReading) {
    std::string stored;
    for (int i = 0; i < 20000; ++i)
        stored += "user" + std::to_string(i % 50) + "@example.com\n";
    storeHistory(KaString(stored));
    neritVpnConsoleRememberLoginIdentity("", "first@example.com");
    const auto history = plain(neritVpnConsoleRememberedEmailHistory());
    ASSERT_EQ(history.size(), 8u);
    EXPECT_EQ(history[0], "first@example.com");
    EXPECT_EQ(history[7], "user6@example.com");
}

TEST_F(NeritVpnConsoleIdentityTest, UnwritableHomeFailsQuietly) {
    // A HOME that is a plain file cannot hold folders, whoever runs the test; without a
    // runtime folder to take its place nothing can be remembered.
    const std::string file = home / "plain-file";
    ASSERT_TRUE(kalyx::test::writeFile(file, "x"));
    ScopedEnv lockedHome("HOME", file);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    neritVpnConsoleRememberLoginIdentity("https://a.example", "ann@example.com");
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "");
    EXPECT_EQ(neritVpnConsoleRememberedBaseUrl(), kNeritVpnDefaultBaseUrl);
    EXPECT_TRUE(neritVpnConsoleRememberedEmailHistory().empty());
}

// With a runtime folder of the user's own the identity is kept there instead, and only there.
TEST_F(NeritVpnConsoleIdentityTest, UnwritableHomeKeepsTheIdentityInTheRuntimeFolder) {
    const std::string file = home / "plain-file";
    ASSERT_TRUE(kalyx::test::writeFile(file, "x"));
    TempDir runtime;
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    ScopedEnv lockedHome("HOME", file);
    ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.path());
    neritVpnConsoleRememberLoginIdentity("https://a.example", "ann@example.com");
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "ann@example.com");
    EXPECT_TRUE(kalyx::test::pathExists(runtime / "NERIT/NeritVpnConsole/settings.json"));
    EXPECT_EQ(kalyx::test::readFile(file), "x");
}

} // namespace
