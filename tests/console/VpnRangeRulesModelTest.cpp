/*
 * Checks a table model of allow and block range rules through direct calls, without a view.
 * Comma-separated lists are appended as rows and exported again per kind as normalised text, while
 * a rule's state is worked out from its text, the filtering switch, the delivery of its list, the
 * range mode and the entry being edited. The fixture records dataChanged, modelReset and
 * statesChanged separately, because which signal a change raises is part of what is tested: cell
 * edits raise the first, a changed mode the second, and the other state inputs the third. The last
 * test puts a filter proxy on top and edits through it.
 */
#include "console/VpnRangeRulesModel.h"

#include "gui/views/KaSortFilterProxyModel.h"
#include "support/KaStringPrinter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

class VpnRangeRulesModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        KaObject::connect(&model, &KaAbstractItemModel::dataChanged,
                          [this](const KaModelIndex& topLeft, const KaModelIndex& bottomRight) {
                              // Keeps both corners, so a test can check which cells were reported
                              // as well as how often.
                              changes.emplace_back(topLeft, bottomRight);
                          });
        KaObject::connect(&model, &KaAbstractItemModel::modelReset, [this] { ++resets; });
        KaObject::connect(&model, &VpnRangeRulesModel::statesChanged, [this] { ++stateChanges; });
    }

    // Goes through the model's own index function, which gives an invalid index outside the table.
    // Tests of such cells build their index by hand instead.
    KaString text(int row, int column, int role = DisplayRole) const {
        return model.data(model.index(row, column), role).toString();
    }
    // The flags describe the whole rule, so they are read from the first column.
    bool flag(int row, int role) const { return model.data(model.index(row, 0), role).get<bool>(); }

    VpnRangeRulesModel model;
    std::vector<std::pair<KaModelIndex, KaModelIndex>> changes;
    int resets = 0;
    int stateChanges = 0;
};

TEST_F(VpnRangeRulesModelTest, CsvListsBecomeRowsAndComeBackNormalised) {
    // The blank piece and the empty ones between commas make no rows, so this list gives two.
    model.appendCsvList_("10.0.0.0/8, ,192.168.1.1,,", true);
    model.appendCsvList_("bogus, 10.44.0.12/24", false);
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(resets, 0); // the caller announces the change
    EXPECT_EQ(model.exportCsv_(true), "10.0.0.0/8, 192.168.1.1/32");
    // An invalid rule stays a row (drawn red) but is never exported: the agent would
    // take it for a blocked range.
    EXPECT_EQ(model.exportCsv_(false), "10.44.0.0/24");
    // Exporting only reads: the invalid rule is still in the table.
    EXPECT_EQ(model.rowCount(), 4);

    // Read back, the export gives the same valid rows again.
    VpnRangeRulesModel again;
    again.appendCsvList_(model.exportCsv_(true), true);
    again.appendCsvList_(model.exportCsv_(false), false);
    EXPECT_EQ(again.exportCsv_(true), model.exportCsv_(true));
    EXPECT_EQ(again.exportCsv_(false), model.exportCsv_(false));
    // One row fewer than before, since the invalid rule was left out of the export and so does not
    // survive the round trip.
    EXPECT_EQ(again.rowCount(), 3);

    // Drafts never reach the text; an empty model exports nothing.
    model.appendEntry_(true, "");
    EXPECT_EQ(model.exportCsv_(true), "10.0.0.0/8, 192.168.1.1/32");
    EXPECT_EQ(VpnRangeRulesModel().exportCsv_(true), "");
}

