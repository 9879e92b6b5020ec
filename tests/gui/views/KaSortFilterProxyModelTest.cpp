/*
 * Checks a filtering and sorting proxy over in-memory sources: which rows it shows and in what
 * order, how indexes map both ways, and which calls announce a reset. Most tests fill a source,
 * attach it with setSourceModel, set a filter or a sort, and read the result back through shown,
 * which goes through rowCount, index and data. Where signals matter, a ModelSignalLog is usually
 * attached once the setup is done, so that it holds only the events under test. Sources are
 * declared before the proxies that use them, so at the end of a test the proxy goes first.
 */
#include "ViewsTestSupport.h"

#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaStandardItemModel.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using kalyx::test::FlatModel;
using kalyx::test::ModelSignalLog;

namespace {

// Rows of texts, one KaStandardItem per cell.
void fillRows(KaStandardItemModel& model, const std::vector<std::vector<std::string>>& rows) {
    // The width comes from the first row alone, or is 1 for an empty table. It is set before any
    // row is added because the inner loop writes through item() without a null check and so relies
    // on a cell being there for each column.
    model.setColumnCount(static_cast<int>(rows.empty() ? 1 : rows.front().size()));
    for (const std::vector<std::string>& cells : rows) {
        // front() needs at least one text in the row. Only this first cell is created here; the
        // others are fetched and filled in below.
        model.appendRow(new KaStandardItem(KaString(cells.front())));
        const int row = model.rowCount() - 1;
        for (std::size_t column = 1; column < cells.size(); ++column)
            model.item(row, static_cast<int>(column))->setText(KaString(cells[column]));
    }
}

// Reads one column of one level from top to bottom, without going into children. It uses only the
// abstract interface, so the same helper serves the source and the proxy.
std::vector<std::string> shown(const KaAbstractItemModel& model, int column = 0,
                               const KaModelIndex& parent = KaModelIndex()) {
    std::vector<std::string> texts;
    for (int row = 0; row < model.rowCount(parent); ++row)
        texts.push_back(model.data(model.index(row, column, parent)).toString());
    return texts;
}

using Texts = std::vector<std::string>;

} // namespace

TEST(KaSortFilterProxyModelTest, WithoutASourceEverythingIsEmpty) {
    KaSortFilterProxyModel proxy;
    EXPECT_EQ(proxy.sourceModel(), nullptr);
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_EQ(proxy.columnCount(), 0);
    EXPECT_FALSE(proxy.index(0, 0).isValid());
    // index() gives nothing valid without a source, so this one is built by hand. It names the
    // proxy as its model and has a non-null pointer, which leaves the lookup itself to find that
    // nothing is there.
    const KaModelIndex made(0, 0, &proxy, &proxy);
    EXPECT_TRUE(proxy.data(made).isEmpty());
    EXPECT_EQ(proxy.flags(made), 0u);
    EXPECT_FALSE(proxy.setData(made, KaAny(KaString("x"))));
    EXPECT_TRUE(proxy.headerData(0, Horizontal).isEmpty());
    EXPECT_FALSE(proxy.mapToSource(made).isValid());
    EXPECT_FALSE(proxy.parent(made).isValid());
    EXPECT_EQ(proxy.className(), "KaSortFilterProxyModel");
    EXPECT_EQ(proxy.classHierarchy()[1], "KaAbstractItemModel");
}

TEST(KaSortFilterProxyModelTest, EmptyFixedStringShowsEverythingInSourceOrder) {
    KaStandardItemModel source;
    fillRows(source, {{"c"}, {"a"}, {"b"}});
    KaSortFilterProxyModel proxy;
    // Attached before the source on purpose: setting a source must give exactly one reset.
    ModelSignalLog log(&proxy);
    ASSERT_TRUE(proxy.setSourceModel(&source));
    EXPECT_EQ(log.events, Texts{"reset"});
    EXPECT_EQ(shown(proxy), (Texts{"c", "a", "b"}));
    // The label is set after the source was attached, so the proxy has to pass on a header that
    // did not exist when it was connected.
    source.setHorizontalHeaderLabels({"Title"});
    EXPECT_EQ(proxy.headerData(0, Horizontal).toString(), "Title");
}

// The texts become a one-column source in the given order, and the expected rows keep that order
// because nothing sorts them. The name becomes part of the test's name, so it has to be unique and
// made of letters, digits or underscores.
struct FilterCase {
    const char* name;
    Texts texts;
    const char* fixed;
    Ka::CaseSensitivity sensitivity;
    Texts expected;
};

