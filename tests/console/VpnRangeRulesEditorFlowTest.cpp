// The range rules editor over its two backing fields: adding, typing, deleting and
// searching rows, and the backing texts and summary that follow.
#include "console/NeritVpnConsoleBuilders.h"
#include "console/NeritVpnConsoleUi.h"
#include "console/VpnRangeRulesEditor.h"
#include "console/VpnRangeRulesModel.h"

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaComboBox.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/controls/KaPushButton.h"
#include "gui/views/KaItemSelectionModel.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaTableView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RangeRulesEditorFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        allowed = new KaLineEdit(&root);
        blocked = new KaLineEdit(&root);
        editor = new VpnRangeRulesEditor(&root);
        editor->bindBackingFields(allowed, blocked);
        editor->refreshFromBacking_();
        KaObject::connect(allowed, &KaLineEdit::TextChanged,
                          [this](const KaString& text) { allowedWrites.push_back(text); });
    }

    std::vector<std::string> visibleRanges() const {
        std::vector<std::string> rows;
        KaAbstractItemModel* proxy = editor->proxy();
        for (int row = 0; row < proxy->rowCount(); ++row)
            rows.push_back(proxy->data(proxy->index(row, 1), VpnRangeRulesModel::RawTextRole).toString());
        return rows;
    }

    KaLineEdit* openCell() const { return dynamic_cast<KaLineEdit*>(editor->table()->editor()); }

    // Widgets and their timers belong to this thread's loop, made before them and gone after them.
    KaCoreApplication app;
    KaWidget root;
    KaLineEdit* allowed = nullptr;
    KaLineEdit* blocked = nullptr;
    VpnRangeRulesEditor* editor = nullptr;
    std::vector<std::string> allowedWrites;
};

TEST_F(RangeRulesEditorFlowTest, BackingTextsBecomeRowsAndAreRewrittenNormalized) {
    EXPECT_FALSE(allowed->getVisible());
    EXPECT_FALSE(blocked->getVisible());
    EXPECT_EQ(editor->summaryLabel()->text(),
              "Allow All: the rule list is kept for later, but not applied right now.  |  Allow: 0  |  Block: 0");

    blocked->setText("10.9.0.0/16");
    allowed->setText("192.168.10.12,10.0.0.1, bogus");
    // The invalid rule stays a row but leaves the stored (pushed) text.
    EXPECT_EQ(allowed->text(), "192.168.10.12/32, 10.0.0.1/32");
    EXPECT_EQ(blocked->text(), "10.9.0.0/16");
    // Allow rules come first whatever field changed last.
    EXPECT_EQ(visibleRanges(), (std::vector<std::string>{"192.168.10.12", "10.0.0.1", "bogus", "10.9.0.0/16"}));

    struct ModeCase {
        int mode;
        const char* summary;
    };
    // Sentences of a list in force: filtering active.
    editor->model()->setFilteringActive(true);
    const std::vector<ModeCase> modes = {
        {1, "Allow Only listed: allow rules apply now, block rules stay stored.  |  Allow: 3  |  Block: 1"},
        {2, "Block Only listed: block rules apply now, allow rules stay stored.  |  Allow: 3  |  Block: 1"},
        {0, "Allow All: the rule list is kept for later, but not applied right now.  |  Allow: 3  |  Block: 1"},
    };
    for (const ModeCase& c : modes) {
        editor->model()->setRangeMode(c.mode);
        EXPECT_EQ(editor->summaryLabel()->text(), c.summary);
    }
}

