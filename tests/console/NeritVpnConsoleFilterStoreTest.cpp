// The filter form kept in the settings file: what a save writes, what a restore puts back
// into the real Filtering page's controls, and which stored values it drops.
#include "console/NeritVpnConsoleFilterStore.h"
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"

#include "core/io/KaSettings.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaCheckBox.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaSpinBox.h"

#include "support/KaAnyLogCapture.h"
#include "support/KaIoTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using kalyx::test::ScopedEnv;
using kalyx::test::TempDir;

// The box and the ten values as the agent's texts, in key order.
std::vector<std::string> formOf(const NeritVpnConsoleUi& ui) {
    std::vector<std::string> form = {neritVpnConsoleIsChecked(ui.filteringActiveCheck) ? "on" : "off"};
    for (const auto& [key, value] : neritVpnConsoleFilterValues(true, NeritVpnFilterControls::fromUi(ui)))
        form.emplace_back(value);
    return form;
}

const std::vector<std::string> kFreshForm = {"off", "0", "0", "", "", "0", "65535", "false", "0", "", ""};

class FilterStoreTest : public ::testing::Test {
protected:
    // A Filtering page as the console starts it: pass-through values, box unchecked.
    struct Page {
        NeritVpnConsoleUi ui;
        std::unique_ptr<KaWidget> widget;
        Page() {
            widget.reset(buildNeritVpnConsoleFilteringPage_(ui));
            neritVpnConsoleApplyPassThroughDefaults(NeritVpnFilterControls::fromUi(ui));
            ui.filteringActiveCheck->setCheckState(KaCheckBox::Unchecked);
        }
        KaList<KaString> restore() {
            return neritVpnConsoleRestoreFilterForm(ui.filteringActiveCheck, NeritVpnFilterControls::fromUi(ui));
        }
        void save() const {
            neritVpnConsoleSaveFilterForm(ui.filteringActiveCheck, NeritVpnFilterControls::fromUi(ui));
        }
    };

    std::string settingsPath() const { return home_.path() + "/NERIT/NeritVpnConsole/settings.json"; }
    void writeSettings(const std::string& text) {
        KaSettings make("NERIT", "NeritVpnConsole"); // creates the folders
        ASSERT_TRUE(kalyx::test::writeFile(settingsPath(), text));
    }

    KaCoreApplication loop_;
    TempDir home_;
    ScopedEnv homeEnv_{"HOME", home_.path()};
};

TEST_F(FilterStoreTest, NothingStoredLeavesTheFreshFormAndWritesNoFile) {
    Page page;
    EXPECT_TRUE(page.restore().empty());
    EXPECT_EQ(formOf(page.ui), kFreshForm);
    EXPECT_FALSE(kalyx::test::pathExists(settingsPath()));
}

// Every value the user can set comes back in a new page, the rules table included, and
// the identity stored beside it stays.
TEST_F(FilterStoreTest, SavedFormComesBackWholeBesideTheIdentity) {
    writeSettings(R"({"login": {"lastEmail": "demo@nerit.example"}})");
    {
        Page page;
        page.ui.protocolCombo->setCurrentIndex(2);
        page.ui.forwardModeCombo->setCurrentIndex(1);
        page.ui.sourceIpEdit->setText("10.1.2.3");
        page.ui.destinationIpEdit->setText(" any text as typed ");
        page.ui.portMinSpin->setValue(80);
        page.ui.portMaxSpin->setValue(8080);
        page.ui.routeAllTrafficCheck->setCheckState(KaCheckBox::Checked);
        page.ui.rangeModeCombo->setCurrentIndex(2);
        page.ui.allowedRangesEdit->setText("10.8.0.0/24");
        page.ui.blockedRangesEdit->setText("192.168.10.12/32, 172.16.0.0/12");
        page.ui.filteringActiveCheck->setCheckState(KaCheckBox::Checked);
        page.save();
    }
    Page fresh;
    EXPECT_TRUE(fresh.restore().empty());
    EXPECT_EQ(formOf(fresh.ui),
              (std::vector<std::string>{"on", "2", "1", "10.1.2.3", " any text as typed ", "80", "8080", "true", "2",
                                        "10.8.0.0/24", "192.168.10.12/32, 172.16.0.0/12"}));
    EXPECT_EQ(fresh.ui.rangeRulesEditor->model()->rowCount(), 3);
    EXPECT_EQ(KaSettings("NERIT", "NeritVpnConsole").value("login/lastEmail").toString(), "demo@nerit.example");
}

