/*
 * Drives a range rules editor through its own widgets: text set in two backing line edits becomes
 * table rows, and each edit, new rule or deletion has to come back into those fields as normalised
 * text. The tests emit clicks, hand over key events and open cell editors directly, and none of
 * them runs an event loop, so the results must be in place when each call returns. Cells are
 * opened and selected through proxy indexes, while row counts and states are read from the source
 * model. Mode, filtering and delivery are set on the model and watched through the summary
 * sentence and the state column.
 */
#include "console/VpnRangeRulesEditor.h"

#include "console/VpnRangeRulesModel.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLabel.h"
#include "gui/controls/KaPushButton.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KeyEvent.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class VpnRangeRulesEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(900, 500);
        allowed = new KaLineEdit(&window);
        blocked = new KaLineEdit(&window);
        editor = new VpnRangeRulesEditor(&window);
        editor->resize(880, 400);
        // The prefix tells the two fields apart in one log, so the order of changes across both
        // lists is kept as well. Connecting before the binding means that anything the binding
        // writes would be logged too.
        KaObject::connect(allowed, &KaLineEdit::TextChanged, [this](const KaString& t) { pushes.push_back("A " + t); });
        KaObject::connect(blocked, &KaLineEdit::TextChanged, [this](const KaString& t) { pushes.push_back("B " + t); });
        editor->bindBackingFields(allowed, blocked);
    }

    KaString summary() const { return editor->summaryLabel()->getText(); }

    // Widgets and their timers belong to this thread's loop, made before them and gone after them.
    KaCoreApplication app;
    KaWidget window;
    KaLineEdit* allowed = nullptr;
    KaLineEdit* blocked = nullptr;
    VpnRangeRulesEditor* editor = nullptr;
    // One entry for each text change of either backing field. Tests clear it just before the step
    // they measure.
    std::vector<std::string> pushes;
};

TEST_F(VpnRangeRulesEditorTest, StartsEmptyWithTheModeSentence) {
    EXPECT_FALSE(allowed->getVisible());
    EXPECT_FALSE(blocked->getVisible());
    EXPECT_EQ(summary(),
              "Allow All: the rule list is kept for later, but not applied right now.  |  Allow: 0  |  Block: 0");
    // With no rule there is no current row, so there is nothing to delete.
    EXPECT_FALSE(editor->deleteButton()->getEnable());
    EXPECT_EQ(editor->table()->rowHeight(), 38);
    EXPECT_EQ(editor->className(), "VpnRangeRulesEditor");
}

TEST_F(VpnRangeRulesEditorTest, BackingTextsBecomeRowsAndAreRewrittenNormalised) {
    // Setting the text both fills the table and rewrites the field that was set: a bare address
    // gains /32, and the separator becomes a comma and a space.
    allowed->setText("10.0.0.1,10.0.0.2");
    blocked->setText("192.168.0.0/16, bogus");
    EXPECT_EQ(editor->model()->rowCount(), 4);
    // The first sync after the rebuild normalises the stored text.
    EXPECT_EQ(allowed->text(), "10.0.0.1/32, 10.0.0.2/32");
    EXPECT_EQ(blocked->text(), "192.168.0.0/16"); // the invalid rule is a row, never a stored range
    // The Block count is of rows, not of stored ranges: the invalid rule is included, although it
    // is missing from the field.
    EXPECT_EQ(summary(),
              "Allow All: the rule list is kept for later, but not applied right now.  |  Allow: 2  |  Block: 2");

    // With filtering off no mode applies a rule, and the sentence does not say one does.
    editor->model()->setRangeMode(2);
    EXPECT_EQ(summary(), "Block Only listed: block rules apply once filtering is active; until then every rule "
                         "stays stored.  |  Allow: 2  |  Block: 2");
    editor->model()->setFilteringActive(true);
    EXPECT_EQ(summary(),
              "Block Only listed: block rules apply now, allow rules stay stored.  |  Allow: 2  |  Block: 2");
    editor->model()->setRangeMode(1);
    EXPECT_EQ(summary(),
              "Allow Only listed: allow rules apply now, block rules stay stored.  |  Allow: 2  |  Block: 2");
    editor->model()->setFilteringActive(false);
    EXPECT_EQ(summary(), "Allow Only listed: allow rules apply once filtering is active; until then every rule "
                         "stays stored.  |  Allow: 2  |  Block: 2");
}

TEST_F(VpnRangeRulesEditorTest, SearchFiltersByKindStateAndRange) {
    allowed->setText("10.0.0.1, 172.16.0.0/12");
    blocked->setText("192.168.0.0/16");
    // Only one of the three rules is a Block rule, so the search has to ignore both the
    // surrounding spaces and the case.
    editor->searchField()->setText(" BLOCK ");
    EXPECT_EQ(editor->proxy()->rowCount(), 1);
    editor->searchField()->setText("172.16");
    EXPECT_EQ(editor->proxy()->rowCount(), 1);
    // An empty search filters nothing: two Allow rules and one Block rule are back.
    editor->searchField()->setText("");
    EXPECT_EQ(editor->proxy()->rowCount(), 3);
}