TEST_F(RangeRulesEditorFlowTest, NewAllowClearsTheSearchAndTypingANormalizedAddressReachesTheBackingField) {
    blocked->setText("10.9.0.0/16");
    editor->searchField()->setText("  BLOCK ");
    EXPECT_EQ(visibleRanges(), std::vector<std::string>{"10.9.0.0/16"});

    editor->addRule_(true);
    EXPECT_EQ(editor->searchField()->text(), "");
    EXPECT_EQ(visibleRanges().size(), 2u);
    const KaModelIndex current = editor->table()->selectionModel()->currentIndex();
    EXPECT_EQ(current.row, 1);
    EXPECT_EQ(current.column, 1);
    EXPECT_EQ(editor->table()->editingIndex(), current);
    // A draft is not exported and not counted.
    EXPECT_EQ(allowed->text(), "");
    EXPECT_EQ(editor->summaryLabel()->text(),
              "Allow All: the rule list is kept for later, but not applied right now.  |  Allow: 0  |  Block: 1");

    KaLineEdit* cell = openCell();
    ASSERT_NE(cell, nullptr);
    cell->setText("192.168.10.12");
    editor->table()->commitAndCloseEditor_(true);
    EXPECT_EQ(allowed->text(), "192.168.10.12/32");
    EXPECT_EQ(allowedWrites, std::vector<std::string>{"192.168.10.12/32"});
    EXPECT_EQ(editor->model()->data(editor->model()->index(1, 2), VpnRangeRulesModel::StateRole).toString(), "Stored");
}