// Values set while "Filtering active" is off are the user's too: they are kept, not the
// pass-through values the agent got meanwhile.
TEST_F(FilterStoreTest, ValuesSetWhileInactiveAreKeptAsSet) {
    {
        Page page;
        page.ui.sourceIpEdit->setText("010");
        page.ui.blockedRangesEdit->setText("192.168.10.12/32");
        page.save();
    }
    Page fresh;
    fresh.restore();
    EXPECT_EQ(formOf(fresh.ui), (std::vector<std::string>{"off", "0", "0", "010", "", "0", "65535", "false", "0", "",
                                                          "192.168.10.12/32"}));
}

// A stored value that does not parse never reaches a control: it is dropped with a
// warning naming it, and its control keeps the value it had.
TEST_F(FilterStoreTest, StoredValuesThatDoNotParseAreDroppedWithAWarning) {
    const struct {
        const char* stored; // the group's members
        std::vector<std::string> form;
        std::vector<std::string> dropped;
    } cases[] = {
        {R"("protocol": "4")", kFreshForm, {"protocol"}},
        {R"("protocol": -1)", kFreshForm, {"protocol"}},
        {R"("protocol": 1.5)", kFreshForm, {"protocol"}},
        {R"("forwardMode": "1x")", kFreshForm, {"forwardMode"}},
        {R"("portMin": "65536")", kFreshForm, {"portMin"}},
        {R"("portMax": " 80")", kFreshForm, {"portMax"}},
        {R"("portMax": "000000080")", kFreshForm, {"portMax"}},
        {R"("routeAllTraffic": "yes")", kFreshForm, {"routeAllTraffic"}},
        {R"("active": 1)", kFreshForm, {"active"}},
        {R"("sourceIp": "'10.0.0.1\nx")", kFreshForm, {"sourceIp"}},
        {R"("sourceIp": 8)", kFreshForm, {"sourceIp"}},
        {R"("destinationIp": ["10.0.0.1"])", kFreshForm, {"destinationIp"}},
        {R"("rangeMode": "3", "portMin": 22)",
         {"off", "0", "0", "", "", "22", "65535", "false", "0", "", ""},
         {"rangeMode"}},
        // A bad range goes; the list's good ones stay, in the editor's form.
        {R"("blockedRanges": "10.0.0.300, 10.1.2.3,,192.168.1.7/24")",
         {"off", "0", "0", "", "", "0", "65535", "false", "0", "", "10.1.2.3/32, 192.168.1.0/24"},
         {"blockedRanges"}},
        // Written by hand: plain texts, numbers as text, a flag as text all read.
        {R"("allowedRanges": "10.8.0.0/24", "active": "true", "protocol": "3", "sourceIp": "10.1.2.3")",
         {"on", "3", "0", "10.1.2.3", "", "0", "65535", "false", "0", "10.8.0.0/24", ""},
         {}},
        // Behind the mark a text that looks like a number stays as typed.
        {R"("sourceIp": "'010", "destinationIp": "'true")",
         {"off", "0", "0", "010", "true", "0", "65535", "false", "0", "", ""},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        writeSettings(std::string(R"({"filter": {)") + c.stored + "}}");
        KaAnyLogCapture log;
        Page page;
        const KaList<KaString> dropped = page.restore();
        EXPECT_EQ(formOf(page.ui), c.form);
        EXPECT_EQ(std::vector<std::string>(dropped.begin(), dropped.end()), c.dropped);
        const std::vector<std::string> warnings = log.messages("neritvpn.console.filter");
        ASSERT_EQ(warnings.size(), c.dropped.size());
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_NE(warnings[i].find("filter/" + c.dropped[i]), std::string::npos) << warnings[i];
    }
}

// Saved on every change, the file is written only when a value really changed: the
// atomic save's new file would have a new inode.
TEST_F(FilterStoreTest, SavingAnUnchangedFormLeavesTheFileAlone) {
    Page page;
    page.ui.sourceIpEdit->setText("10.1.2.3");
    page.save();
    struct stat first {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &first), 0);
    page.save();
    struct stat again {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino);
    page.ui.sourceIpEdit->setText("10.1.2.4");
    page.save();
    struct stat changed {};
    ASSERT_EQ(::stat(settingsPath().c_str(), &changed), 0);
    EXPECT_NE(changed.st_ino, first.st_ino);
}

} // namespace
