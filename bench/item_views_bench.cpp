// One painted frame of a list view and of a 3-column table view at 10k and 100k rows,
// each beside a baseline that hands the same visible rows straight to the delegate;
// scrolling to a painted frame at 100k; the variable-height row metrics; Ctrl+A plus
// a frame at 100k; and one committed key in a table over a 10k-row proxy beside the
// proxy rebuild that the key's write costs. Painting goes to a painter that records
// nothing, so the figures are the views' own work plus the delegate's.

#include "core/runtime/KaCoreApplication.h"
#include "gui/controls/KaLineEdit.h"
#include "gui/platform/KaPainter.h"
#include "gui/views/KaListView.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaTableView.h"
#include "gui/widgets/KeyEvent.h"
#include "gui/widgets/PaintEvent.h"

#include "support/BenchNullPainter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using NullPainter = ka::bench::BenchNullPainter;

// Rows of texts whose cells carry a per-row identity, as the console's models do.
class RowsModel : public KaAbstractItemModel {
public:
    RowsModel(int rows, int columns) : columns_(columns) {
        // The row count is widened before the multiplication, so the product is formed in
        // std::size_t rather than in int. The largest model here, 100,000 rows by 3 columns,
        // reserves 300,000 strings.
        texts_.reserve(static_cast<std::size_t>(rows) * columns);
        // Cells are stored row by row, so cell (r, c) sits at r * columns + c. With 3 columns, row
        // 2 column 1 is entry 7. data() and setData() compute the same position, so the fill order
        // must match theirs.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                texts_.push_back("row " + std::to_string(r) + " col " + std::to_string(c));
        // The size of this vector is the row count. It is not resized afterwards, so the addresses
        // index() takes from it stay valid for the life of the model.
        ids_.resize(static_cast<std::size_t>(rows));
    }
    KaModelIndex index(int row, int column, const KaModelIndex& parent = KaModelIndex()) const override {
        // The model is flat: a valid parent has no children, and a position outside the table
        // gives an invalid index.
        if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columns_)
            return {};
        // The address of the row's byte serves as the identity, so all columns of a row share one
        // pointer. The const_cast only fits the pointer type; the byte is not read or written
        // through it here.
        return KaModelIndex(row, column, const_cast<char*>(&ids_[static_cast<std::size_t>(row)]), this);
    }
    KaModelIndex parent(const KaModelIndex&) const override { return {}; }
    int rowCount(const KaModelIndex& parent = KaModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(ids_.size());
    }
    int columnCount(const KaModelIndex& = KaModelIndex()) const override { return columns_; }
    KaAny data(const KaModelIndex& index, int role = DisplayRole) const override {
        // Display and edit roles share one text; any other role, or an index that fails the
        // ownership check, gets an empty value.
        if (!isOwnIndex_(index) || (role != DisplayRole && role != EditRole))
            return {};
        return KaAny(KaString(texts_[static_cast<std::size_t>(index.row) * columns_ + index.column]));
    }
    // The role is ignored, since each cell has a single text. Returns false without a notification
    // when the index is not the model's own.
    bool setData(const KaModelIndex& index, const KaAny& value, int = EditRole) override {
        if (!isOwnIndex_(index))
            return false;
        texts_[static_cast<std::size_t>(index.row) * columns_ + index.column] = value.toString();
        // Announced after the text is stored, so a listener that reads the cell back gets the new
        // text.
        dataChanged(index, index);
        return true;
    }
    KaItemFlags flags(const KaModelIndex& index) const override {
        return isOwnIndex_(index) ? ItemIsValid | ItemIsEnabled | ItemIsEditable : 0u;
    }

private:
    // Also the stride of texts_, so it must not change once the texts are filled in.
    int columns_;
    std::vector<std::string> texts_;
    // One byte per row, used for its address and for the vector's length; the values carry
    // nothing.
    std::vector<char> ids_;
};

