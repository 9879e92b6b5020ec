/*
 * Checks how the console keeps sign-in details in a JSON settings file under HOME: the base URL,
 * the last e-mail address, a short address history and a pending sign-in. The fixture points HOME
 * at a fresh temporary folder, so tests share no stored state. A test fills the file through the
 * remember and store functions, or plants a raw value or a whole damaged file, then reads back
 * through the reading functions. Where the exact form matters, the file's text or modification
 * time is compared as well. Within a test the calls build on each other, since each one works on
 * the file left by the one before.
 */
#include "console/NeritVpnConsoleIdentity.h"

#include "console/NeritVpnConsoleDefaults.h"
#include "console/NeritVpnConsolePendingSignIn.h"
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
    // The two folder names must match the two KaSettings arguments used below, or the raw reads
    // and writes would miss the file the settings class uses.
    std::string settingsPath() const { return home.path() + "/NERIT/NeritVpnConsole/settings.json"; }
    std::string settingsText() const { return kalyx::test::readFile(settingsPath()); }
    // Plants text without going through the settings class, so that malformed JSON or values of
    // the wrong type can get into the file. A failed ASSERT_TRUE ends this helper but not the
    // calling test, which would go on with the old file.
    void writeSettings(const std::string& text) {
        KaSettings make("NERIT", "NeritVpnConsole"); // creates the folders
        ASSERT_TRUE(kalyx::test::writeFile(settingsPath(), text));
    }
    // Stores the history value as given, past the trimming, filtering and merging that remembering
    // an address does, so what comes back shows the work of the reading side alone. Addresses are
    // separated by newlines, newest first.
    void storeHistory(const KaString& history) {
        KaSettings settings("NERIT", "NeritVpnConsole");
        settings.setValue("login/emailHistory", KaAny(history));
    }
    static std::vector<std::string> plain(const KaList<KaString>& list) { return {list.begin(), list.end()}; }

    TempDir home;
    // Must stay below the folder member: members are initialised in declaration order and this one
    // needs the path. Destruction runs in reverse, so the variable is dealt with while the folder
    // object still exists.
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
    // The comparison is exact, so key order, spacing and the escaped newline all count. The second
    // call puts Bob, trimmed, ahead of ann; the third matches ann without regard to case, so the
    // old entry goes and ANN takes the front. The base URL is that of the last call.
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
    // Nine addresses went in, newest at the front, so user1 is the one pushed out and user2 is the
    // oldest left.
    ASSERT_EQ(history.size(), 8u);
    EXPECT_EQ(history.front(), "user9@example.com");
    EXPECT_EQ(history.back(), "user2@example.com");
    // Remembering one already listed moves it to the front without losing another.
    neritVpnConsoleRememberLoginIdentity("", "USER5@example.com");
    const auto moved = plain(neritVpnConsoleRememberedEmailHistory());
    // The old user5 entry has to be taken out before the limit is applied. Cutting to eight with
    // both spellings in the list would lose user2.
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
        {"a@x\n\nB@x\nb@x\n  c@x  ", {"a@x", "B@x", "c@x"}},
        {"\tx@e.com\r\n\r\ny@e.com\t\n", {"x@e.com", "y@e.com"}},
        {"1@x\n2@x\n3@x\n4@x\n5@x\n6@x\n7@x\n8@x\n9@x\n10@x", {"1@x", "2@x", "3@x", "4@x", "5@x", "6@x", "7@x", "8@x"}},
        {"d@x\nD@X\nd@x\n d@x \n\n\n", {"d@x"}},
        {"", {}},
        {"\n\n \n", {}},
        {"\xC3\x89t\xC3\xA9@x\n\xC3\xA9t\xC3\xA9@x",
         {"\xC3\x89t\xC3\xA9@x", "\xC3\xA9t\xC3\xA9@x"}}, // ASCII folding only
        // What is no address is never offered, nor counted among the eight.
        {"hunter2\nann@e.com\ncorrect horse@e.com\n@e.com\nann@\n" + std::string(250, 'a') + "@e.com\nbob@e.com",
         {"ann@e.com", "bob@e.com"}},
        {"p1\np2\np3\np4\np5\np6\np7\np8\nlate@e.com", {"late@e.com"}},
    };
    for (const auto& c : cases) {
        storeHistory(KaString(c.stored));
        EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()), c.read) << c.stored;
    }
}