TEST_F(VpnRangeRulesModelTest, ThousandPiecesWithEmptyOnesKeepTheirOrder) {
    std::string csv;
    for (int i = 0; i < 1000; ++i)
        csv += (i % 3 == 0 ? std::string(" ,") : std::string()) + "10.0." + std::to_string(i % 256) + "." +
               std::to_string(i / 256) + ",";
    model.appendCsvList_(csv, false);
    ASSERT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(text(999, 1), "10.0.231.3/32");
    // Counts the exported ranges by splitting at the separator the export itself uses, so a lost
    // or merged rule would show.
    EXPECT_EQ(model.exportCsv_(false).split(", ").size(), 1000u);
    EXPECT_EQ(model.exportCsv_(true), "");
}

TEST_F(VpnRangeRulesModelTest, RolesFollowKindAndValidity) {
    model.appendCsvList_("10.0.0.1/8, nonsense", true);
    model.appendCsvList_("192.168.0.1", false);
    model.appendEntry_(false, "");
    // With filtering on and both lists confirmed, only the rule's text and the mode are left to
    // decide its state.
    model.setFilteringActive(true);
    model.setListDelivery(true, VpnRangeRulesModel::Delivery::Confirmed);
    model.setListDelivery(false, VpnRangeRulesModel::Delivery::Confirmed);

    struct Row {
        const char* kind;
        const char* range;
        // Indexed by range mode: 0 applies neither list, 1 the Allow rules, 2 the Block rules.
        const char* stateByMode[3];
        const char* tooltip;
    };
    const char* invalidTip = "Invalid IPv4 or CIDR notation. Example: 10.44.0.0/24 or 192.168.10.12";
    // In the order in which the rules were appended above, as the position here is used as the row
    // number. Invalid and draft rules keep their state in every mode, while a valid one changes
    // with it.
    const std::vector<Row> rows = {
        {"Allow", "10.0.0.0/8", {"Stored", "Active", "Stored"}, "10.0.0.0/8"},
        {"Allow", "nonsense", {"Invalid", "Invalid", "Invalid"}, invalidTip},
        {"Block", "192.168.0.1/32", {"Stored", "Stored", "Active"}, "192.168.0.1/32"},
        {"Block", "", {"Draft", "Draft", "Draft"}, "Draft rule. Double-click the destination range to enter a CIDR."},
    };
    for (int mode = 0; mode < 3; ++mode) {
        model.setRangeMode(mode);
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            const Row& row = rows[static_cast<std::size_t>(r)];
            const KaString state = row.stateByMode[mode];
            EXPECT_EQ(text(r, 0), row.kind) << r;
            EXPECT_EQ(text(r, 1), row.range) << r;
            EXPECT_EQ(text(r, 2), state) << r << " mode " << mode;
            EXPECT_EQ(text(r, 2, VpnRangeRulesModel::StateRole), state);
            EXPECT_EQ(text(r, 1, VpnRangeRulesModel::KindRole), row.kind);
            // The flag and the state text must agree: a rule is flagged active exactly when it
            // reads "Active".
            EXPECT_EQ(flag(r, VpnRangeRulesModel::ActiveRole), state == "Active") << r << " mode " << mode;
            // The tooltip belongs to the rule, so it is the same in all three columns.
            for (int column = 0; column < 3; ++column)
                EXPECT_EQ(text(r, column, ToolTipRole), row.tooltip);
        }
    }
    // The loop has left mode 2 behind. Mode 1 makes the first Allow rule active again for the text
    // below.
    model.setRangeMode(VpnRangeRulesModel::kAllowOnlyListed);
    // The search text holds kind, state, the range as entered and the normalised range, so a
    // search finds the rule by either spelling.
    EXPECT_EQ(text(0, 2, VpnRangeRulesModel::SearchTextRole), "Allow Active 10.0.0.1/8 10.0.0.0/8");
    // An invalid rule has no normalised form to add, so its text appears once.
    EXPECT_EQ(text(1, 0, VpnRangeRulesModel::SearchTextRole), "Allow Invalid nonsense");
    // A draft adds no range at all.
    EXPECT_EQ(text(3, 0, VpnRangeRulesModel::SearchTextRole), "Block Draft");
    EXPECT_EQ(text(0, 0, VpnRangeRulesModel::RawTextRole), "10.0.0.1/8");
    EXPECT_EQ(text(0, 0, VpnRangeRulesModel::NormalizedRole), "10.0.0.0/8");
    EXPECT_TRUE(flag(0, VpnRangeRulesModel::ValidRole));
    EXPECT_FALSE(flag(1, VpnRangeRulesModel::ValidRole));

    // Roles without a value, and rows outside the table, answer nothing.
    for (int role : {int(ImageRole), int(EditRole), 99, 107})
        EXPECT_TRUE(model.data(model.index(0, 1), role).isEmpty()) << role;
    // The rows are 0 to 3, so this is the first one past the end.
    EXPECT_TRUE(model.data(KaModelIndex(4, 0, nullptr, &model), DisplayRole).isEmpty());
    EXPECT_TRUE(model.data(KaModelIndex(-1, 0, nullptr, &model), DisplayRole).isEmpty());
    VpnRangeRulesModel other;
    // The other model is empty, so even row 0 lies outside it.
    EXPECT_TRUE(model.data(KaModelIndex(0, 0, nullptr, &other), DisplayRole).isEmpty());
}