TEST_F(VpnRangeRulesEditorTest, NewAllowClearsTheSearchAndEditsTheRange) {
    allowed->setText("10.0.0.1");
    // Hides every row first. A new rule would be hidden by this search as well and could not be
    // opened for typing, which is why the button has to clear it.
    editor->searchField()->setText("nothing matches");
    ASSERT_EQ(editor->proxy()->rowCount(), 0);
    // Drops what filling and normalising the field has logged, so that only changes from the new
    // rule count.
    pushes.clear();
    editor->newAllowButton()->clicked();
    EXPECT_EQ(editor->searchField()->text(), "");
    ASSERT_EQ(editor->model()->rowCount(), 2);
    const KaItemSelectionModel* selection = editor->table()->selectionModel();
    ASSERT_NE(selection, nullptr);
    // The new rule is appended, so with one rule before it, it gets row 1. Column 1 is its range.
    EXPECT_EQ(selection->currentIndex().row, 1);
    EXPECT_EQ(selection->currentIndex().column, 1);
    // The anchor is in the first column although the current cell is the range, so the two have to
    // be set separately.
    EXPECT_EQ(selection->anchorIndex().column, 0);
    ASSERT_NE(editor->table()->editor(), nullptr); // the range cell is open for typing
    EXPECT_TRUE(pushes.empty());                   // a draft is not stored
    EXPECT_TRUE(editor->deleteButton()->getEnable());

    auto* field = dynamic_cast<KaLineEdit*>(editor->table()->editor());
    ASSERT_NE(field, nullptr);
    field->setText("192.168.10.12");
    editor->table()->commitAndCloseEditor_(true);
    EXPECT_EQ(allowed->text(), "10.0.0.1/32, 192.168.10.12/32");
    // The exact comparison also catches an echo: if writing the field set off another rebuild and
    // write, a second entry would show up here.
    EXPECT_EQ(pushes, std::vector<std::string>{"A 10.0.0.1/32, 192.168.10.12/32"}); // one change, one push
    // The list was changed but filtering was never switched on, so the rule is stored and not
    // applied.
    EXPECT_EQ(editor->model()->data(editor->model()->index(1, 2), DisplayRole).toString(), "Stored");
}

TEST_F(VpnRangeRulesEditorTest, DeleteKeepsTheOpenEditorsValueAndRemovesTheCurrentRow) {
    blocked->setText("1.1.1.1, 3.3.3.3");
    KaTableView* table = editor->table();
    ASSERT_TRUE(table->edit(editor->proxy()->index(0, 1)));
    auto* field = dynamic_cast<KaLineEdit*>(table->editor());
    ASSERT_NE(field, nullptr);
    field->setText("9.9.9.9");
    // The editor is still open on row 0 while row 1 becomes current. The deletion must hit the
    // current row and not the one being edited.
    table->selectionModel()->setCurrentIndex(editor->proxy()->index(1, 1), true, true);
    editor->deleteButton()->clicked();
    EXPECT_EQ(table->editor(), nullptr); // closed before the row went
    ASSERT_EQ(editor->model()->rowCount(), 1);
    EXPECT_EQ(blocked->text(), "9.9.9.9/32");

    // Deleting the only rule of a kind empties its backing field.
    table->selectionModel()->setCurrentIndex(editor->proxy()->index(0, 1), true, true);
    editor->deleteButton()->clicked();
    EXPECT_EQ(editor->model()->rowCount(), 0);
    EXPECT_EQ(blocked->text(), "");
}

// After a delete the rule that took the deleted one's row is current and alone selected,
// the last rule when the last went; the Delete key on the focused table goes on from
// there until no rule is left.
TEST_F(VpnRangeRulesEditorTest, AfterADeleteTheNextRuleIsCurrent) {
    blocked->setText("1.1.1.1, 2.2.2.2, 3.3.3.3");
    KaTableView* table = editor->table();
    KaItemSelectionModel* selection = table->selectionModel();
    // Reduces the selection to row numbers, so a second selected row would make the list longer
    // and fail the comparison.
    const auto rowsOf = [](const KaList<KaModelIndex>& indexes) {
        std::vector<int> rows;
        for (const KaModelIndex& index : indexes)
            rows.push_back(index.row);
        return rows;
    };
    selection->setCurrentIndex(editor->proxy()->index(1, 1), true, true);
    editor->deleteButton()->clicked();
    EXPECT_EQ(blocked->text(), "1.1.1.1/32, 3.3.3.3/32");
    ASSERT_TRUE(selection->currentIndex().isValid());
    EXPECT_EQ(selection->currentIndex().row, 1);
    EXPECT_EQ(selection->currentIndex().column, 1);
    EXPECT_EQ(rowsOf(selection->selectedIndexes()), std::vector<int>{1});
    EXPECT_TRUE(editor->deleteButton()->getEnable());

    // The key event goes straight to the editor's handler, so the table's focus is set by hand
    // beforehand.
    table->setFocusState_(true);
    KeyEvent remove(EventType::KeyPress, 0xffff);
    editor->keyPressEvent(&remove);
    EXPECT_TRUE(remove.isAccepted());
    EXPECT_EQ(blocked->text(), "1.1.1.1/32");
    // The repeats of a held Delete are taken and delete nothing more.
    KeyEvent repeat(EventType::KeyPress, 0xffff);
    repeat.autoRepeat = true;
    editor->keyPressEvent(&repeat);
    EXPECT_TRUE(repeat.isAccepted());
    EXPECT_EQ(blocked->text(), "1.1.1.1/32");
    // The deleted rule was the last one, at row 1, so the current row falls back to row 0.
    ASSERT_TRUE(selection->currentIndex().isValid());
    EXPECT_EQ(selection->currentIndex().row, 0);
    EXPECT_EQ(rowsOf(selection->selectedIndexes()), std::vector<int>{0});

    // A fresh press, without the repeat mark, deletes again.
    KeyEvent last(EventType::KeyPress, 0xffff);
    editor->keyPressEvent(&last);
    EXPECT_EQ(blocked->text(), "");
    EXPECT_FALSE(selection->currentIndex().isValid());
    EXPECT_FALSE(editor->deleteButton()->getEnable());
}