// Nothing but an address is written: a blank field, or a password typed into the e-mail
// field, leaves the file as it was.
TEST_F(NeritVpnConsoleIdentityTest, BlankEmailOrNoAddressLeavesTheFileUntouched) {
    neritVpnConsoleRememberLoginIdentity("https://a.example", "ann@example.com");
    const std::string before = settingsText();
    struct stat first {};
    // Comparing the text alone would miss a rewrite with the same bytes, so the modification time
    // is taken too. The pause that follows lets the clock move on, so that a later write would
    // show a different time.
    ASSERT_EQ(::stat(settingsPath().c_str(), &first), 0);
    ::usleep(20000);
    const std::string pasted(4000, 'x');
    // Each call also brings a different base URL. A refused address must hold back the whole
    // update; storing just the URL would already change the file.
    for (const std::string& text : {std::string(), std::string("   "), std::string("\t\r\n"), std::string("hunter2"),
                                    std::string("p4ss word@e.com"), pasted + "@e.com"})
        neritVpnConsoleRememberLoginIdentity("https://other.example", text);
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
    // In the raw strings \n and \t are JSON escapes, which become real characters when the file is
    // parsed. The first four cases break the structure: bad JSON, a root that is no object, a
    // login that is no object. The later ones have odd values: a boolean base URL reads as the
    // text "true", while the number 7 and a list yield no address.
    const std::vector<Case> cases = {
        {"{not json", fallback, "", {}},
        {"[1,2,3]", fallback, "", {}},
        {"\"text\"", fallback, "", {}},
        {R"({"login":"flat"})", fallback, "", {}},
        {R"({"login":{"baseUrl":"   ","lastEmail":"  ann@e.com ","emailHistory":"a@e\nb@e"}})",
         fallback,
         "ann@e.com",
         {"a@e", "b@e"}},
        {R"({"login":{"baseUrl":true,"lastEmail":7,"emailHistory":["x","y"]}})", "true", "", {}},
        {R"({"login":{"lastEmail":"p4ss\tword","emailHistory":"p4ss\tword"}})", fallback, "", {}},
    };
    for (const auto& c : cases) {
        writeSettings(c.file);
        // The file is replaced in every round, so the reading functions have to go back to it on
        // each call; a value kept from the previous case would fail here.
        EXPECT_EQ(neritVpnConsoleRememberedBaseUrl(), c.baseUrl) << c.file;
        EXPECT_EQ(neritVpnConsoleRememberedEmail(), c.email) << c.file;
        EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()), c.history) << c.file;
    }

    // Remembering over a corrupt file starts afresh.
    writeSettings("{corrupt");
    neritVpnConsoleRememberLoginIdentity("", "new@example.com");
    EXPECT_EQ(plain(neritVpnConsoleRememberedEmailHistory()), (std::vector<std::string>{"new@example.com"}));
}