// A valid Allow rule's state for every filtering switch, delivery of its list and range
// mode: "Active" only with filtering on, its list confirmed and a mode that uses it.
TEST_F(VpnRangeRulesModelTest, AValidRuleIsActiveOnlyWhileTheAgentHoldsItsListInForce) {
    using Delivery = VpnRangeRulesModel::Delivery;
    model.appendCsvList_("10.0.0.0/8", true);
    model.appendCsvList_("192.168.0.1", false);
    struct Case {
        bool filtering;
        Delivery delivery;
        const char* byMode[3]; // Allow All, Allow Only listed, Block Only listed
    };
    const std::vector<Case> cases = {
        {false, Delivery::Confirmed, {"Stored", "Stored", "Stored"}},
        {false, Delivery::Sending, {"Stored", "Stored", "Stored"}},
        {false, Delivery::Refused, {"Stored", "Stored", "Stored"}},
        {false, Delivery::NotSent, {"Stored", "Stored", "Stored"}},
        {false, Delivery::Unanswered, {"Stored", "Stored", "Stored"}},
        {true, Delivery::Confirmed, {"Stored", "Active", "Stored"}},
        {true, Delivery::Sending, {"Stored", "Sending", "Stored"}},
        {true, Delivery::NotSent, {"Stored", "Not sent", "Stored"}},
        // Sent and not answered: neither in force nor unsent.
        {true, Delivery::Unanswered, {"Stored", "Unconfirmed", "Stored"}},
        // The list itself was refused: said in every mode, as no mode can apply it.
        {true, Delivery::Refused, {"Not sent", "Not sent", "Not sent"}},
    };
    // The Block list stays confirmed throughout: its rule follows the mode alone.
    model.setListDelivery(false, Delivery::Confirmed);
    // The model keeps its inputs from one case to the next, so each case sets filtering, delivery
    // and mode anew.
    for (const Case& c : cases) {
        model.setFilteringActive(c.filtering);
        model.setListDelivery(true, c.delivery);
        for (int mode = 0; mode < 3; ++mode) {
            model.setRangeMode(mode);
            const std::string where = std::string("filtering ") + (c.filtering ? "on" : "off") + ", delivery " +
                                      std::to_string(static_cast<int>(c.delivery)) + ", mode " + std::to_string(mode);
            // Filtering off hides the delivery in the text, even a refusal. With it on, a refusal
            // shows in each mode, while the other deliveries matter only in the mode that uses the
            // Allow list.
            EXPECT_EQ(text(0, 2), c.byMode[mode]) << where;
            EXPECT_EQ(flag(0, VpnRangeRulesModel::ActiveRole), KaString(c.byMode[mode]) == "Active") << where;
            // The Allow list's delivery must not leak into the Block rule, which depends here on
            // filtering and mode 2 only.
            const char* block = c.filtering && mode == 2 ? "Active" : "Stored";
            EXPECT_EQ(text(1, 2), block) << where;
        }
    }
    // The last case was a refusal, so the search text carries that state. The range was entered in
    // normal form and therefore appears twice.
    EXPECT_EQ(text(0, 0, VpnRangeRulesModel::SearchTextRole), "Allow Not sent 10.0.0.0/8 10.0.0.0/8");

    // A fresh model claims nothing: filtering off, nothing confirmed.
    VpnRangeRulesModel fresh;
    fresh.appendCsvList_("10.0.0.0/8", true);
    fresh.setRangeMode(VpnRangeRulesModel::kAllowOnlyListed);
    EXPECT_EQ(fresh.data(fresh.index(0, 2), DisplayRole).toString(), "Stored");
    fresh.setFilteringActive(true);
    // Switching filtering on is not enough: until a delivery is reported, the list counts as not
    // sent.
    EXPECT_EQ(fresh.data(fresh.index(0, 2), DisplayRole).toString(), "Not sent");
}

