// The settings file is JSON written by the framework's own writer: every
// number it stores must read back at the next start, or one odd value would
// make the whole file unreadable and lose every setting.

#include "core/io/KaSettings.h"

#include "../../support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using kalyx::test::readFile;
using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;

double asDouble(const KaAny& value) {
    EXPECT_EQ(value.typeName(), KaAny::typeNameOf<double>());
    return value.typeName() == KaAny::typeNameOf<double>() ? value.get<double>() : -1.0;
}

TEST(KaSettingsJsonNumbersTest, DoublesNearTheSmallestNormalSurviveSaveAndRestart) {
    TempDir home;
    ASSERT_TRUE(home.valid());
    ScopedEnv homeVariable{"HOME", home.path()};
    const double smallestNormal = std::numeric_limits<double>::min();
    const double subnormal = std::numeric_limits<double>::denorm_min();
    {
        KaSettings settings(KaString("Org"), KaString("App"));
        settings.setValue(KaString("edge/smallestNormal"), KaAny(smallestNormal));
        settings.setValue(KaString("edge/subnormal"), KaAny(-subnormal));
        settings.setValue(KaString("login/lastEmail"), KaAny(KaString("user@example.org")));
    }
    EXPECT_NE(readFile(home / "Org/App/settings.json").find("2.22507e-308"), std::string::npos);

    KaSettings restarted(KaString("Org"), KaString("App"));
    EXPECT_EQ(restarted.value(KaString("login/lastEmail")).get<KaString>(), "user@example.org");
    // Six significant digits, as for every stored double.
    EXPECT_NEAR(asDouble(restarted.value(KaString("edge/smallestNormal"))) / smallestNormal, 1.0, 1e-5);
    EXPECT_EQ(asDouble(restarted.value(KaString("edge/subnormal"))), -subnormal);
}

} // namespace