// What can be an address: an "@" with something on either side, at most 254 bytes, no
// control character, DEL or blank inside (around it is trimmed).
TEST(NeritVpnConsoleEmailAddress, TellsAnAddressFromOtherText) {
    struct Case {
        std::string text;
        bool address;
    };
    // "@example.com" is 12 bytes, so 242 letters before it make exactly 254 and 243 make one too
    // many. More than one "@", quotes and non-ASCII bytes are accepted. An inner newline must be
    // refused, because the history uses it as separator and one entry would read back as two.
    const std::vector<Case> cases = {
        {"ann@example.com", true},
        {"  ann@example.com\t", true},
        {"d\xD0\xB6mo@nerit.example", true},
        {"a@b", true},
        {"\"odd\"@x@example.com", true},
        {std::string(242, 'a') + "@example.com", true}, // 254 bytes
        {std::string(243, 'a') + "@example.com", false},
        {"", false},
        {"hunter2", false},
        {"@example.com", false},
        {"ann@", false},
        {"@", false},
        {"ann @example.com", false},
        {"ann@exa\tmple.com", false},
        {"ann\x01@example.com", false},
        {"ann\x7F@example.com", false},
        {"ann@example.com\nbob@example.com", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(neritVpnConsoleIsEmailAddress(KaString(c.text)), c.address) << c.text;
}

// A settings file an earlier version wrote with a password as the last address or in the
// history loses just that at the next start: the rest of the file stays as it was, and a
// file with nothing to drop is not written.
TEST_F(NeritVpnConsoleIdentityTest, StoredNonAddressesAreDroppedAndTheRestKept) {
    // A neighbouring group that must come through unchanged. It is spelled with the spacing and
    // key order the settings class writes, since the whole file is compared as text after the
    // rewrite.
    const std::string filter = R"("filter": {"active": true,"allowedRanges": "10.0.0.0/8"})";
    struct Case {
        std::string login;
        std::string kept;
        std::vector<std::string> changed;
    };
    // The list of changed keys is compared in order, lastEmail before emailHistory, whatever their
    // order in the file. An entry is cut from the middle of a history without disturbing its
    // neighbours, while a history with no address left loses its key. A number as last address is
    // dropped like any other non-address.
    const std::vector<Case> cases = {
        {R"("baseUrl": "https://b.example","emailHistory": "hunter2","lastEmail": "hunter2")",
         R"("baseUrl": "https://b.example")",
         {"lastEmail", "emailHistory"}},
        {R"("emailHistory": "ann@e.com\nhunter2\nbob@e.com","lastEmail": "ann@e.com")",
         R"("emailHistory": "ann@e.com\nbob@e.com","lastEmail": "ann@e.com")",
         {"emailHistory"}},
        {R"("emailHistory": "ann@e.com","lastEmail": ")" + std::string(4000, 'x') + "\"",
         R"("emailHistory": "ann@e.com")",
         {"lastEmail"}},
        {R"("lastEmail": 12345)", "", {"lastEmail"}},
    };
    for (const Case& c : cases) {
        // Shortened because one case holds 4000 filler characters, which would swamp a failure
        // message.
        SCOPED_TRACE(c.login.substr(0, 80));
        writeSettings("{" + filter + R"(,"login": {)" + c.login + "}}");
        const NeritVpnConsoleIdentityDrop drop = neritVpnConsoleDropStoredNonAddresses();
        EXPECT_EQ(std::vector<std::string>(drop.keys.begin(), drop.keys.end()), c.changed);
        EXPECT_TRUE(drop.save.attempted);
        EXPECT_FALSE(drop.save.failed()) << drop.save.error;
        // When the last key under login goes, the group itself must go too, not stay behind as an
        // empty object.
        const std::string login = c.kept.empty() ? "" : R"(,"login": {)" + c.kept + "}";
        EXPECT_EQ(settingsText(), "{" + filter + login + "}");
    }

    // Nothing to drop: the file is not written again.
    const std::string clean = "{" + filter + R"(,"login": {"lastEmail": " ann@e.com "}})";
    // The blanks around the address are deliberate: it counts as an address once trimmed, and the
    // stored form is not rewritten just to tidy it.
    writeSettings(clean);
    struct stat first {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &first), 0);
    ::usleep(20000);
    const NeritVpnConsoleIdentityDrop none = neritVpnConsoleDropStoredNonAddresses();
    EXPECT_TRUE(none.keys.empty());
    EXPECT_FALSE(none.save.attempted);
    struct stat second {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &second), 0);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
    EXPECT_EQ(settingsText(), clean);
}