// The rule being typed reads "Draft" whatever its text, until its editor lets it go.
TEST_F(VpnRangeRulesModelTest, TheRuleBeingTypedIsADraft) {
    model.appendCsvList_("10.0.0.0/8, 10.1.0.0/16", true);
    model.setFilteringActive(true);
    model.setListDelivery(true, VpnRangeRulesModel::Delivery::Confirmed);
    model.setRangeMode(VpnRangeRulesModel::kAllowOnlyListed);
    // The edited rule is named by its entry's key, not by its row number.
    const std::uint64_t second = model.entries()[1].key;
    model.setEditedEntry_(second);
    // Only the rule being typed is affected; its neighbour in the same list stays active.
    EXPECT_EQ(text(0, 2), "Active");
    EXPECT_EQ(text(1, 2), "Draft");
    EXPECT_FALSE(flag(1, VpnRangeRulesModel::ActiveRole));
    // Only the state changes; the range cell goes on showing the stored value.
    EXPECT_EQ(text(1, 1), "10.1.0.0/16");
    // Its text still goes out as it stands: the table holds it, the agent does not yet.
    EXPECT_EQ(model.exportCsv_(true), "10.0.0.0/8, 10.1.0.0/16");
    // There is one edited entry at a time: naming another releases the previous one, which goes
    // back to its normal state.
    model.setEditedEntry_(model.entries()[0].key);
    EXPECT_EQ(text(0, 2), "Draft");
    EXPECT_EQ(text(1, 2), "Active");
    // Zero stands for no rule being edited.
    model.setEditedEntry_(0);
    EXPECT_EQ(text(0, 2), "Active");
    EXPECT_EQ(model.editedEntry(), 0u);
}

// Every change of a state input is said once, through statesChanged alone: the owner
// decides when the views hear of it.
TEST_F(VpnRangeRulesModelTest, StateInputsAnnounceEachChangeOnce) {
    model.appendCsvList_("10.0.0.0/8, nonsense", true);
    model.appendEntry_(true, "");
    const std::uint64_t key = model.entries()[0].key;
    const std::vector<std::function<void()>> steps = {
        [&] { model.setFilteringActive(true); },
        [&] { model.setListDelivery(true, VpnRangeRulesModel::Delivery::Sending); },
        [&] { model.setListDelivery(false, VpnRangeRulesModel::Delivery::Refused); },
        [&] { model.setEditedEntry_(key); },
    };
    // Each step runs twice with the same value. The first run must signal once and the second not
    // at all, which means that the model compares before it announces.
    for (std::size_t step = 0; step < steps.size(); ++step) {
        stateChanges = 0;
        steps[step]();
        EXPECT_EQ(stateChanges, 1) << step;
        steps[step]();
        EXPECT_EQ(stateChanges, 1) << step << ": no change, no signal";
    }
    // Neither a changed cell nor a reset may be reported, as either could make a view act before
    // the owner wants it to.
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(resets, 0);
    // The two lists keep separate deliveries: setting one has not overwritten the other.
    EXPECT_EQ(model.listDelivery(false), VpnRangeRulesModel::Delivery::Refused);
    EXPECT_EQ(model.listDelivery(true), VpnRangeRulesModel::Delivery::Sending);
    EXPECT_TRUE(model.isFilteringActive());
}

