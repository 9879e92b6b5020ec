/*
 * Gives the item-view suites two flat models, builders for input events and ways to read back what
 * a view painted. One model keeps each row in an object of its own whose address travels in the
 * indexes, so a test can tell a moved row from a rebuilt one; the other stores only its counts.
 * Sorting, removing, reversing and rebuilding change the rows first and then announce a full
 * reset. Events are returned by value, and the test passes the address of its own copy to the
 * widget's handler.
 */
#pragma once

// Helpers of the item-view suites: a flat model whose rows carry identities (the
// internal pointer of every cell of a row), event builders and a signal log.

#include "../../support/KaRecordingPainter.h"
#include "core/runtime/KaCoreApplication.h"
#include "gui/views/KaAbstractItemModel.h"
#include "gui/widgets/KaWidget.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/MouseEvent.h"
#include "gui/widgets/PaintEvent.h"
#include "gui/widgets/WheelEvent.h"
#include "support/KaLoopTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kalyx::test {

// Rows of texts, one per column; every row owns an identity object whose address is
// the internal pointer of its cells, so rows can be followed across resets.
class IdentityModel : public KaAbstractItemModel {
public:
    // Held through a unique_ptr, so its address stays the same while the vector grows, sorts or
    // reverses. That address is the identity the indexes carry.
    struct Row {
        std::vector<std::string> cells;
    };

    IdentityModel(int rows, int columns, KaObject* parent = nullptr) : KaAbstractItemModel(parent), columns_(columns) {
        for (int r = 0; r < rows; ++r) {
            auto row = std::make_unique<Row>();
            for (int c = 0; c < columns; ++c)
                row->cells.push_back("r" + std::to_string(r) + "c" + std::to_string(c));
            rows_.push_back(std::move(row));
        }
    }

    // A valid parent gets a default index, which keeps the model flat. So does a cell out of
    // range, so the row lookup below stays inside the vector.
    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override {
        if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columns_)
            return {};
        return KaModelIndex(row, column, rows_[static_cast<std::size_t>(row)].get(), this);
    }
    KaModelIndex parent(const KaModelIndex&) const override { return {}; }
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const KaModelIndex& = KaModelIndex()) const override { return columns_; }
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override {
        // The range is tested again here because an index taken before removeRow() may name a row
        // that is gone.
        if (!isOwnIndex_(index) || index.row >= rowCount() || index.column >= columns_)
            return {};
        if (role == DisplayRole || role == EditRole)
            return KaAny(
                KaString(rows_[static_cast<std::size_t>(index.row)]->cells[static_cast<std::size_t>(index.column)]));
        if (role == ToolTipRole)
            return KaAny(KaString("tip " + std::to_string(index.row)));
        return {};
    }
    // Takes only EditRole. The counter and the row log are updated before dataChanged, so a slot
    // on that signal already sees this write in both.
    bool setData(const KaModelIndex& index, const KaAny& value, int role = EditRole) override {
        if (!isOwnIndex_(index) || role != EditRole || index.row >= rowCount())
            return false;
        rows_[static_cast<std::size_t>(index.row)]->cells[static_cast<std::size_t>(index.column)] = value.toString();
        ++writes;
        writtenRows.push_back(index.row);
        dataChanged(index, index);
        return true;
    }
    KaItemFlags flags(const KaModelIndex& index) const override {
        if (!isOwnIndex_(index))
            return 0;
        // The editable switch changes only this flag; setData() does not consult it.
        return ItemIsValid | ItemIsEnabled | (editable ? ItemIsEditable : 0u);
    }
    // Logs the request, then sorts the row pointers by cell text, so "r10c0" comes before "r2c0".
    // Descending swaps the operands instead of reversing the result, which keeps rows with equal
    // cells in their old order in both directions.
    void sort(int column, KaSortOrder order = AscendingOrder) override {
        sorts.push_back({column, order});
        std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) {
            const auto& x = a->cells[static_cast<std::size_t>(column)];
            const auto& y = b->cells[static_cast<std::size_t>(column)];
            return kaIsDescending(order) ? y < x : x < y;
        });
        modelReset();
    }
    // Rebuilds the rows (new identities) and resets.
    void rebuild() {
        // The copy is made while the old row still exists, so the new address must differ from the
        // one it replaces. The texts stay equal, and pointers in indexes taken earlier no longer
        // lead to a row.
        for (auto& row : rows_)
            row = std::make_unique<Row>(*row);
        modelReset();
    }
    void removeRow(int row) {
        // Only this row's identity object is destroyed; later rows move up one place and keep
        // theirs.
        rows_.erase(rows_.begin() + row);
        modelReset();
    }
    void reverse() {
        // Moves the pointers, not the texts, so the identity of row 0 is found in the last row
        // afterwards.
        std::reverse(rows_.begin(), rows_.end());
        modelReset();
    }
    std::string text(int row, int column) const {
        return rows_[static_cast<std::size_t>(row)]->cells[static_cast<std::size_t>(column)];
    }
    // Changes the text without dataChanged and without counting a write, so a view already showing
    // the model is not told.
    void setText(int row, int column, const std::string& text) {
        rows_[static_cast<std::size_t>(row)]->cells[static_cast<std::size_t>(column)] = text;
    }

    bool editable = true;
    int writes = 0;
    std::vector<int> writtenRows;
    std::vector<std::pair<int, KaSortOrder>> sorts;