TEST_F(NeritVpnConsoleIdentityTest, HugeHistoryValueIsCappedOnReading) {
    std::string stored;
    for (int i = 0; i < 20000; ++i)
        stored += "user" + std::to_string(i % 50) + "@example.com\n";
    // About 376,000 bytes in 20,000 lines, but only 50 different addresses, user0 to user49.
    storeHistory(KaString(stored));
    neritVpnConsoleRememberLoginIdentity("", "first@example.com");
    const auto history = plain(neritVpnConsoleRememberedEmailHistory());
    ASSERT_EQ(history.size(), 8u);
    EXPECT_EQ(history[0], "first@example.com");
    // Reading yields user0 to user7; the new address in front pushes user7 out, so user6 is the
    // eighth.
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
    // The remember call reports nothing, so its failure shows only here: the reads give the same
    // defaults as with no file at all.
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "");
    EXPECT_EQ(neritVpnConsoleRememberedBaseUrl(), kNeritVpnDefaultBaseUrl);
    EXPECT_TRUE(neritVpnConsoleRememberedEmailHistory().empty());
}

// With a runtime folder of the user's own the identity is kept there instead, and only there.
TEST_F(NeritVpnConsoleIdentityTest, UnwritableHomeKeepsTheIdentityInTheRuntimeFolder) {
    const std::string file = home / "plain-file";
    ASSERT_TRUE(kalyx::test::writeFile(file, "x"));
    TempDir runtime;
    // The XDG rules ask for a runtime folder that its owner alone can access, so the mode is set
    // here and not left to how the temporary folder was made.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    ScopedEnv lockedHome("HOME", file);
    ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.path());
    neritVpnConsoleRememberLoginIdentity("https://a.example", "ann@example.com");
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "ann@example.com");
    EXPECT_TRUE(kalyx::test::pathExists(runtime / "NERIT/NeritVpnConsole/settings.json"));
    EXPECT_EQ(kalyx::test::readFile(file), "x");
}

} // namespace

// The sign-in sent last is kept as pending (address and base URL, never a password) until
// an accepted sign-in is remembered or the record is dropped; it is no remembered identity.
TEST_F(NeritVpnConsoleIdentityTest, APendingSignInIsKeptApartUntilAcceptedOrDropped) {
    EXPECT_FALSE(neritVpnConsoleStoredPendingSignIn().pending());
    // An address that fails the check is turned away before any write is tried, hence attempted is
    // false and no record appears.
    EXPECT_FALSE(neritVpnConsoleStorePendingSignIn("https://a.example", "not an address").attempted);
    EXPECT_FALSE(neritVpnConsoleStoredPendingSignIn().pending());

    EXPECT_TRUE(neritVpnConsoleStorePendingSignIn(" https://a.example ", " ann@example.com ").attempted);
    const NeritVpnConsolePendingSignIn pending = neritVpnConsoleStoredPendingSignIn();
    EXPECT_EQ(pending.email, "ann@example.com");
    EXPECT_EQ(pending.baseUrl, "https://a.example");
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "") << "pending is not remembered";
    EXPECT_TRUE(neritVpnConsoleRememberedEmailHistory().empty());

    neritVpnConsoleRememberLoginIdentity("https://a.example", "ann@example.com");
    EXPECT_FALSE(neritVpnConsoleStoredPendingSignIn().pending()) << "an accepted sign-in ends the record";
    // Looks at the raw text because pending() is also false for a leftover value that is no
    // address; the keys themselves must be gone.
    EXPECT_EQ(settingsText().find("pending"), std::string::npos) << settingsText();

    neritVpnConsoleStorePendingSignIn("https://b.example", "bob@example.com");
    EXPECT_TRUE(neritVpnConsoleDropPendingSignIn().attempted);
    EXPECT_FALSE(neritVpnConsoleStoredPendingSignIn().pending());
    // Dropping bob's pending record must leave the identity remembered earlier alone.
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "ann@example.com");
    EXPECT_FALSE(neritVpnConsoleDropPendingSignIn().attempted) << "nothing to drop writes nothing";

    // Something else under the key (an earlier version, a hand edit) is no pending sign-in.
    writeSettings(R"({"login": {"pendingEmail": "hunter2", "pendingBaseUrl": "x"}})");
    // The stored address goes through the same check on reading, so neither "hunter2" nor the base
    // URL beside it makes a pending sign-in.
    EXPECT_FALSE(neritVpnConsoleStoredPendingSignIn().pending());
}