TEST_F(VpnRangeRulesModelTest, RangeModeIsClampedAndResetsOnlyOnChange) {
    struct Step {
        int requested;
        int stored;
        // The running total since the start of the test, not the count for this step.
        int resets;
    };
    // The request is clamped to 0 to 2 first and compared with the stored mode afterwards. So -1
    // becomes 0, equals the starting mode and resets nothing, while 5 becomes 2 and causes the
    // first reset. Asking for 2 then changes nothing, and 1 and -7 bring the total to 3.
    const std::vector<Step> steps = {{0, 0, 0}, {-1, 0, 0}, {5, 2, 1}, {2, 2, 1}, {1, 1, 2}, {-7, 0, 3}};
    for (const Step& step : steps) {
        model.setRangeMode(step.requested);
        EXPECT_EQ(model.rangeMode(), step.stored) << step.requested;
        EXPECT_EQ(resets, step.resets) << step.requested;
    }
}

TEST_F(VpnRangeRulesModelTest, ShapeFlagsAndHeader) {
    model.appendCsvList_("1.1.1.1", true);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0); // items have no rows below them
    EXPECT_FALSE(model.index(0, 3).isValid());
    EXPECT_FALSE(model.index(1, 0).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    // A cell given as parent yields no index, in line with the flat table.
    EXPECT_FALSE(model.index(0, 0, model.index(0, 0)).isValid());
    EXPECT_FALSE(model.parent(model.index(0, 1)).isValid());

    EXPECT_EQ(model.flags(model.index(0, 0)), 7u);
    EXPECT_EQ(model.flags(model.index(0, 1)), 7u);
    // The state column lacks one flag that the other two have. It is also the column for which
    // setData refuses a value.
    EXPECT_EQ(model.flags(model.index(0, 2)), 5u);
    // Built by hand, as index() would not give out column 5. A column past the end is answered
    // like the state column, but a negative one gets no flags.
    EXPECT_EQ(model.flags(KaModelIndex(0, 5, nullptr, &model)), 5u);
    EXPECT_EQ(model.flags(KaModelIndex()), 0u);
    EXPECT_EQ(model.flags(KaModelIndex(0, -1, nullptr, &model)), 0u);

    const std::vector<const char*> titles = {"Rule", "Destination range", "State"};
    for (int section = 0; section < 3; ++section)
        EXPECT_EQ(model.headerData(section, Horizontal, DisplayRole).toString(), titles[section]);
    // Titles exist only for the three horizontal sections and only as display text.
    EXPECT_TRUE(model.headerData(3, Horizontal, DisplayRole).isEmpty());
    EXPECT_TRUE(model.headerData(1, Vertical, DisplayRole).isEmpty());
    EXPECT_TRUE(model.headerData(1, Horizontal, ToolTipRole).isEmpty());
}