// Gives rows heights from 20 to 59 that repeat every 40 rows: row 45 asks for 20 + 5 = 25. One
// cycle adds up to 1,580, so 10,000 rows ask for 395,000 in total.
class TallDelegate : public KaStyledItemDelegate {
public:
    KaSize sizeHint(const KaStyleOptionViewItem&, const KaModelIndex& index) const override {
        return {100, 20 + index.row % 40};
    }
};

// Pairs a line edit with a write to the model. setModelData() casts without a check, so it may
// only be given editors that createEditor() made.
class LineDelegate : public KaStyledItemDelegate {
public:
    KaWidget* createEditor(KaWidget* parent, const KaStyleOptionViewItem&, const KaModelIndex&) const override {
        return new KaLineEdit(parent);
    }
    void setModelData(KaWidget* editor, KaAbstractItemModel* model, const KaModelIndex& index) const override {
        model->setData(index, KaAny(static_cast<KaLineEdit*>(editor)->getText()));
    }
};

// Calls the paint handler directly with a rectangle covering the whole view, so no window or event
// loop takes part in the measured frame.
void paintFrame(KaWidget& view, NullPainter& painter) {
    PaintEvent event(&painter, {0, 0, view.width, view.height});
    view.paintEvent(&event);
}

void BM_ListFrame(benchmark::State& state) {
    // Declared first and therefore destroyed last, after the view and the model.
    KaCoreApplication app;
    RowsModel model(static_cast<int>(state.range(0)), 1);
    KaListView list(nullptr);
    list.setModel(&model);
    list.resize(400, 600);
    // Moves to the middle of the range, so the frame shows rows from deep inside the model. The
    // maximum is read after the model and the size are set.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2);
    NullPainter painter;
    for (auto _ : state)
        paintFrame(list, painter);
    // Consuming the painter's call count keeps the painting from being optimized away.
    benchmark::DoNotOptimize(painter.calls);
}

// The same visible rows handed straight to the delegate.
void BM_ListDirectRows(benchmark::State& state) {
    KaCoreApplication app;
    RowsModel model(static_cast<int>(state.range(0)), 1);
    KaStyledItemDelegate delegate;
    NullPainter painter;
    const int first = model.rowCount() / 2;
    for (auto _ : state) {
        // 600 / 34 + 1 gives 18 rows. The first starts at y = 6 and the last at 6 + 17 * 34 = 584,
        // so it crosses the lower edge of a 600-pixel view.
        for (int r = 0; r < 600 / 34 + 1; ++r) {
            KaStyleOptionViewItem option;
            option.rect = {6, 6 + r * 34, 374, 34};
            delegate.paint(&painter, option, model.index(first + r, 0));
        }
    }
    benchmark::DoNotOptimize(painter.calls);
}

void BM_TableFrame(benchmark::State& state) {
    KaCoreApplication app;
    RowsModel model(static_cast<int>(state.range(0)), 3);
    KaTableView table(nullptr);
    table.setModel(&model);
    table.resize(600, 600);
    table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum() / 2);
    NullPainter painter;
    for (auto _ : state)
        paintFrame(table, painter);
    benchmark::DoNotOptimize(painter.calls);
}

void BM_TableDirectRows(benchmark::State& state) {
    KaCoreApplication app;
    RowsModel model(static_cast<int>(state.range(0)), 3);
    KaStyledItemDelegate delegate;
    NullPainter painter;
    const int first = model.rowCount() / 2;
    for (auto _ : state) {
        // 600 / 26 + 1 gives 24 rows, so one round paints 24 * 3 = 72 cells.
        for (int r = 0; r < 600 / 26 + 1; ++r) {
            for (int c = 0; c < 3; ++c) {
                KaStyleOptionViewItem option;
                option.rect = {6 + c * 160, 38 + r * 26, 160, 26};
                delegate.paint(&painter, option, model.index(first + r, c));
                // Two line draws go with each cell, 144 in a round, so the baseline carries line
                // calls besides the delegate's work.
                painter.drawLine(0, 0, 1, 1, {}, 1);
                painter.drawLine(0, 0, 1, 1, {}, 1);
            }
        }
    }
    benchmark::DoNotOptimize(painter.calls);
}

