// The proxy against a reference filter-and-sort made of plain vectors, the
// same comparators written out plainly and std::stable_sort, over a two-level model that is
// edited at random. Every step is followed by a full comparison.

#include "gui/views/KaSortFilterProxyModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// Width of each row. Key and sort columns from 2 upwards therefore name no column, and the random
// steps use 5 and 3 for this.
constexpr int kColumns = 2;

struct PeerRow;

// What the internal pointer of a PeerModel index points to. It leads straight back to the row and
// column, so the model can answer without searching.
struct PeerCell {
    PeerRow* row = nullptr;
    int column = 0;
};

// The cells point back to the row that holds them, so a row must not be copied or moved once it is
// set up. A null parent marks a top-level row, and the children are plain pointers that own
// nothing.
struct PeerRow {
    std::string texts[kColumns];
    PeerCell cells[kColumns];
    PeerRow* parent = nullptr;
    std::vector<PeerRow*> children;
};

// Two levels of rows; every cell has its own internal pointer, and rows are
// kept until the model goes, so no pointer is reused while it lives.
class PeerModel : public KaAbstractItemModel {
public:
    using KaAbstractItemModel::parent;

    // Makes a row that is not yet in any list; the caller sets its parent and inserts it. The row
    // lives on the heap, so the pointers in its cells stay good when storage_ grows.
    PeerRow* makeRow(const std::string& first, const std::string& second) {
        auto row = std::make_unique<PeerRow>();
        row->texts[0] = first;
        row->texts[1] = second;
        for (int column = 0; column < kColumns; ++column)
            row->cells[column] = PeerCell{row.get(), column};
        storage_.push_back(std::move(row));
        return storage_.back().get();
    }
    // Null stands for the top level. The returned list is the live one, so whoever changes it must
    // also announce the change.
    std::vector<PeerRow*>& rowsOf(PeerRow* parent) { return parent ? parent->children : top_; }
    const std::vector<PeerRow*>& rowsOf(const PeerRow* parent) const { return parent ? parent->children : top_; }

    // Searches for the row in its parent's list, so the row must still be in that list; for a
    // removed one the position would come out as the list's size.
    KaModelIndex indexOf(const PeerRow* row, int column) const {
        const std::vector<PeerRow*>& siblings = rowsOf(row->parent);
        const auto position = std::find(siblings.begin(), siblings.end(), row) - siblings.begin();
        return KaModelIndex(static_cast<int>(position), column, const_cast<PeerCell*>(&row->cells[column]), this);
    }

    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override {
        if (row < 0 || column < 0 || column >= kColumns)
            return KaModelIndex();
        const std::vector<PeerRow*>* rows = &top_;
        if (parent.isValid()) {
            const PeerCell* cell = cellOf(parent);
            // Only column 0 has children. rowCount() keeps to the same rule, and parent() answers
            // with column 0 to match it.
            if (!cell || cell->column != 0)
                return KaModelIndex();
            rows = &cell->row->children;
        }
        if (row >= static_cast<int>(rows->size()))
            return KaModelIndex();
        return KaModelIndex(row, column, &(*rows)[static_cast<std::size_t>(row)]->cells[column], this);
    }
    KaModelIndex parent(const KaModelIndex& index) const override {
        const PeerCell* cell = cellOf(index);
        if (!cell || !cell->row->parent)
            return KaModelIndex();
        return indexOf(cell->row->parent, 0);
    }
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override {
        if (!parent.isValid())
            return static_cast<int>(top_.size());
        const PeerCell* cell = cellOf(parent);
        return cell && cell->column == 0 ? static_cast<int>(cell->row->children.size()) : 0;
    }
    int columnCount(const KaModelIndex& = KaModelIndex()) const override { return kColumns; }
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override {
        const PeerCell* cell = cellOf(index);
        if (!cell || role != DisplayRole)
            return KaAny();
        return KaAny(KaString(cell->row->texts[cell->column]));
    }

private:
    // The model is compared before the cast because a void pointer does not tell what it points
    // to. Indexes of other models give null.
    const PeerCell* cellOf(const KaModelIndex& index) const {
        return index.isValid() && index.model == this ? static_cast<const PeerCell*>(index.internalPointer) : nullptr;
    }

    // Owns the rows, including those removed from the lists, so the address of a removed row
    // cannot come back as that of a new one.
    std::vector<std::unique_ptr<PeerRow>> storage_;
    std::vector<PeerRow*> top_;
};