TEST_F(VpnRangeRulesModelTest, EveryCellHasItsOwnPointerNeverReused) {
    model.appendCsvList_("1.1.1.1, 2.2.2.2", true);
    // Collects the pointers over the whole test, including those of rows removed later, so that
    // any reuse makes an insertion fail.
    std::set<void*> seen;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            void* pointer = model.index(row, column).internalPointer;
            EXPECT_NE(pointer, nullptr);
            EXPECT_TRUE(seen.insert(pointer).second);
        }
    // The same two ranges are appended again after everything was removed. Their six cells must
    // still get new pointers, so an index kept from before cannot carry the pointer of a new cell.
    ASSERT_TRUE(model.removeEntry_(0));
    model.clearEntries_();
    model.appendCsvList_("1.1.1.1, 2.2.2.2", true);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_TRUE(seen.insert(model.index(row, column).internalPointer).second);
    // Two rows exist, so row 2 is just past the end. A refused removal answers false.
    EXPECT_FALSE(model.removeEntry_(2));
    EXPECT_FALSE(model.removeEntry_(-1));
}

TEST_F(VpnRangeRulesModelTest, SetDataOnTheRangeColumn) {
    model.appendEntry_(true, "");
    const KaModelIndex range = model.index(0, 1);

    struct Edit {
        KaAny value;
        int role;
        bool accepted;
        // The edits build on each other, so a refused one must leave the value of the last
        // accepted one on display.
        const char* shown;
    };
    const std::vector<Edit> edits = {
        {KaAny(KaString(" 192.168.10.12 ")), EditRole, true, "192.168.10.12/32"},
        {KaAny(KaString("192.168.10.12")), EditRole, false, "192.168.10.12/32"},      // same text twice
        {KaAny(KaString("10.0.0.1, 10.0.0.2")), EditRole, false, "192.168.10.12/32"}, // a comma would split it
        {KaAny(KaString("10.1.2.3/16")), ToolTipRole, false, "192.168.10.12/32"},
        {KaAny(KaString("10.1.2.3/16")), DisplayRole, true, "10.1.0.0/16"},
        {KaAny(KaString("garbage")), EditRole, true, "garbage"},
        {KaAny(KaString("")), EditRole, true, ""},
    };
    for (const Edit& edit : edits) {
        changes.clear();
        EXPECT_EQ(model.setData(range, edit.value, edit.role), edit.accepted) << edit.value.toString();
        EXPECT_EQ(text(0, 1), edit.shown);
        // Stops the test on a wrong count, because the first entry is read below.
        ASSERT_EQ(changes.size(), edit.accepted ? 1u : 0u);
        if (edit.accepted) {
            EXPECT_EQ(changes[0].first.row, 0);
            EXPECT_EQ(changes[0].first.column, 0);
            EXPECT_EQ(changes[0].second.row, 0);
            // The whole row is reported, from column 0 to 2, although only the range was set: the
            // state depends on it too.
            EXPECT_EQ(changes[0].second.column, 2);
        }
    }
    EXPECT_EQ(text(0, 2), "Draft");

    // Indexes outside the entries and the state column are refused.
    changes.clear();
    // The model has a single row, so row 1 is outside and the index has to be built by hand.
    EXPECT_FALSE(model.setData(KaModelIndex(1, 1, nullptr, &model), KaAny(KaString("1.1.1.1")), EditRole));
    EXPECT_FALSE(model.setData(KaModelIndex(0, -1, nullptr, &model), KaAny(KaString("1.1.1.1")), EditRole));
    EXPECT_FALSE(model.setData(model.index(0, 2), KaAny(KaString("Active")), EditRole));
    EXPECT_FALSE(model.setData(KaModelIndex(), KaAny(KaString("1.1.1.1")), EditRole));
    EXPECT_TRUE(changes.empty());
}

