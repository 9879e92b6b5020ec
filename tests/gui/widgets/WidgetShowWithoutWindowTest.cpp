// A widget shown where nothing can show it: one warning per widget that has neither a parent
// nor a native window, and none for a child or a widget in a native window.
#include <gtest/gtest.h>

#include "gui/widgets/KaWidget.h"
#include "support/KaAnyLogCapture.h"
#include "support/KaWidgetWindowHarness.h"
#include "support/KaXvfbWindowFixture.h"

#include <string>
#include <vector>

using namespace kalyx::test;

namespace {

const std::string kCategory = "ka.gui.widgets.show";

TEST(WidgetShowWithoutWindowTest, AParentlessWidgetWarnsOnceWhateverTheCalls) {
    KaAnyLogCapture log;
    KaWidget label(nullptr);
    label.show();
    label.hide();
    label.show();
    label.show();
    const std::vector<std::string> warnings = log.messages(kCategory);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("KaWidget shown without a native window"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("main window or a dialog"), std::string::npos) << warnings[0];
    for (const KaAnyLogCapture::Record& record : log.records()) {
        if (record.category == kCategory) {
            EXPECT_EQ(record.level, "WARNING");
        }
    }

    // Another such widget says so too: the warning is per widget, not per process.
    KaWidget other(nullptr);
    other.show();
    EXPECT_EQ(log.messages(kCategory).size(), 2u);
}

TEST(WidgetShowWithoutWindowTest, AChildShowsWithoutAWord) {
    KaWidget root(nullptr);
    auto* child = new KaWidget(&root);
    KaAnyLogCapture log;
    child->show();
    child->hide();
    child->show();
    EXPECT_TRUE(log.messages(kCategory).empty());
}

class WidgetShowInWindowTest : public KaXvfbWindowFixture {};

TEST_F(WidgetShowInWindowTest, AWidgetInANativeWindowShowsWithoutAWord) {
    KaWidget root(nullptr);
    KaWidgetWindowHarness harness(integration, &root, 60, 40);
    KaAnyLogCapture log;
    root.show();
    EXPECT_TRUE(log.messages(kCategory).empty());
}

} // namespace