TEST_F(RangeRulesEditorFlowTest, SearchMatchesTheKindAndTheRangeIgnoringCase) {
    allowed->setText("10.0.0.0/8, 172.16.0.0/12");
    blocked->setText("192.168.0.0/16");
    struct Case {
        const char* search;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"BLOCK", {"192.168.0.0/16"}},
        {"allow", {"10.0.0.0/8", "172.16.0.0/12"}},
        {"172.", {"172.16.0.0/12"}},
        {"  ", {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        editor->searchField()->setText(c.search);
        EXPECT_EQ(visibleRanges(), c.rows) << c.search;
    }
}

TEST_F(RangeRulesEditorFlowTest, DeleteWritesTheOpenCellBackFirstThenRemovesItsRow) {
    allowed->setText("10.0.0.1, 10.0.0.2");
    allowedWrites.clear();
    const KaModelIndex second = editor->proxy()->index(1, 1);
    editor->table()->selectionModel()->setCurrentIndex(second, true, true);
    EXPECT_TRUE(editor->deleteButton()->getEnable());
    ASSERT_TRUE(editor->table()->edit(second));
    openCell()->setText("10.0.0.3");

    editor->deleteButton()->clicked();
    EXPECT_EQ(editor->table()->editor(), nullptr);
    EXPECT_EQ(allowedWrites, (std::vector<std::string>{"10.0.0.1/32, 10.0.0.3/32", "10.0.0.1/32"}));
    EXPECT_EQ(visibleRanges(), std::vector<std::string>{"10.0.0.1"});

    // Deleting the only rule of a kind empties its field.
    editor->table()->selectionModel()->setCurrentIndex(editor->proxy()->index(0, 0), true, true);
    editor->deleteButton()->clicked();
    EXPECT_EQ(allowed->text(), "");
}

// A list the agent could not be sent in one request never comes from the editor: the
// change that would make it longer than the room goes, and the help line says why. One
// that came too long from outside (the settings) is taken, and may still shrink or stay.
TEST_F(RangeRulesEditorFlowTest, AChangeThatWouldMakeAListTooLongToSendIsRefusedAndSaysWhy) {
    editor->listRoom = [](bool allow) -> std::size_t { return allow ? 30 : 1000; };
    allowed->setText("10.0.0.1, 10.0.0.2");
    blocked->setText("10.9.0.0/16");
    ASSERT_EQ(allowed->text(), "10.0.0.1/32, 10.0.0.2/32"); // 24 bytes
    allowedWrites.clear();
    const std::string hint = editor->hintLabel()->text();

    // A third Allow rule would make 37 bytes.
    editor->addRule_(true);
    KaLineEdit* cell = openCell();
    ASSERT_NE(cell, nullptr);
    cell->setText("10.0.0.3");
    editor->table()->commitAndCloseEditor_(true);
    EXPECT_EQ(allowed->text(), "10.0.0.1/32, 10.0.0.2/32");
    EXPECT_TRUE(allowedWrites.empty());
    EXPECT_EQ(visibleRanges(), (std::vector<std::string>{"10.0.0.1/32", "10.0.0.2/32", "10.9.0.0/16", ""}))
        << "the rows are as before the change, the new row an empty draft again";
    EXPECT_EQ(editor->hintLabel()->text(),
              "Refused: the allow list would be 37 bytes, more than the 30 that one request to the agent can carry.");

    // So would the Block rule turned into an Allow rule; it stays a Block rule.
    VpnRangeRulesModel* model = editor->model();
    model->setData(model->index(2, 0), KaAny(0), 2);
    EXPECT_EQ(model->data(model->index(2, 0), VpnRangeRulesModel::KindRole).toString(), "Block");
    EXPECT_EQ(blocked->text(), "10.9.0.0/16");

    // A new rule starts with the usual help line; one that fits is taken.
    editor->addRule_(false);
    EXPECT_EQ(editor->hintLabel()->text(), hint);
    openCell()->setText("10.8.0.0/16");
    editor->table()->commitAndCloseEditor_(true);
    EXPECT_EQ(blocked->text(), "10.9.0.0/16, 10.8.0.0/16");

    // Too long from outside: taken as it is; an edit of the same length and a delete go through.
    allowed->setText("10.0.0.1/32, 10.0.0.2/32, 10.0.0.3/32");
    EXPECT_EQ(allowed->text(), "10.0.0.1/32, 10.0.0.2/32, 10.0.0.3/32");
    const KaModelIndex third = editor->proxy()->index(2, 1);
    editor->table()->selectionModel()->setCurrentIndex(third, true, true);
    ASSERT_TRUE(editor->table()->edit(third));
    openCell()->setText("10.0.0.4");
    editor->table()->commitAndCloseEditor_(true);
    EXPECT_EQ(allowed->text(), "10.0.0.1/32, 10.0.0.2/32, 10.0.0.4/32");
    editor->deleteCurrentRule_();
    EXPECT_EQ(allowed->text(), "10.0.0.1/32, 10.0.0.2/32");
    EXPECT_EQ(editor->hintLabel()->text(), hint);
}

TEST_F(RangeRulesEditorFlowTest, NothingChangesWhileEditingIsOff) {
    allowed->setText("10.0.0.1");
    editor->table()->selectionModel()->setCurrentIndex(editor->proxy()->index(0, 1), true, true);
    editor->editing = false;
    editor->refreshSelectionUi_();
    EXPECT_FALSE(editor->deleteButton()->getEnable());
    editor->addRule_(false);
    editor->deleteCurrentRule_();
    EXPECT_EQ(editor->model()->rowCount(), 1);
    EXPECT_EQ(allowed->text(), "10.0.0.1/32");
}

TEST(RangeModeHookupTest, TheComboClampsIntoTheModelAndAnEqualModeDoesNotReset) {
    KaCoreApplication app; // before the widgets, gone after them
    NeritVpnConsoleUi ui{};
    std::unique_ptr<KaWidget> page(buildNeritVpnConsoleFilteringPage_(ui));
    VpnRangeRulesModel* model = ui.rangeRulesEditor->model();
    int resets = 0;
    KaObject::connect(model, &KaAbstractItemModel::modelReset, [&] { ++resets; });
    struct Case {
        int index;
        int mode;
        int resets;
    };
    const std::vector<Case> cases = {{5, 2, 1}, {2, 2, 0}, {-1, 0, 1}, {0, 0, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        resets = 0;
        ui.rangeModeCombo->currentIndexChanged(c.index);
        EXPECT_EQ(model->rangeMode(), c.mode) << c.index;
        EXPECT_EQ(resets, c.resets) << c.index;
    }
    EXPECT_FALSE(ui.allowedRangesEdit->getVisible());
    EXPECT_FALSE(ui.blockedRangesEdit->getVisible());
}

} // namespace