class KaProxyFixedStringTest : public testing::TestWithParam<FilterCase> {};

TEST_P(KaProxyFixedStringTest, AcceptsRowsContainingTheText) {
    KaStandardItemModel source;
    for (const std::string& text : GetParam().texts)
        source.appendRow(new KaStandardItem(KaString(text)));
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterCaseSensitivity(GetParam().sensitivity);
    proxy.setFilterFixedString(GetParam().fixed);
    EXPECT_EQ(shown(proxy), GetParam().expected);
}

// "bxa" holds both letters but not "ab" in a row, so it is dropped even without regard to case.
// The two high-byte texts differ only in their second byte, which folding leaves alone, so one
// does not match the other. In the last case an expression would let the dot match the "x" of
// "axb", while a fixed string takes it literally and keeps only "a.b".
INSTANTIATE_TEST_SUITE_P(
    Cases, KaProxyFixedStringTest,
    testing::Values(FilterCase{"Insensitive", {"xABy", "bxa", "AB"}, "ab", Ka::CaseInsensitive, {"xABy", "AB"}},
                    FilterCase{"Sensitive", {"xABy", "bxa", "AB", "xaby"}, "ab", Ka::CaseSensitive, {"xaby"}},
                    FilterCase{
                        "HighBytesDoNotFold", {"\xc3\xa9", "\xc3\x89"}, "\xc3\xa9", Ka::CaseInsensitive, {"\xc3\xa9"}},
                    FilterCase{"SyntaxIsPlainText", {"a.b", "axb"}, "a.b", Ka::CaseInsensitive, {"a.b"}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

TEST(KaSortFilterProxyModelTest, KeyColumnChoosesTheTestedColumns) {
    KaStandardItemModel source;
    // Rows 0 to 2 hold the text in a different column each, and row 3 does not hold it at all, so
    // the rows that remain tell which columns were tested.
    fillRows(source, {{"hit", "-", "-"}, {"-", "hit", "-"}, {"-", "-", "hit"}, {"-", "-", "-"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterFixedString("hit");
    struct Case {
        int column;
        std::vector<int> rows; // source rows shown
    };
    // A negative column means that all columns are tested, for INT_MIN as for -1, which gives rows
    // 0 to 2. A column past the last one turns the filter off instead of rejecting everything, so
    // 5 and INT_MAX show row 3 as well.
    for (const Case& c : {Case{-1, {0, 1, 2}}, Case{1, {1}}, Case{0, {0}}, Case{5, {0, 1, 2, 3}},
                          Case{INT_MAX, {0, 1, 2, 3}}, Case{INT_MIN, {0, 1, 2}}}) {
        proxy.setFilterKeyColumn(c.column);
        // Source row numbers are compared, not texts, since column 0 reads "-" in three of the
        // four rows.
        std::vector<int> rows;
        for (int row = 0; row < proxy.rowCount(); ++row)
            rows.push_back(proxy.mapToSource(proxy.index(row, 0)).row);
        EXPECT_EQ(rows, c.rows) << "key column " << c.column;
    }
}

TEST(KaSortFilterProxyModelTest, ExpressionsAreSearchedAndBrokenOnesFilterNothing) {
    KaStandardItemModel source;
    fillRows(source, {{"john"}, {"ajo"}, {"JOAN"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    struct Case {
        const char* pattern;
        int options;
        Texts expected;
    };
    // A match may start anywhere, so "jo" finds "ajo" while "^jo" does not. "^j.a" without regard
    // to case takes "JOAN" but not "john", whose third letter is "h". The unclosed group in "jo("
    // cannot be compiled and then behaves like the empty pattern: every row is shown.
    const Case cases[] = {
        {"^jo", KaRegularExpression::NoPatternOption, {"john"}},
        {"jo", KaRegularExpression::NoPatternOption, {"john", "ajo"}},
        {"^jo", KaRegularExpression::CaseInsensitiveOption, {"john", "JOAN"}},
        {"^j.a", KaRegularExpression::CaseInsensitiveOption, {"JOAN"}},
        {"jo(", KaRegularExpression::NoPatternOption, {"john", "ajo", "JOAN"}},
        {"", KaRegularExpression::NoPatternOption, {"john", "ajo", "JOAN"}},
    };
    // One proxy serves all the cases, so each pattern also has to replace the one before it
    // completely.
    for (const Case& c : cases) {
        proxy.setFilterRegularExpression(KaRegularExpression(c.pattern, c.options));
        // Holds for the broken and the empty pattern too: they do not fall back to the fixed
        // string.
        EXPECT_TRUE(proxy.isRegularExpressionMode());
        EXPECT_EQ(shown(proxy), c.expected) << c.pattern;
    }
}

// Texts that compare equal under the chosen sensitivity are listed in source order in the expected
// result, which is how a case shows that the sort is stable.
struct ProxySortCase {
    const char* name;
    Texts texts;
    Ka::CaseSensitivity sensitivity;
    KaSortOrder order;
    Texts expected;
};

class KaProxySortTest : public testing::TestWithParam<ProxySortCase> {};

TEST_P(KaProxySortTest, SortsAcceptedRowsStably) {
    KaStandardItemModel source;
    for (const std::string& text : GetParam().texts)
        source.appendRow(new KaStandardItem(KaString(text)));
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setSortCaseSensitivity(GetParam().sensitivity);
    proxy.sort(0, GetParam().order);
    EXPECT_EQ(shown(proxy), GetParam().expected);
    EXPECT_EQ(shown(source), GetParam().texts); // the source is untouched
}

// Without regard to case "A" equals "a", and such pairs keep their source order in both
// directions. Descending therefore gives b, B, A, a, whereas turning the finished ascending list
// around would give B, b, a, A. With regard to case the bytes decide, so "B" comes before "a". A
// text that is the beginning of another one comes first when ascending.
INSTANTIATE_TEST_SUITE_P(
    Cases, KaProxySortTest,
    testing::Values(
        ProxySortCase{"Ascending", {"b", "A", "a", "B"}, Ka::CaseInsensitive, AscendingOrder, {"A", "a", "b", "B"}},
        ProxySortCase{"Descending", {"b", "A", "a", "B"}, Ka::CaseInsensitive, DescendingOrder, {"b", "B", "A", "a"}},
        // Folded bytes compare signed: 0x80 and above before ASCII.
        ProxySortCase{"InsensitiveHighByteFirst",
                      {"z", "\xc3\xa9", "A"},
                      Ka::CaseInsensitive,
                      AscendingOrder,
                      {"\xc3\xa9", "A", "z"}},
        // Exact bytes compare unsigned: 0x80 and above after ASCII.
        ProxySortCase{
            "SensitiveHighByteLast", {"z", "\xc3\xa9", "A"}, Ka::CaseSensitive, AscendingOrder, {"A", "z", "\xc3\xa9"}},
        ProxySortCase{
            "SensitiveUpperFirst", {"b", "A", "a", "B"}, Ka::CaseSensitive, AscendingOrder, {"A", "B", "a", "b"}},
        ProxySortCase{
            "SensitiveDescending", {"b", "A", "b", "B"}, Ka::CaseSensitive, DescendingOrder, {"b", "b", "B", "A"}},
        ProxySortCase{"PrefixFirst", {"abc", "ab", "a"}, Ka::CaseInsensitive, AscendingOrder, {"a", "ab", "abc"}}),
    [](const testing::TestParamInfo<ProxySortCase>& info) { return info.param.name; });

TEST(KaSortFilterProxyModelTest, SortOffRestoresSourceOrderAndAlwaysResets) {
    KaStandardItemModel source;
    fillRows(source, {{"b"}, {"a"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    ModelSignalLog log(&proxy);
    proxy.sort(0, AscendingOrder);
    EXPECT_EQ(shown(proxy), (Texts{"a", "b"}));
    proxy.sort(0, AscendingOrder); // unchanged, still a reset
    // A negative column switches sorting off whatever order is passed with it.
    proxy.sort(-1, DescendingOrder);
    EXPECT_EQ(shown(proxy), (Texts{"b", "a"}));
    // With all keys equal, the stable sort leaves the rows in source order, the same result as
    // with sorting off.
    proxy.sort(INT_MAX, AscendingOrder); // no such column: every key is empty
    EXPECT_EQ(shown(proxy), (Texts{"b", "a"}));
    // Each of the four sort() calls resets, also the repeated one. The filter setters differ in
    // this: they stay silent when nothing changes.
    EXPECT_EQ(log.count("reset"), 4);
}

TEST(KaSortFilterProxyModelTest, SettersResetOnlyOnChange) {
    KaStandardItemModel source;
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    ModelSignalLog log(&proxy);
    // These six calls repeat the values a new proxy starts with, so the silence checked below also
    // pins the defaults: no text, case ignored in filter and sort, all columns, and the display
    // role for both. Setting the same source again succeeds without a reset.
    proxy.setFilterFixedString("");
    proxy.setFilterCaseSensitivity(Ka::CaseInsensitive);
    proxy.setFilterKeyColumn(-1);
    proxy.setFilterRole(DisplayRole);
    proxy.setSortRole(DisplayRole);
    proxy.setSortCaseSensitivity(Ka::CaseInsensitive);
    EXPECT_TRUE(proxy.setSourceModel(&source));
    EXPECT_TRUE(log.events.empty());
    // Seven of the nine calls count: the first "x", the first expression, its new option, the
    // return to the fixed string, the sensitivity, the column and the role. The two exact repeats
    // do not. Going from the text "x" to the expression "x" counts because the mode changes.
    proxy.setFilterFixedString("x");
    proxy.setFilterFixedString("x");
    proxy.setFilterRegularExpression(KaRegularExpression("x"));
    proxy.setFilterRegularExpression(KaRegularExpression("x"));
    proxy.setFilterRegularExpression(KaRegularExpression("x", KaRegularExpression::CaseInsensitiveOption));
    proxy.setFilterFixedString("x"); // back to the fixed string: a change
    proxy.setFilterCaseSensitivity(Ka::CaseSensitive);
    proxy.setFilterKeyColumn(2);
    proxy.setFilterRole(100);
    EXPECT_EQ(log.count("reset"), 7);
}

TEST(KaSortFilterProxyModelTest, SourceChangesResetOnceAndWritesTwice) {
    KaStandardItemModel source;
    fillRows(source, {{"a"}, {"b"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    ModelSignalLog log(&proxy);
    // An edit in the source arrives as one reset, since a new text may move, hide or reveal rows.
    source.setData(source.index(1, 0), KaAny(KaString("c")), DisplayRole);
    EXPECT_EQ(log.events, Texts{"reset"});
    log.events.clear();
    // The same kind of edit made through the proxy gives two resets, so a listener has to cope
    // with being reset twice for one write.
    EXPECT_TRUE(proxy.setData(proxy.index(0, 0), KaAny(KaString("z")), DisplayRole));
    EXPECT_EQ(log.events, (Texts{"reset", "reset"}));
    EXPECT_EQ(shown(proxy), (Texts{"z", "c"}));
    log.events.clear();
    // The refused write must stay silent too: the single reset found below belongs to the appended
    // row.
    EXPECT_FALSE(proxy.setData(proxy.index(0, 0), KaAny(KaString("z")), EditRole)); // not editable
    source.appendRow(new KaStandardItem("d"));
    EXPECT_EQ(log.events, Texts{"reset"});
    EXPECT_EQ(proxy.flags(proxy.index(0, 0)), 5u);
}

TEST(KaSortFilterProxyModelTest, FilteredRowsAndTheirChildrenMapToInvalid) {
    KaStandardItemModel source;
    fillRows(source, {{"keep"}, {"drop"}});
    // The filter applies on each level by itself. "other" goes although its parent stays, and
    // "keep orphan" goes with its parent although its own text matches; a matching child does not
    // bring back a dropped parent.
    source.item(0)->appendRow({new KaStandardItem("keep child")});
    source.item(0)->appendRow({new KaStandardItem("other")});
    source.item(1)->appendRow({new KaStandardItem("keep orphan")});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterFixedString("keep");
    EXPECT_EQ(shown(proxy), Texts{"keep"});
    const KaModelIndex kept = proxy.index(0, 0);
    EXPECT_EQ(shown(proxy, 0, kept), Texts{"keep child"});
    const KaModelIndex child = proxy.index(0, 0, kept);
    EXPECT_EQ(proxy.parent(child), kept);
    EXPECT_EQ(proxy.mapFromSource(proxy.mapToSource(child)), child);
    EXPECT_EQ(proxy.mapToSource(child), source.index(0, 0, source.index(0, 0)));
    // Three ways to be hidden: the row itself is dropped, a child is dropped under a kept row, and
    // a matching child sits under a dropped row.
    EXPECT_FALSE(proxy.mapFromSource(source.index(1, 0)).isValid());
    EXPECT_FALSE(proxy.mapFromSource(source.index(1, 0, source.index(0, 0))).isValid());
    EXPECT_FALSE(proxy.mapFromSource(source.index(0, 0, source.index(1, 0))).isValid());
    // Indexes of another model, and bad positions, map to nothing.
    FlatModel other({"keep"});
    EXPECT_FALSE(proxy.mapFromSource(other.index(0, 0)).isValid());
    // The pointer and the model are right here and only the row number is bad, so the position has
    // to be checked as well.
    EXPECT_FALSE(proxy.mapFromSource(KaModelIndex(-1, 0, source.item(0), &source)).isValid());
    EXPECT_FALSE(proxy.mapToSource(other.index(0, 0)).isValid());
    // Row 1 exists in the source but not in the proxy, where "keep" is the only top-level row.
    for (int row : {-1, 1, INT_MAX, INT_MIN})
        EXPECT_FALSE(proxy.index(row, 0).isValid()) << row;
    EXPECT_FALSE(proxy.index(0, 1).isValid());
}

// Items with null internal pointers are counted, filtered and sorted, but not
// found: their data is empty and they map to nothing.
TEST(KaSortFilterProxyModelTest, NullPointerSourceCountsButFindsNothing) {
    FlatModel source({"beta", "alpha", "gamma"});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    // All three texts contain "a", so three rows are counted; "ph" is only in "alpha" and leaves
    // one. The filter thus reads the real texts even though no item can be looked up afterwards.
    proxy.setFilterFixedString("a");
    proxy.sort(0, AscendingOrder);
    EXPECT_EQ(proxy.rowCount(), 3);
    proxy.setFilterFixedString("ph");
    ASSERT_EQ(proxy.rowCount(), 1);
    const KaModelIndex index = proxy.index(0, 0);
    ASSERT_TRUE(index.isValid());
    EXPECT_EQ(index.internalPointer, nullptr);
    EXPECT_TRUE(proxy.data(index).isEmpty());
    EXPECT_EQ(proxy.flags(index), 0u);
    EXPECT_FALSE(proxy.mapToSource(index).isValid());
    EXPECT_FALSE(proxy.parent(index).isValid());
    EXPECT_EQ(proxy.columnCount(index), 1);
    EXPECT_EQ(proxy.rowCount(index), 1); // answers as the top level
}

TEST(KaSortFilterProxyModelTest, UnknownParentsAnswerAsTheTopLevel) {
    KaStandardItemModel source;
    fillRows(source, {{"a"}, {"b"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    int stranger = 0;
    FlatModel other({"x"});
    // The three parents are an unknown pointer under the proxy's own name, a real source item
    // under another model's name, and an index that belongs to another model altogether. Counting
    // and indexing fall back to the top level for each, but data() does not and stays empty.
    for (const KaModelIndex& parent :
         {KaModelIndex(0, 0, &stranger, &proxy), KaModelIndex(0, 0, source.item(0), &other), other.index(0, 0)}) {
        EXPECT_EQ(proxy.index(1, 0, parent), proxy.index(1, 0));
        EXPECT_EQ(proxy.rowCount(parent), 2);
        EXPECT_EQ(proxy.columnCount(parent), 1);
        EXPECT_TRUE(proxy.data(parent).isEmpty());
    }
}

TEST(KaSortFilterProxyModelTest, StaleIndexesAfterClearFindNothing) {
    KaStandardItemModel source;
    fillRows(source, {{"a"}, {"b"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    // An index keeps its row, column, pointer and model after clear(), so it still looks valid.
    // The proxy has to look it up again on each call.
    const KaModelIndex stale = proxy.index(1, 0);
    ASSERT_EQ(proxy.data(stale).toString(), "b");
    source.clear();
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_TRUE(proxy.data(stale).isEmpty());
    EXPECT_EQ(proxy.flags(stale), 0u);
    EXPECT_FALSE(proxy.setData(stale, KaAny(KaString("x")), DisplayRole));
    EXPECT_FALSE(proxy.mapToSource(stale).isValid());
    EXPECT_FALSE(proxy.parent(stale).isValid());
}

TEST(KaSortFilterProxyModelTest, GuardedSourceAndRefusedLoops) {
    // Held by pointer so that the test can destroy the source while the proxy is still attached to
    // it.
    auto source = std::make_unique<KaStandardItemModel>();
    fillRows(*source, {{"a"}});
    KaSortFilterProxyModel proxy;
    KaSortFilterProxyModel outer;
    ModelSignalLog log(&proxy);
    // A proxy may not show itself, directly or through another proxy, because each call would then
    // be passed round in a circle. A refused call also leaves the log empty.
    EXPECT_FALSE(proxy.setSourceModel(&proxy));
    EXPECT_TRUE(outer.setSourceModel(&proxy));
    EXPECT_FALSE(proxy.setSourceModel(&outer)); // outer already shows proxy
    EXPECT_TRUE(log.events.empty());
    ASSERT_TRUE(proxy.setSourceModel(source.get()));
    // The row passes through two proxies: outer learns of it from proxy, which has only now
    // received a source.
    EXPECT_EQ(outer.rowCount(), 1);
    const KaModelIndex index = proxy.index(0, 0);
    // The proxy must drop its pointer without being told by the caller. The outer proxy then turns
    // empty as well, and the index taken before finds nothing.
    source.reset(); // destroyed first
    EXPECT_EQ(proxy.sourceModel(), nullptr);
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_EQ(proxy.columnCount(), 0);
    EXPECT_TRUE(proxy.data(index).isEmpty());
    EXPECT_FALSE(proxy.mapToSource(index).isValid());
    EXPECT_EQ(outer.rowCount(), 0);
    EXPECT_TRUE(proxy.setSourceModel(nullptr));

    // A proxy destroyed first leaves nothing connected to a living source.
    KaStandardItemModel living;
    {
        KaSortFilterProxyModel shortLived;
        shortLived.setSourceModel(&living);
    }
    // The append announces a change. A connection left over from the destroyed proxy would be
    // called here.
    living.appendRow(new KaStandardItem("after"));
    EXPECT_EQ(living.rowCount(), 1);
}

TEST(KaSortFilterProxyModelTest, ReplacingTheSourceDisconnectsTheOld) {
    KaStandardItemModel first;
    KaStandardItemModel second;
    fillRows(second, {{"x"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&first);
    proxy.setSourceModel(&second);
    ModelSignalLog log(&proxy);
    first.appendRow(new KaStandardItem("ignored"));
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(shown(proxy), Texts{"x"});
    // invalidate() announces a reset although neither the source nor a setting has changed.
    proxy.invalidate();
    EXPECT_EQ(log.events, Texts{"reset"});
}

// The map build and the ancestor walk keep their own stacks.
TEST(KaSortFilterProxyModelTest, DeepTreeOnAFiber) {
    // A build or a walk that called itself once per level would need a hundred thousand nested
    // calls here.
    constexpr int kDepth = 100000;
    kalyx::test::runOnPoolFiber([] {
        KaStandardItemModel source;
        auto* top = new KaStandardItem("top");
        source.appendRow(top);
        KaStandardItem* level = top;
        for (int depth = 0; depth < kDepth; ++depth) {
            auto* next = new KaStandardItem("level");
            // Each level holds exactly one child, so the tree is a single chain and level ends at
            // its deepest item.
            level->appendRow({next});
            level = next;
        }
        KaSortFilterProxyModel proxy;
        proxy.setSourceModel(&source);
        proxy.sort(0, DescendingOrder);
        const KaModelIndex deepest = proxy.mapFromSource(source.indexFromItem(level));
        // A failed ASSERT leaves only the lambda, which is enough to keep the checks below from
        // using an invalid index.
        ASSERT_TRUE(deepest.isValid());
        // The proxy's index carries the source item's own pointer, so both ends can be compared
        // directly.
        EXPECT_EQ(deepest.internalPointer, level);
        EXPECT_EQ(proxy.parent(deepest).internalPointer, level->parent());
        EXPECT_EQ(proxy.data(deepest).toString(), "level");
    });
}

// Display texts of a plain standard model are read in place; a model derived
// from it may answer its own data, which the proxy must then ask for.
TEST(KaSortFilterProxyModelTest, DerivedStandardModelsAreAskedForTheirData) {
    class Prefixed : public KaStandardItemModel {
    public:
        KaAny data(const KaModelIndex& index, int role = DisplayRole) const override {
            const KaAny plain = KaStandardItemModel::data(index, role);
            // Empty answers and other roles pass through unchanged, so only real display texts get
            // the prefix.
            return role == DisplayRole && !plain.isEmpty() ? KaAny(KaString("z-") + plain.toString()) : plain;
        }
    };
    Prefixed source;
    fillRows(source, {{"b"}, {"a"}});
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    // The prefix exists only in what data() answers. A proxy that read the stored "a" and "b"
    // would show no rows at all.
    proxy.setFilterFixedString("z-");
    proxy.sort(0, DescendingOrder);
    EXPECT_EQ(shown(proxy), (Texts{"z-b", "z-a"}));
    // The expression filter is checked separately from the fixed string, since it must get its
    // texts from data() too.
    proxy.setFilterRegularExpression(KaRegularExpression("^z-a"));
    EXPECT_EQ(shown(proxy), Texts{"z-a"});
}
