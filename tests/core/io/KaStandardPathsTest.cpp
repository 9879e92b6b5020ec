/*
 * Exercises how folder locations are worked out from HOME, and the path helpers beneath that
 * lookup. A test usually sets HOME through a ScopedEnv guard and then asks the static SP calls,
 * which read the variable anew on each call, so the guard must be in place before the lookup.
 * Location numbers are cast from plain integers so that values past the named range are covered
 * too. The last two tests go one step lower, to joining, separator conversion and the provider,
 * whose ids are numbered differently from the SP locations.
 */
#include "core/io/KaStandardPaths.h"
#include "core/platform/KaStandardLocationProvider.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kalyx::test::ScopedEnv;
using SP = KaStandardPaths;

// Copies into standard types, so that whole lists can be compared with brace-written expectations
// and printed on failure.
std::vector<std::string> asVector(const KaList<KaString>& list) {
    return {list.begin(), list.end()};
}

// Looks the home up by effective user id, without reading HOME, so it gives an independent
// expected value. A missing entry or a null folder gives an empty string.
std::string passwordHome() {
    const struct passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(KaStandardPathsTest, DisplayNames) {
    const char* expected[] = {"Desktop",
                              "Documents",
                              "Pictures",
                              "Music",
                              "Videos",
                              "Downloads",
                              "Applications",
                              "Fonts",
                              "Home",
                              "Temporary",
                              "Data",
                              "Config",
                              "Application Data",
                              "Application Config",
                              "Application Local Data",
                              "Cache",
                              "Runtime"};
    // The array index is the location's number, so the order of the names above is part of what is
    // checked.
    for (int value = 0; value < 17; ++value)
        EXPECT_EQ(SP::displayName(static_cast<SP::StandardLocation>(value)), KaString(expected[value])) << value;
    // 17 and -1 lie just outside the two ends of the table, so both bounds of the lookup are
    // tried.
    EXPECT_EQ(SP::displayName(static_cast<SP::StandardLocation>(17)), KaString("Unknown"));
    EXPECT_EQ(SP::displayName(static_cast<SP::StandardLocation>(-1)), KaString("Unknown"));
}

struct HomeCase {
    const char* name;
    // nullopt removes HOME, while an empty string leaves it set but empty; the two are separate
    // cases.
    std::optional<std::string> home;
    // Expected writableLocation of each location 0..16 and of 17.
    std::vector<std::string> writable;
};

TEST(KaStandardPathsTest, WritableLocationFollowsHome) {
    // The position in each list is the location number: 0 to 5 are subfolders, 9 and 16 are /tmp,
    // and the others, with the out-of-range 17, are the home itself. A trailing separator in HOME
    // is not collapsed, so "/home/u/" gives "/home/u//Desktop".
    const HomeCase cases[] = {
        {"set",
         "/home/u",
         {"/home/u/Desktop", "/home/u/Documents", "/home/u/Pictures", "/home/u/Music", "/home/u/Videos",
          "/home/u/Downloads", "/home/u", "/home/u", "/home/u", "/tmp", "/home/u", "/home/u", "/home/u", "/home/u",
          "/home/u", "/home/u", "/tmp", "/home/u"}},
        {"trailing separator",
         "/home/u/",
         {"/home/u//Desktop", "/home/u//Documents", "/home/u//Pictures", "/home/u//Music", "/home/u//Videos",
          "/home/u//Downloads", "/home/u/", "/home/u/", "/home/u/", "/tmp", "/home/u/", "/home/u/", "/home/u/",
          "/home/u/", "/home/u/", "/home/u/", "/tmp", "/home/u/"}},
    };
    std::vector<HomeCase> all(std::begin(cases), std::end(cases));
    // Without HOME, or with it empty (env -i, cron, a service manager), the home is the
    // password database's: never "/" or the working folder.
    const std::string h = passwordHome();
    // Ends the test here when the account has no home folder, as the paths built from it below
    // would then be meaningless.
    ASSERT_FALSE(h.empty());
    const std::vector<std::string> fromDatabase = {h + "/Desktop",
                                                   h + "/Documents",
                                                   h + "/Pictures",
                                                   h + "/Music",
                                                   h + "/Videos",
                                                   h + "/Downloads",
                                                   h,
                                                   h,
                                                   h,
                                                   "/tmp",
                                                   h,
                                                   h,
                                                   h,
                                                   h,
                                                   h,
                                                   h,
                                                   "/tmp",
                                                   h};
    all.push_back({"unset", std::nullopt, fromDatabase});
    all.push_back({"empty", std::string(), fromDatabase});
    for (const HomeCase& c : all) {
        ScopedEnv home("HOME", c.home);
        // The bound is inclusive, so the number after the last location is asked for as well.
        for (int value = 0; value <= 17; ++value) {
            EXPECT_EQ(SP::writableLocation(static_cast<SP::StandardLocation>(value)), KaString(c.writable[value]))
                << "HOME " << c.name << ", location " << value;
        }
    }
}

TEST(KaStandardPathsTest, WritableListsAddFallbacksWithoutRepeats) {
    ScopedEnv home("HOME", std::string("/home/u"));

    // The writable location comes first and the fallback follows it: "/home/u", then
    // "/home/u/Fonts".
    EXPECT_EQ(asVector(SP::writableLocations(SP::Fonts)), (std::vector<std::string>{"/home/u", "/home/u/Fonts"}));
    EXPECT_EQ(asVector(SP::writableLocations(SP::Applications)), std::vector<std::string>{"/home/u"});
    EXPECT_EQ(asVector(SP::writableLocations(SP::Cache)), std::vector<std::string>{"/home/u"});
    // The fallback of Data is the home again, the same path as its writable location; a merged
    // list has to drop such a repeat.
    EXPECT_EQ(asVector(SP::fallbackLocations(SP::Data)), std::vector<std::string>{"/home/u"});
    EXPECT_TRUE(SP::fallbackLocations(SP::Desktop).empty());

    // Replaces the value set by the first guard, which is still in scope. The list calls must fall
    // back to the password database just as the single lookup does.
    ScopedEnv emptyHome("HOME", std::string());
    EXPECT_EQ(asVector(SP::writableLocations(SP::ApplicationConfig)), std::vector<std::string>{passwordHome()});
}

TEST(KaStandardPathsTest, BackslashesInHomeAreKeptByResolveAndNormalisedInWritableLists) {
    ScopedEnv home("HOME", std::string("C:\\Users\\u"));

    EXPECT_EQ(SP::resolveLocation(SP::Home), KaString("C:\\Users\\u"));
    // The subfolder is attached with a forward slash whatever the home uses, so the resolved path
    // mixes both separators until the writable calls normalise it.
    EXPECT_EQ(SP::resolveLocation(SP::Desktop), KaString("C:\\Users\\u/Desktop"));
    EXPECT_EQ(SP::writableLocation(SP::Home), KaString("C:/Users/u"));
    EXPECT_EQ(asVector(SP::writableLocations(SP::Fonts)), (std::vector<std::string>{"C:/Users/u", "C:/Users/u/Fonts"}));
    // An unknown location resolves to the home, also with its backslashes untouched.
    EXPECT_EQ(SP::resolveLocation(static_cast<SP::StandardLocation>(40)), KaString("C:\\Users\\u"));
}

TEST(KaStandardPathsTest, HomeIsReadOnEveryCall) {
    {
        // The inner scope ends before the second value is set. A home remembered from the first
        // call would still answer "/first" below.
        ScopedEnv home("HOME", std::string("/first"));
        EXPECT_EQ(SP::writableLocation(SP::Home), KaString("/first"));
    }
    ScopedEnv home("HOME", std::string("/second"));
    EXPECT_EQ(SP::writableLocation(SP::Home), KaString("/second"));
}

TEST(KaStandardPathsTest, JoinNormaliseAndAppendUnique) {
    // A separator is added only when the base ends in neither slash nor backslash, and an empty
    // side yields the other side unchanged. The child's own leading slash is not looked at, so
    // "/a" and "/b" give "/a//b".
    const struct {
        const char* base;
        const char* child;
        const char* joined;
    } joins[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a\\", "b", "/a\\b"},
                 {"", "b", "b"},      {"/a", "", "/a"},     {"/a", "/b", "/a//b"}};
    for (const auto& j : joins)
        EXPECT_EQ(SP::joinPath(KaString(j.base), KaString(j.child)), KaString(j.joined)) << j.base << " + " << j.child;

    // Only the backslash is converted; the doubled slash stays, as normalising does not collapse
    // separators.
    EXPECT_EQ(SP::normalizeForPlatform(KaString("a\\b//c")), KaString("a/b//c"));
    EXPECT_EQ(SP::normalizeForPlatform(KaString()), KaString());

    const KaStandardLocationProvider* provider = kaStandardLocationProvider();
    EXPECT_EQ(provider->convertPath(KaString("a/b"), KaStandardPathType::NativeBackslash), KaString("a\\b"));
    EXPECT_EQ(provider->convertPath(KaString("a/b"), KaStandardPathType::Backslash), KaString("a\\b"));
    EXPECT_EQ(provider->convertPath(KaString("a\\b"), KaStandardPathType::Slash), KaString("a/b"));
    // A path type outside the named ones converts like Slash.
    EXPECT_EQ(provider->convertPath(KaString("a\\b"), static_cast<KaStandardPathType>(7)), KaString("a/b"));

    // The repeat and the empty path are skipped. Comparison is by exact text, so "/home/u/" counts
    // as a new entry next to "/home/u".
    KaList<KaString> list{"/home/u"};
    SP::appendUnique(list, KaString("/home/u"));
    SP::appendUnique(list, KaString());
    SP::appendUnique(list, KaString("/home/u/"));
    EXPECT_EQ(asVector(list), (std::vector<std::string>{"/home/u", "/home/u/"}));
}

TEST(KaStandardPathsTest, ProviderAnswersPerId) {
    ScopedEnv home("HOME", std::string("/h"));
    const KaStandardLocationProvider* provider = kaStandardLocationProvider();
    // These ids are not StandardLocation numbers: 2 is Downloads here but Pictures there, so the
    // two enums must not be cast into each other. Ids without a folder of their own, such as 99,
    // give the home.
    const struct {
        int id;
        const char* path;
    } cases[] = {{0, "/h/Desktop"},  {1, "/h/Documents"}, {2, "/h/Downloads"}, {3, "/h/Music"},
                 {4, "/h/Pictures"}, {5, "/h/Videos"},    {6, "/h"},           {7, "/tmp"},
                 {12, "/h"},         {30, "/h"},          {99, "/h"}};
    for (const auto& c : cases)
        EXPECT_EQ(provider->standardLocation(static_cast<KaStandardLocationId>(c.id)), KaString(c.path)) << c.id;
}

} // namespace