private:
    int columns_;
    std::vector<std::unique_ptr<Row>> rows_;
};

// A model with an arbitrary (also absurd) row and column count.
class CountModel : public KaAbstractItemModel {
public:
    // Counts are kept as given and no cells are built, so a model of two billion rows costs no
    // more than an empty one.
    CountModel(int rows, int columns) : rows_(rows), columns_(columns) {}
    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override {
        if (parent.isValid() || row < 0 || column < 0 || row >= rows_ || column >= columns_)
            return {};
        // The internal pointer is null for all cells, so within one model only row and column tell
        // two indexes apart.
        return KaModelIndex(row, column, nullptr, this);
    }
    KaModelIndex parent(const KaModelIndex&) const override { return {}; }
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const KaModelIndex& = KaModelIndex()) const override { return columns_; }
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override {
        if (!isOwnIndex_(index) || role != DisplayRole)
            return {};
        return KaAny(KaString(std::to_string(index.row)));
    }

private:
    int rows_;
    int columns_;
};

class ViewFixture : public ::testing::Test {
protected:
    // Built before the members of a derived fixture and destroyed after them, so widgets held
    // there live entirely within the application's lifetime.
    KaCoreApplication app;
};

inline MouseEvent press(int x, int y, int button = 1, bool shift = false, bool ctrl = false) {
    MouseEvent e(EventType::MousePress, x, y, button);
    e.shift = shift;
    e.ctrl = ctrl;
    return e;
}

inline MouseEvent move(int x, int y) {
    return MouseEvent(EventType::MouseMove, x, y, 0);
}
inline MouseEvent release(int x, int y) {
    return MouseEvent(EventType::MouseRelease, x, y, 1);
}
inline MouseEvent doubleClick(int x, int y) {
    return MouseEvent(EventType::MouseDoubleClick, x, y, 1);
}

inline KeyEvent key(int keysym, bool shift = false, bool ctrl = false) {
    KeyEvent e(EventType::KeyPress, keysym);
    e.shift = shift;
    e.ctrl = ctrl;
    return e;
}

// One key of a sequence a test presses, with its modifiers.
struct KeyStroke {
    int key;
    bool shift = false;
    bool ctrl = false;
};

// Presses the keys on the widget in turn; true when it accepted every one.
inline bool pressKeys(KaWidget& widget, const std::vector<KeyStroke>& keys) {
    // A refused key does not stop the sequence: the widget still gets the rest, and the answer
    // only turns false. An empty list answers true.
    bool accepted = true;
    for (const KeyStroke& p : keys) {
        KeyEvent e = key(p.key, p.shift, p.ctrl);
        widget.keyPressEvent(&e);
        accepted = accepted && e.isAccepted();
    }
    return accepted;
}

inline WheelEvent wheel(int x, int y, int delta, bool shift = false) {
    WheelEvent e(x, y, delta);
    e.shift = shift;
    return e;
}

// Calls the paint handler directly with a recording painter over the whole widget, so no window is
// needed.
inline std::vector<std::string> paintCalls(KaWidget& widget) {
    KaRecordingPainter painter;
    PaintEvent event(&painter, {0, 0, widget.width, widget.height});
    widget.paintEvent(&event);
    return painter.calls;
}

inline int countPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
    // rfind with position 0 can match only at the start, so this is a starts-with test that does
    // not search the rest of the call.
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Keeps the order of the list and one entry per index, so a row selected in two columns appears
// twice.
inline std::vector<int> rowsOf(const KaList<KaModelIndex>& indexes) {
    std::vector<int> rows;
    for (const KaModelIndex& index : indexes)
        rows.push_back(index.row);
    return rows;
}

} // namespace kalyx::test
