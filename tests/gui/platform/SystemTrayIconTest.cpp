/*
 * Checks what a tray icon object keeps and passes on: its menu actions in order, its icon, tooltip
 * and latest message, its class names and its double-click signal. The tests set values and read
 * them back from the same object.
 */
#include "gui/platform/KaSystemTrayIcon.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemTrayIcon, KeepsActionsInInsertionOrderWithSeparators) {
    KaSystemTrayIcon tray;
    int shown = 0;
    tray.addAction("Show", [&] { ++shown; });
    tray.addSeparator();
    tray.addAction("Quit", {});
    ASSERT_EQ(tray.actions().size(), 3u);
    EXPECT_EQ(tray.actions()[0].text, "Show");
    EXPECT_FALSE(tray.actions()[0].separator);
    ASSERT_TRUE(static_cast<bool>(tray.actions()[0].callback));
    tray.actions()[0].callback();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(tray.actions()[1].text, "");
    // The flag alone tells a separator from an action added without a callback, such as "Quit"
    // here: the callback is empty in both.
    EXPECT_TRUE(tray.actions()[1].separator);
    EXPECT_FALSE(static_cast<bool>(tray.actions()[1].callback));
    EXPECT_EQ(tray.actions()[2].text, "Quit");
    EXPECT_FALSE(tray.actions()[2].separator);
    EXPECT_FALSE(static_cast<bool>(tray.actions()[2].callback));
}

TEST(SystemTrayIcon, ClassNameAndHierarchy) {
    KaSystemTrayIcon tray;
    EXPECT_EQ(tray.className(), "KaSystemTrayIcon");
    const KaList<KaString> hierarchy = tray.classHierarchy();
    // The list runs from the object's own class up to the base.
    ASSERT_EQ(hierarchy.size(), 2u);
    EXPECT_EQ(hierarchy[0], "KaSystemTrayIcon");
    EXPECT_EQ(hierarchy[1], "KaObject");
}

TEST(SystemTrayIcon, StoresIconToolTipAndTheLastMessage) {
    KaObject parent;
    auto* tray = new KaSystemTrayIcon(&parent);
    EXPECT_EQ(tray->parent(), &parent);
    KaIcon icon;
    icon.name = "console";
    icon.images.push_back(KaImage{1, 1, 0, {0xFF000000}});
    tray->setIcon(icon);
    tray->setToolTip("NERIT VPN Console");
    EXPECT_EQ(tray->iconName(), "console");
    EXPECT_EQ(tray->icon().images.size(), 1u);
    EXPECT_EQ(tray->toolTip(), "NERIT VPN Console");
    tray->showMessage("NERIT VPN", "Connected to a");
    // Replaces the first message. Both have the same title, so only the text shows which one was
    // kept.
    tray->showMessage("NERIT VPN", "Connected to b");
    EXPECT_EQ(tray->messageTitle(), "NERIT VPN");
    EXPECT_EQ(tray->messageText(), "Connected to b");
}

TEST(SystemTrayIcon, DoubleClickedReachesConnectionsMadeEitherWay) {
    KaSystemTrayIcon tray;
    int byKey = 0;
    int byName = 0;
    // One connection goes by member pointer and the other by the signal's name as text. A single
    // call of the signal has to run each handler exactly once, and before it returns, since the
    // counters are read right after.
    KaObject::connect(&tray, &KaSystemTrayIcon::doubleClicked, [&] { ++byKey; });
    KaObject::connectByName(&tray, "doubleClicked", [&] { ++byName; });
    tray.doubleClicked();
    EXPECT_EQ(byKey, 1);
    EXPECT_EQ(byName, 1);
}

} // namespace