// The settings the reference mirrors.
struct Settings {
    // These start values must equal the proxy's own defaults, because a comparison may run before
    // the matching setter has been called.
    bool expressionMode = false;
    std::string fixed;
    std::string pattern;
    // Belongs to the expression alone; caseSensitiveFilter in turn affects only the fixed string.
    bool patternIcase = false;
    bool caseSensitiveFilter = false;
    int keyColumn = -1;
    int sortColumn = -1;
    bool descending = false;
    bool caseSensitiveSort = false;
};

std::string lowerC(const std::string& text) {
    std::string folded = text;
    for (char& byte : folded)
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    return folded;
}

// The filter expression in force, compiled by the library; null when the
// expression filter is off, empty or invalid (then it filters nothing).
std::unique_ptr<std::regex> referenceExpression(const Settings& s) {
    if (!s.expressionMode || s.pattern.empty())
        return nullptr;
    // The steps use "(" as a pattern, which throws here and so ends up as no filter.
    try {
        auto flags = std::regex_constants::ECMAScript;
        if (s.patternIcase)
            flags |= std::regex_constants::icase;
        return std::make_unique<std::regex>(s.pattern, flags);
    } catch (const std::regex_error&) {
        return nullptr;
    }
}

// The order of the early exits matters: a filter that is off or a key column past the last accepts
// the row before any text is looked at.
bool referenceAccepts(const Settings& s, const std::regex* expression, const PeerRow& row) {
    if (s.expressionMode ? expression == nullptr : s.fixed.empty())
        return true;
    if (s.keyColumn >= kColumns)
        return true;
    // A negative key widens the range to all columns, 0 to 1, and any other key narrows it to one.
    // A single matching column is enough.
    const int first = s.keyColumn < 0 ? 0 : s.keyColumn;
    const int last = s.keyColumn < 0 ? kColumns - 1 : s.keyColumn;
    for (int column = first; column <= last; ++column) {
        const std::string& text = row.texts[column];
        bool match;
        if (expression)
            match = std::regex_search(text, *expression);
        else if (s.caseSensitiveFilter)
            match = text.find(s.fixed) != std::string::npos;
        else
            match = lowerC(text).find(lowerC(s.fixed)) != std::string::npos;
        if (match)
            return true;
    }
    return false;
}

// Tells whether a comes strictly before b. Equal texts give false both ways, as std::stable_sort
// requires.
bool referenceBefore(const Settings& s, const std::string& a, const std::string& b) {
    if (s.caseSensitiveSort) {
        // Without this exit, descending would turn "not less" into true for equal texts, and each
        // would claim to come before the other.
        if (a == b)
            return false;
        const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
        return s.descending ? !less : less;
    }
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Signed after folding, so 0xc3 becomes -61 and sorts before "a" with 97. The exact
        // comparison above is unsigned and puts the same byte after it.
        const auto x = static_cast<signed char>(std::tolower(static_cast<unsigned char>(a[i])));
        const auto y = static_cast<signed char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (x != y)
            return s.descending ? x > y : x < y;
    }
    // One text is now the beginning of the other, so the length decides: "a" before "ab"
    // ascending, after it descending.
    if (a.size() == b.size())
        return false;
    return s.descending ? a.size() > b.size() : a.size() < b.size();
}

// The rows of one level as the proxy should show them: filtered first, then sorted. A negative
// sort column leaves them in source order.
std::vector<PeerRow*> referenceRows(const Settings& s, const std::regex* expression,
                                    const std::vector<PeerRow*>& rows) {
    std::vector<PeerRow*> accepted;
    for (PeerRow* row : rows) {
        if (referenceAccepts(s, expression, *row))
            accepted.push_back(row);
    }
    if (s.sortColumn >= 0) {
        // A column that does not exist gives an empty key for each row, so all rows tie and the
        // stable sort leaves them alone.
        const auto key = [&s](const PeerRow* row) {
            return s.sortColumn < kColumns ? row->texts[s.sortColumn] : std::string();
        };
        std::stable_sort(accepted.begin(), accepted.end(),
                         [&](const PeerRow* a, const PeerRow* b) { return referenceBefore(s, key(a), key(b)); });
    }
    return accepted;
}