TEST_F(VpnRangeRulesModelTest, SetDataOnTheKindColumn) {
    model.appendCsvList_("1.1.1.1", true);
    const KaModelIndex kind = model.index(0, 0);
    struct Edit {
        KaAny value;
        // False covers two outcomes: the value could not be read as a kind, or it was the kind the
        // rule already had.
        bool accepted;
        const char* kindAfter;
    };
    // Zero means Allow and any other number Block, after conversion to int: 0.5 becomes 0 and so
    // Allow. The order matters, as each result depends on the kind left by the edit before:
    // 5000000000 counts as 0, but the rule is already Allow, so nothing changes. Note that the
    // texts "true" and "false" read the other way round from the bool values: the text "true"
    // gives Allow, the bool true gives Block.
    const std::vector<Edit> edits = {
        {KaAny(1), true, "Block"},  // the delegate's combo index
        {KaAny(1), false, "Block"}, // no change, no signal
        {KaAny(0), true, "Allow"},
        {KaAny(7), true, "Block"},   // any other number is Block
        {KaAny(0.5), true, "Allow"}, // truncated toward zero
        {KaAny(true), true, "Block"},
        {KaAny(false), true, "Allow"},
        {KaAny(5000000000LL), false, "Allow"}, // does not fit an int: counts as 0
        {KaAny(KaString(" BLOCK ")), true, "Block"},
        {KaAny(KaString("allow")), true, "Allow"},
        {KaAny(KaString("1")), true, "Block"},
        {KaAny(KaString("true")), true, "Allow"},
        {KaAny(KaString("false")), true, "Block"},
        {KaAny(KaString("0")), true, "Allow"},
        {KaAny(KaString("maybe")), false, "Allow"},
        {KaAny(), false, "Allow"},
    };
    for (const Edit& edit : edits) {
        changes.clear();
        EXPECT_EQ(model.setData(kind, edit.value, EditRole), edit.accepted) << edit.value.toString();
        EXPECT_EQ(text(0, 0), edit.kindAfter) << edit.value.toString();
        // One signal for an accepted edit and none for a refused one, so views are not told of
        // changes that did not happen.
        EXPECT_EQ(changes.size(), edit.accepted ? 1u : 0u);
    }
}

TEST_F(VpnRangeRulesModelTest, FilterProxyShowsSearchesAndEditsTheRules) {
    model.appendCsvList_("10.1.0.0/16, 172.16.0.1", true);
    model.appendCsvList_("192.168.1.0/24, 10.9.9.9", false);
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // This role joins kind, state and range in one string, so a single filter text can match any
    // of them.
    proxy.setFilterRole(VpnRangeRulesModel::SearchTextRole);
    proxy.setFilterKeyColumn(-1);
    ASSERT_EQ(proxy.rowCount(), 4);
    // Unfiltered, the proxy keeps the order of the model: two Allow rules first, so row 2 is the
    // first Block rule.
    EXPECT_EQ(proxy.data(proxy.index(2, 1), DisplayRole).toString(), "192.168.1.0/24");

    // Matches "Block" without regard to case. The rules at source rows 2 and 3 become proxy rows 0
    // and 1.
    proxy.setFilterFixedString("BLOCK");
    ASSERT_EQ(proxy.rowCount(), 2);
    EXPECT_EQ(proxy.data(proxy.index(0, 1), DisplayRole).toString(), "192.168.1.0/24");
    EXPECT_EQ(proxy.data(proxy.index(1, 1), DisplayRole).toString(), "10.9.9.9/32");

    // An edit through the proxy reaches the rule behind the filtered row.
    EXPECT_TRUE(proxy.setData(proxy.index(1, 1), KaAny(KaString("10.9.0.0/16")), EditRole));
    // The edited rule keeps its place behind the other Block rule, and the new range is exported
    // at once.
    EXPECT_EQ(model.exportCsv_(false), "192.168.1.0/24, 10.9.0.0/16");
    EXPECT_EQ(proxy.flags(proxy.index(0, 0)), 7u);
    // Two Allow rules are filtered out ahead of it, so proxy row 1 is source row 3.
    EXPECT_EQ(proxy.mapToSource(proxy.index(1, 0)).row, 3);

    // A new filter text replaces the old one: an Allow rule is found again, which the previous
    // search had hidden.
    proxy.setFilterFixedString("172.16");
    ASSERT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.data(proxy.index(0, 0), DisplayRole).toString(), "Allow");
}

} // namespace