// A rule whose range is being typed reads "Draft" from the moment its editor opens, and
// a change of the states meanwhile (a push answered) repaints without closing the editor;
// the table hears of it once the editor is gone.
TEST_F(VpnRangeRulesEditorTest, ARuleBeingTypedIsADraftAndKeepsItsEditorThroughStateChanges) {
    using Delivery = VpnRangeRulesModel::Delivery;
    VpnRangeRulesModel* model = editor->model();
    allowed->setText("10.0.0.1, 10.0.0.2");
    model->setRangeMode(VpnRangeRulesModel::kAllowOnlyListed);
    model->setFilteringActive(true);
    // With filtering on, the list confirmed and the mode using it, each finished rule reads
    // "Active", so a "Draft" can only come from the open editor.
    model->setListDelivery(true, Delivery::Confirmed);
    const auto state = [&](int row) { return model->data(model->index(row, 2), DisplayRole).toString(); };
    int proxyResets = 0;
    KaObject counting; // the count goes with this test's frame
    KaObject::connect(editor->proxy(), &KaAbstractItemModel::modelReset, &counting, [&] { ++proxyResets; });
    KaTableView* table = editor->table();

    struct Case {
        const char* what;
        std::function<void()> open;
        int row;
    };
    // The opening step is kept as a function because it must run inside the loop, after the
    // previous case has closed its editor. The new rule follows two existing ones, hence row 2.
    const std::vector<Case> cases = {
        {"an existing rule", [&] { ASSERT_TRUE(table->edit(editor->proxy()->index(1, 1))); }, 1},
        {"a new rule", [&] { editor->newAllowButton()->clicked(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        auto* field = dynamic_cast<KaLineEdit*>(table->editor());
        // An assertion failing inside the opening lambda leaves only that lambda, so this check is
        // what ends the test when no editor opened.
        ASSERT_NE(field, nullptr);
        field->setText("10.5.0.0/16");
        // For the existing rule the model still holds a valid range at this point, so its "Draft"
        // comes from being edited and not from its text.
        EXPECT_EQ(state(c.row), "Draft");
        EXPECT_EQ(state(0), "Active");

        proxyResets = 0;
        model->setListDelivery(true, Delivery::Sending);
        // Comparing the pointer also rules out that the editor was closed and another one opened.
        EXPECT_EQ(table->editor(), field) << "a change of the states closed the editor";
        EXPECT_EQ(proxyResets, 0);
        EXPECT_EQ(state(0), "Sending");
        EXPECT_EQ(state(c.row), "Draft");

        table->commitAndCloseEditor_(true);
        EXPECT_EQ(table->editor(), nullptr);
        // At least one, not exactly one, since the commit may cause resets of its own.
        EXPECT_GE(proxyResets, 1) << "the table never heard of the states";
        EXPECT_EQ(state(c.row), "Sending");
        // Restores the starting state for the next case and for the last check after the loop.
        model->setListDelivery(true, Delivery::Confirmed);
    }
    // Both cases typed the same range, and duplicates are kept as separate rules.
    EXPECT_EQ(allowed->text(), "10.0.0.1/32, 10.5.0.0/16, 10.5.0.0/16");
    EXPECT_EQ(state(1), "Active");
}

TEST_F(VpnRangeRulesEditorTest, NothingChangesWhileEditingIsOff) {
    allowed->setText("10.0.0.1");
    editor->editing = false;
    editor->refreshSelectionUi_();
    editor->newAllowButton()->clicked();
    editor->newBlockButton()->clicked();
    // A valid current row alone must not enable the button while editing is off.
    editor->table()->selectionModel()->setCurrentIndex(editor->proxy()->index(0, 0), true, true);
    EXPECT_FALSE(editor->deleteButton()->getEnable());
    // Called directly, past the disabled button, so the deletion itself has to refuse.
    editor->deleteCurrentRule_();
    EXPECT_EQ(editor->model()->rowCount(), 1);
}

} // namespace
