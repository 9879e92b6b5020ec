/*
 * Checks KaStatusLight's defaults, the four rounded rectangles it paints as a lamp, and the split
 * between its diameter and its real size: the diameter sets the hint and the minimum, while
 * painting follows the widget's width and height.
 */
#include "ControlTestSupport.h"

#include "gui/controls/KaStatusLight.h"

#include <climits>

using namespace kalyx::test;

namespace {

using StatusLightTest = ControlFixture;
using Calls = std::vector<std::string>;

TEST_F(StatusLightTest, Defaults) {
    KaStatusLight light;
    EXPECT_EQ(light.className(), "KaStatusLight");
    EXPECT_EQ(light.state(), 0);
    EXPECT_EQ(light.diameter(), 12);
    EXPECT_EQ(light.minimumWidth, 16);
    EXPECT_EQ(light.minimumHeight, 16);
    EXPECT_EQ(light.getFocusPolicy(), FocusPolicyEnum::NoFocus);
    EXPECT_EQ(light.getCursor(), CursorType::Arrow);
    EXPECT_EQ(light.getStyleSheet(), KaStatusLight::kDefaultStyleSheet);
}

TEST_F(StatusLightTest, LampLayers) {
    struct Case {
        int w;
        int h;
        int state;
        Calls expected;
    };
    // The lamp is a centred square 2 pixels smaller than the shorter side. For 10 by 40 that is 8,
    // placed at y (40 - 8) / 2 = 16. The outer ring has the same colours in both rows; the inner
    // layers follow the state.
    const std::vector<Case> cases = {
        {18,
         18,
         1,
         {"fillRoundedRect 1,1,16,16 r8 #14.22.28 #25.36.44 1", "fillRoundedRect 3,3,12,12 r6 #45.95.78 #45.95.78 0",
          "fillRoundedRect 5,5,8,8 r4 #74.165.132 #74.165.132 0",
          "fillRoundedRect 5,4,5,4 r2 #149.214.191 #149.214.191 0"}},
        {10,
         40,
         7,
         {"fillRoundedRect 1,16,8,8 r4 #14.22.28 #25.36.44 1", "fillRoundedRect 3,18,4,4 r2 #38.52.60 #38.52.60 0",
          "fillRoundedRect 5,20,2,2 r1 #83.99.109 #83.99.109 0",
          "fillRoundedRect 3,17,3,2 r1 #157.170.178 #157.170.178 0"}},
    };
    for (const Case& c : cases) {
        KaStatusLight light;
        // Clears the default minimum of 16, which is larger than the 10 pixel width of the second
        // case.
        light.setMinimumSize(0, 0);
        light.resize(c.w, c.h);
        light.setState(c.state);
        EXPECT_EQ(paintCalls(light), c.expected) << c.w << "x" << c.h;
    }
}

TEST_F(StatusLightTest, DiameterDrivesOnlySizeHintAndMinimum) {
    KaStatusLight light;
    // Already larger than the minimum of 18 set below, so the size and hence the painted calls can
    // stay the same.
    light.resize(30, 30);
    const Calls before = paintCalls(light);
    light.setDiameter(14);
    EXPECT_EQ(light.sizeHint().width, 18);
    EXPECT_GE(light.width, 18);
    EXPECT_EQ(light.minimumWidth, 18);
    EXPECT_EQ(paintCalls(light), before);
    // The hint is the diameter plus 4, so it must stop at INT_MAX and not wrap; a negative
    // diameter gives 0.
    light.setDiameter(INT_MAX);
    EXPECT_EQ(light.sizeHint().width, INT_MAX);
    light.setDiameter(INT_MIN);
    EXPECT_EQ(light.sizeHint().height, 0);
}

} // namespace
