// Saves of the settings file that do not reach the disk: what the console says of them, once
// per failure and again once a save works, and what a real save over a file that cannot be
// replaced comes to (the file as it was, the reason in the system's words).
#include "console/NeritVpnConsoleSettingsSaveReport.h"
#include "console/NeritVpnConsoleIdentity.h"

#include "core/io/KaSettings.h"

#include "support/KaIoTestSupport.h"
#include "support/KaUnwritableFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of this file's own: the test trees compile test files in unity batches.
namespace neritvpn_console_settings_save_report_test {

namespace {

using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;

const char* const kPath = "/home/ann/NERIT/NeritVpnConsole/settings.json";

NeritVpnConsoleSettingsSave saved(const char* path = kPath) {
    return {true, path, ""};
}
NeritVpnConsoleSettingsSave failed(const char* error, const char* path = kPath) {
    return {true, path, error};
}

} // namespace

// Each save in turn, with the log line it gives ("" for none) and the notice after it.
TEST(NeritVpnConsoleSettingsSaveReport, AFailureIsSaidOnceAndTheSaveThatWorksAgainToo) {
    const struct Step {
        NeritVpnConsoleSettingsSave save;
        std::string line;
        std::string notice;
    } steps[] = {
        {saved(), "", ""},
        {NeritVpnConsoleSettingsSave{false, kPath, ""}, "", ""},
        {failed("Operation not permitted"),
         std::string("ERROR: Settings could not be saved to ") + kPath +
             ": Operation not permitted; changes last only until the console ends",
         "Settings not saved: settings.json: Operation not permitted"},
        {failed("Operation not permitted"), "", "Settings not saved: settings.json: Operation not permitted"},
        // Nothing written, nothing learnt: the notice stays.
        {NeritVpnConsoleSettingsSave{false, kPath, ""}, "",
         "Settings not saved: settings.json: Operation not permitted"},
        {failed("No space left on device"),
         std::string("ERROR: Settings could not be saved to ") + kPath +
             ": No space left on device; changes last only until the console ends",
         "Settings not saved: settings.json: No space left on device"},
        {saved(), std::string("Settings saved again to ") + kPath, ""},
        {saved(), "", ""},
        {failed("no folder of the user's own can hold it", ""),
         "ERROR: Settings could not be saved to the settings file: no folder of the user's own can hold it; changes "
         "last only until the console ends",
         "Settings not saved: settings.json: no folder of the user's own can hold it"},
    };
    NeritVpnConsoleSettingsSaveReport report;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        EXPECT_EQ(report.take(step.save), step.line);
        EXPECT_EQ(report.notice(), step.notice);
    }
}

// An identity saved over a settings file that cannot be replaced says why and leaves the
// file as it was; once it can be replaced again, the next save writes it.
TEST(NeritVpnConsoleSettingsSave, ASaveTheFileDoesNotTakeLeavesItAndSaysWhy) {
    TempDir home;
    ScopedEnv homeVariable("HOME", home.path());
    ASSERT_FALSE(neritVpnConsoleRememberLoginIdentity("", "ann@example.org").failed());
    const std::string path = home / "NERIT/NeritVpnConsole/settings.json";
    const std::string before = kalyx::test::readFile(path);

    kalyx::test::KaUnwritableFile unwritable(path);
    if (!unwritable.holds())
        GTEST_SKIP() << "not on this machine: a save over the file still works with the " << unwritable.how();
    const NeritVpnConsoleSettingsSave identity = neritVpnConsoleRememberLoginIdentity("", "bob@example.org");
    EXPECT_TRUE(identity.failed());
    EXPECT_EQ(identity.path, path);
    EXPECT_EQ(identity.error, unwritable.reason());
    EXPECT_EQ(kalyx::test::readFile(path), before);
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "ann@example.org");

    unwritable.release();
    const NeritVpnConsoleSettingsSave again = neritVpnConsoleRememberLoginIdentity("", "bob@example.org");
    EXPECT_TRUE(again.attempted);
    EXPECT_FALSE(again.failed()) << again.error;
    EXPECT_EQ(neritVpnConsoleRememberedEmail(), "bob@example.org");
}

} // namespace neritvpn_console_settings_save_report_test