void BM_ScrollToFrame(benchmark::State& state) {
    KaCoreApplication app;
    RowsModel model(100000, 3);
    KaTableView table(nullptr);
    table.setModel(&model);
    table.resize(600, 600);
    NullPainter painter;
    int step = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 100,000, so the steps visit every row before one repeats.
        // They go 7919, 15838 and so on, and the thirteenth wraps from 102,947 to 2,947, so
        // successive frames land far apart.
        step = (step + 7919) % 100000;
        // Converts a row to a pixel offset at 26 pixels a row. The largest, 99,999 * 26 =
        // 2,599,974, fits easily in an int.
        table.verticalScrollBar()->setValue(step * 26);
        paintFrame(table, painter);
    }
    benchmark::DoNotOptimize(painter.calls);
}

void BM_VariableMetrics(benchmark::State& state) {
    KaCoreApplication app;
    RowsModel model(static_cast<int>(state.range(0)), 1);
    KaListView list(nullptr);
    list.setItemDelegate(new TallDelegate);
    list.setUniformRowHeights(false);
    list.setModel(&model);
    list.resize(400, 600);
    int height = 34;
    for (auto _ : state) {
        // Alternating 35 and 34 makes every round pass a height different from the last one.
        list.setRowHeight(height = (height == 34 ? 35 : 34)); // drops the cached metrics
        benchmark::DoNotOptimize(list.contentHeight());
    }
    // The row count is the N that the linear fit requested at registration works with.
    state.SetComplexityN(state.range(0));
}

void BM_SelectAllFrame(benchmark::State& state) {
    KaCoreApplication app;
    RowsModel model(100000, 3);
    KaTableView table(nullptr);
    table.setModel(&model);
    table.resize(600, 600);
    // Sets the focus state directly, as the table is never shown in a window.
    table.setFocusState_(true);
    NullPainter painter;
    for (auto _ : state) {
        // The event is built anew for each round, so no state left in a handled event reaches the
        // next one.
        KeyEvent all(EventType::KeyPress, 'a');
        all.ctrl = true;
        table.keyPressEvent(&all);
        paintFrame(table, painter);
    }
    benchmark::DoNotOptimize(painter.calls);
}

void BM_ProxiedKeyCommit(benchmark::State& state) {
    KaCoreApplication app;
    // Model, proxy and table are declared in the order they depend on each other. Destruction runs
    // backwards, so the table goes before the proxy and the proxy before the model.
    RowsModel model(10000, 3);
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    KaTableView table(nullptr);
    table.setItemDelegate(new LineDelegate);
    table.setModel(&proxy);
    table.resize(600, 600);
    table.edit(proxy.index(5000, 1));
    // The cast relies on LineDelegate, which creates only KaLineEdit editors. The pointer is
    // fetched once and reused, so the same editor has to stay open through all rounds.
    auto* editor = static_cast<KaLineEdit*>(table.editor());
    // Counting up gives each round a text different from the one before, so no round repeats the
    // value already in the cell.
    int n = 0;
    for (auto _ : state)
        editor->setText(KaString(std::to_string(++n)));
}

// What the key's write costs the proxy alone: one source change and the rebuild.
void BM_ProxyRebuild(benchmark::State& state) {
    KaCoreApplication app;
    RowsModel model(10000, 3);
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    int n = 0;
    for (auto _ : state) {
        // Writes to the source model directly, leaving out the table and its editor. The cell is
        // the row 5000, column 1 position that BM_ProxiedKeyCommit edits through the proxy.
        model.setData(model.index(5000, 1), KaAny(KaString(std::to_string(++n))));
        // Both queries follow the write inside the timed round, so a rebuild put off until the
        // proxy is next asked is counted too.
        benchmark::DoNotOptimize(proxy.rowCount());
        benchmark::DoNotOptimize(proxy.index(5000, 1));
    }
}

// Each frame benchmark runs at the same two row counts as its direct baseline, so the results can
// be compared pair by pair.
BENCHMARK(BM_ListFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListDirectRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableDirectRows)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollToFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VariableMetrics)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectAllFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxiedKeyCommit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyRebuild)->Unit(benchmark::kMicrosecond);

} // namespace
