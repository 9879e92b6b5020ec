// Box and grid layout passes over 1,000 (and 10,000) widgets against the same setGeometry
// calls with the rectangles the layout produced, taken beforehand; a 10-level nested layout
// resized at its top, with the number of passes it ran.
#include "core/runtime/KaCoreApplication.h"
#include "gui/widgets/KaGridLayout.h"
#include "gui/widgets/KaVerticalLayout.h"
#include "gui/widgets/KaWidget.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

KaCoreApplication& loop() {
    static KaCoreApplication application;
    return application;
}

constexpr int kGridColumns = 20;

// Two sizes per case, so that every resize really runs a pass and moves every child.
struct Sizes {
    int width0, height0, width1, height1;
};

Sizes boxSizes(int n) {
    return {400, n * 20, 450, n * 21};
}

Sizes gridSizes(int n) {
    const int rows = (n + kGridColumns - 1) / kGridColumns;
    return {kGridColumns * 60, rows * 30, kGridColumns * 61, rows * 31};
}

std::unique_ptr<KaWidget> boxTree(int n) {
    auto root = std::make_unique<KaWidget>(nullptr);
    auto* layout = new KaVerticalLayout;
    layout->setSpacing(2);
    for (int i = 0; i < n; ++i)
        layout->addWidget(new KaWidget(root.get()));
    root->setLayout(layout);
    return root;
}

std::unique_ptr<KaWidget> gridTree(int n) {
    auto root = std::make_unique<KaWidget>(nullptr);
    auto* layout = new KaGridLayout;
    layout->setHorizontalSpacing(2);
    layout->setVerticalSpacing(2);
    for (int i = 0; i < n; ++i)
        layout->addWidget(new KaWidget(root.get()), i / kGridColumns, i % kGridColumns);
    // Stretch on every track, so that a larger size moves and grows every cell.
    for (int c = 0; c < kGridColumns; ++c)
        layout->setColumnStretch(c, 1);
    for (int r = 0; r * kGridColumns < n; ++r)
        layout->setRowStretch(r, 1);
    root->setLayout(layout);
    return root;
}

void runLayout(benchmark::State& state, std::unique_ptr<KaWidget> root, const Sizes& s) {
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        if (flip)
            root->resize(s.width1, s.height1);
        else
            root->resize(s.width0, s.height0);
    }
    state.SetComplexityN(state.range(0));
}

// The rectangles a layout gave its children at both sizes, replayed on plain children.
void runPrecomputed(benchmark::State& state, std::unique_ptr<KaWidget> laidOut, const Sizes& s) {
    const int n = static_cast<int>(state.range(0));
    std::vector<KaRect> rects[2];
    laidOut->resize(s.width0, s.height0);
    for (KaWidget* child : laidOut->childWidgets())
        rects[0].push_back(child->geometry());
    laidOut->resize(s.width1, s.height1);
    int moved = 0;
    for (KaWidget* child : laidOut->childWidgets()) {
        rects[1].push_back(child->geometry());
        moved += rects[1].back() != rects[0][rects[1].size() - 1] ? 1 : 0;
    }
    laidOut.reset();
    KaWidget root(nullptr);
    root.resize(s.width0, s.height0);
    std::vector<KaWidget*> children;
    for (int i = 0; i < n; ++i)
        children.push_back(new KaWidget(&root));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const std::vector<KaRect>& set = rects[flip ? 1 : 0];
        for (int i = 0; i < n; ++i)
            children[i]->setGeometry(set[i].x, set[i].y, set[i].width, set[i].height);
    }
    // Every child must differ between the two sizes, or the comparison would flatter the layout.
    state.counters["moved"] = moved;
    state.SetComplexityN(n);
}

void BM_BoxLayoutPass(benchmark::State& state) {
    loop();
    const int n = static_cast<int>(state.range(0));
    runLayout(state, boxTree(n), boxSizes(n));
}
BENCHMARK(BM_BoxLayoutPass)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_BoxPrecomputedSetGeometry(benchmark::State& state) {
    loop();
    const int n = static_cast<int>(state.range(0));
    runPrecomputed(state, boxTree(n), boxSizes(n));
}
BENCHMARK(BM_BoxPrecomputedSetGeometry)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_GridLayoutPass(benchmark::State& state) {
    loop();
    const int n = static_cast<int>(state.range(0));
    runLayout(state, gridTree(n), gridSizes(n));
}
BENCHMARK(BM_GridLayoutPass)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

void BM_GridPrecomputedSetGeometry(benchmark::State& state) {
    loop();
    const int n = static_cast<int>(state.range(0));
    runPrecomputed(state, gridTree(n), gridSizes(n));
}
BENCHMARK(BM_GridPrecomputedSetGeometry)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

// Counts its passes, so that a level laid out more than once per resize shows.
class CountingLayout : public KaVerticalLayout {
public:
    explicit CountingLayout(long long* passes) : passes_(passes) {}
    void applyLayout(const KaRect& rect) override {
        ++*passes_;
        KaVerticalLayout::applyLayout(rect);
    }

private:
    long long* passes_;
};

// Counts how often the layouts ask a leaf for its hints.
class CountingLeaf : public KaWidget {
public:
    CountingLeaf(KaWidget* parent, long long* asks) : KaWidget(parent), asks_(asks) {}
    KaSize sizeHint() const override {
        ++*asks_;
        return KaWidget::sizeHint();
    }
    KaSize minimumSizeHint() const override {
        ++*asks_;
        return KaWidget::minimumSizeHint();
    }

private:
    long long* asks_;
};

constexpr int kLevels = 10;

// Ten levels, each holding its share of the leaves and, last, the next level.
void BM_NestedLayoutResize(benchmark::State& state) {
    loop();
    const int n = static_cast<int>(state.range(0));
    long long passes = 0;
    long long asks = 0;
    KaWidget root(nullptr);
    KaWidget* level = &root;
    const int perLevel = n / kLevels;
    for (int depth = 0; depth < kLevels; ++depth) {
        auto* layout = new CountingLayout(&passes);
        layout->setSpacing(0);
        layout->setMargins(1, 1, 1, 1);
        for (int i = 0; i < perLevel; ++i)
            layout->addWidget(new CountingLeaf(level, &asks));
        KaWidget* next = depth + 1 < kLevels ? new KaWidget(level) : nullptr;
        if (next != nullptr)
            layout->addWidget(next);
        level->setLayout(layout);
        level = next;
    }
    root.resize(400, n * 20);
    passes = 0;
    asks = 0;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        root.resize(flip ? 450 : 400, n * (flip ? 21 : 20));
    }
    state.counters["passes_per_resize"] =
        benchmark::Counter(static_cast<double>(passes) / static_cast<double>(state.iterations()));
    state.counters["leaf_hints_per_resize"] =
        benchmark::Counter(static_cast<double>(asks) / static_cast<double>(state.iterations()));
    state.SetComplexityN(n);
}
BENCHMARK(BM_NestedLayoutResize)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

} // namespace