// Drives the model, the proxy and the reference settings together. step() makes one random change
// and compare() checks the whole result; a setting has to be changed in settings_ and in proxy_
// within the same step, or the two sides drift apart.
class PeerRun {
public:
    explicit PeerRun(unsigned seed) : random_(seed) { proxy_.setSourceModel(&model_); }

    void step() {
        // Removals win once the model has grown, so it stays small enough to
        // be compared in full after every step.
        if (model_.rowsOf(nullptr).size() > 24 && pick(2) == 0) {
            removeRow();
            return;
        }
        // Of twelve equal chances, four insert, one removes, two edit, four change the filter or
        // the case rules and one sorts.
        switch (pick(12)) {
        case 0:
        case 1:
            insertRow(nullptr);
            break;
        case 2:
        case 3:
            // New children go only under top-level rows, which keeps the tree at two levels. With
            // no top-level row the step does nothing.
            if (!model_.rowsOf(nullptr).empty())
                insertRow(anyOf(model_.rowsOf(nullptr)));
            break;
        case 4:
            removeRow();
            break;
        case 5:
        case 6:
            editRow();
            break;
        case 7:
            settings_.expressionMode = false;
            // "\xc3" is only the first half of a two-byte piece used in the texts, so matching has
            // to work on bytes. "$" is plain text here but an anchor in the patterns below.
            settings_.fixed = anyOf(std::vector<std::string>{"", "a", "A", "ab", "B", "x", "\xc3", "$"});
            proxy_.setFilterFixedString(KaString(settings_.fixed));
            break;
        case 8: {
            settings_.expressionMode = true;
            settings_.pattern = anyOf(std::vector<std::string>{"", "a", "^a", "^A", "b$", "a|x", "^\\$", "(", "[ab]b",
                                                               "\xc3", "^ab", "^\\(", "x.?a", "^$"});
            settings_.patternIcase = pick(2) == 1;
            proxy_.setFilterRegularExpression(KaRegularExpression(
                KaString(settings_.pattern), settings_.patternIcase ? KaRegularExpression::CaseInsensitiveOption
                                                                    : KaRegularExpression::NoPatternOption));
            break;
        }
        case 9:
            settings_.keyColumn = anyOf(std::vector<int>{-1, 0, 1, 5});
            proxy_.setFilterKeyColumn(settings_.keyColumn);
            break;
        case 10:
            settings_.caseSensitiveFilter = pick(2) == 1;
            proxy_.setFilterCaseSensitivity(settings_.caseSensitiveFilter ? Ka::CaseSensitive : Ka::CaseInsensitive);
            settings_.caseSensitiveSort = pick(2) == 1;
            proxy_.setSortCaseSensitivity(settings_.caseSensitiveSort ? Ka::CaseSensitive : Ka::CaseInsensitive);
            break;
        default:
            settings_.sortColumn = anyOf(std::vector<int>{-1, 0, 1, 3});
            settings_.descending = pick(2) == 1;
            proxy_.sort(settings_.sortColumn, settings_.descending ? DescendingOrder : AscendingOrder);
            break;
        }
    }

    // Compares the whole proxy with the reference; returns false at the first difference.
    void compare() {
        // Compiled once per comparison and then shared by all the row checks.
        expression_ = referenceExpression(settings_);
        compareLevel(KaModelIndex(), nullptr);
        // A failed ASSERT in compareLevel leaves only that call, so the result has to be asked for
        // here.
        if (testing::Test::HasFailure())
            return;
        // Rows the reference drops, and everything below them, map to nothing.
        for (PeerRow* row : model_.rowsOf(nullptr)) {
            const bool accepted = referenceAccepts(settings_, expression_.get(), *row);
            if (!accepted) {
                ASSERT_FALSE(proxy_.mapFromSource(model_.indexOf(row, 0)).isValid());
            }
            for (PeerRow* child : row->children) {
                // A child is hidden when its parent is dropped, even if its own text matches. It
                // is looked up through column 1, the top-level rows through column 0.
                if (!accepted || !referenceAccepts(settings_, expression_.get(), *child)) {
                    ASSERT_FALSE(proxy_.mapFromSource(model_.indexOf(child, 1)).isValid());
                }
            }
        }
    }

private:
    // Gives 0 to count - 1, so count must be at least 1. anyOf() passes the size on, which means
    // its list must not be empty.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    template <typename T>
    T anyOf(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))];
    }
    std::string randomText() {
        static const std::vector<std::string> pieces = {"a", "A", "b", "B", "x", "$", "(", "\xc3\xa9"};
        std::string text;
        // Zero to three pieces, so empty and repeated texts come up often and put ties and empty
        // cells to the test.
        for (int length = pick(4); length > 0; --length)
            text += anyOf(pieces);
        return text;
    }

    void insertRow(PeerRow* parent) {
        std::vector<PeerRow*>& rows = model_.rowsOf(parent);
        PeerRow* row = model_.makeRow(randomText(), randomText());
        row->parent = parent;
        // The extra 1 lets the row land at the end as well, and makes the call valid for an empty
        // list.
        rows.insert(rows.begin() + pick(static_cast<int>(rows.size()) + 1), row);
        // The lists were changed directly, so this signal is the only thing that tells the proxy.
        model_.modelReset();
    }

    void removeRow() {
        std::vector<PeerRow*>& top = model_.rowsOf(nullptr);
        if (top.empty())
            return;
        // Half of the time a top-level row goes, together with its children; otherwise a child of
        // a random top-level row, and nothing happens if that row has none.
        PeerRow* holder = pick(2) == 0 ? nullptr : anyOf(top);
        std::vector<PeerRow*>& rows = model_.rowsOf(holder);
        if (rows.empty())
            return;
        rows.erase(rows.begin() + pick(static_cast<int>(rows.size())));
        model_.modelReset();
    }

    void editRow() {
        std::vector<PeerRow*>& top = model_.rowsOf(nullptr);
        if (top.empty())
            return;
        PeerRow* row = anyOf(top);
        if (!row->children.empty() && pick(2) == 1)
            row = anyOf(row->children);
        const int column = pick(kColumns);
        row->texts[column] = randomText();
        // The same edit is announced either as a change of one cell or as a reset, and the proxy
        // has to catch up after both.
        if (pick(2) == 0) {
            const KaModelIndex index = model_.indexOf(row, column);
            model_.dataChanged(index, index);
        } else {
            model_.modelReset();
        }
    }

    void compareLevel(const KaModelIndex& proxyParent, PeerRow* sourceParent) {
        const std::vector<PeerRow*> expected = referenceRows(settings_, expression_.get(), model_.rowsOf(sourceParent));
        // Checked first, so that the loop below asks only for positions the proxy says it has.
        ASSERT_EQ(proxy_.rowCount(proxyParent), static_cast<int>(expected.size()));
        ASSERT_EQ(proxy_.columnCount(proxyParent), kColumns);
        for (std::size_t position = 0; position < expected.size(); ++position) {
            const PeerRow* row = expected[position];
            for (int column = 0; column < kColumns; ++column) {
                const KaModelIndex index = proxy_.index(static_cast<int>(position), column, proxyParent);
                ASSERT_TRUE(index.isValid()) << position << "," << column;
                ASSERT_EQ(proxy_.data(index).toString(), row->texts[column]) << position << "," << column;
                const KaModelIndex source = proxy_.mapToSource(index);
                // The row number must agree too, not only the pointer: the proxy has to give the
                // position in the source, not its own. The next line takes the way back.
                ASSERT_EQ(source, model_.indexOf(row, column));
                ASSERT_EQ(proxy_.mapFromSource(source), index);
                ASSERT_EQ(proxy_.parent(index), proxyParent);
            }
            // Rows of the second level have no children, so the descent ends after one call.
            if (sourceParent == nullptr)
                compareLevel(proxy_.index(static_cast<int>(position), 0, proxyParent), expected[position]);
        }
    }

    std::mt19937 random_;
    // Declared before proxy_, so it is destroyed after the proxy that is attached to it.
    PeerModel model_;
    KaSortFilterProxyModel proxy_;
    Settings settings_;
    std::unique_ptr<std::regex> expression_;
};

} // namespace

TEST(KaSortFilterProxyPeerTest, TwoThousandSeededStepsMatchTheReference) {
    // A different seed on each run covers new sequences, and the trace below prints it with a
    // failure so that the sequence can be run again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    PeerRun run(seed);
    for (int step = 0; step < 2000; ++step) {
        run.step();
        run.compare();
        // A failure inside compare() does not end the test by itself. Stopping here names the
        // first step at which the two sides differ.
        ASSERT_FALSE(testing::Test::HasFailure()) << "failed after step " << step << " (seed " << seed << ")";
    }
}
