// The item models at 10k and 100k rows, each beside a baseline that does the
// same work on a std::vector<std::string>: the fixed-string and literal-prefix
// filters of the sort/filter proxy, the proxy's sort and the standard model's
// sort, and the full rebuild that one source dataChanged costs the proxy.
// Proxy figures include the rebuild of its item map (one hash entry per item),
// since every filter or sort change starts from an empty cache.

#include "gui/views/KaItemKeyOrder.h"
#include "gui/views/KaSortFilterProxyModel.h"
#include "gui/views/KaStandardItemModel.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Keeps freed buffers in the heap: otherwise glibc's thresholds adapt to whichever
// benchmark ran before, and the page faults of regrown row lists and tables decide
// which of a pair looks faster.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

// Mixed-case addresses in shuffled order, so that filters keep about a tenth
// of the rows and sorting has work to do.
std::vector<std::string> makeTexts(int count) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        texts.push_back((i % 3 == 0 ? "User" : "user") + std::to_string(i % 10) + "." + std::to_string(i) +
                        "@Example.com");
    std::shuffle(texts.begin(), texts.end(), std::mt19937(7));
    return texts;
}

void fillModel(KaStandardItemModel& model, const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        model.appendRow(new KaStandardItem(KaString(text)));
}

std::string folded(const std::string& text) {
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(), ka::views::foldAsciiByte);
    return result;
}

// ---- Building the standard model ---------------------------------------------------

std::vector<KaString> makeItemTexts(int count) {
    std::vector<KaString> texts;
    for (const std::string& text : makeTexts(count))
        texts.emplace_back(text);
    return texts;
}

// A new model filled by appendRow, one row per item, and destroyed with its items.
void BM_ModelBuild(benchmark::State& state) {
    const std::vector<KaString> texts = makeItemTexts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        KaStandardItemModel model;
        for (const KaString& text : texts)
            model.appendRow(new KaStandardItem(text));
        benchmark::DoNotOptimize(model.rowCount());
    }
}

// The same items made and pushed into a vector, then destroyed.
void BM_VectorOfItemsBuild(benchmark::State& state) {
    const std::vector<KaString> texts = makeItemTexts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::unique_ptr<KaStandardItem>> items;
        for (const KaString& text : texts)
            items.push_back(std::make_unique<KaStandardItem>(text));
        benchmark::DoNotOptimize(items.size());
    }
}

// ---- Fixed-string filter ------------------------------------------------------------

void BM_ProxyFixedStringFilter(benchmark::State& state) {
    KaStandardItemModel model;
    fillModel(model, makeTexts(static_cast<int>(state.range(0))));
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    const KaString needles[2] = {"USER3.", "user4."};
    int turn = 0;
    for (auto _ : state) {
        proxy.setFilterFixedString(needles[turn++ & 1]);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

void BM_VectorFixedStringFilter(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts(static_cast<int>(state.range(0)));
    const std::string needles[2] = {"USER3.", "user4."};
    std::vector<int> accepted;
    std::string buffer;
    int turn = 0;
    for (auto _ : state) {
        const std::string needle = folded(needles[turn++ & 1]);
        accepted.clear();
        for (std::size_t row = 0; row < texts.size(); ++row) {
            buffer.assign(texts[row]);
            std::transform(buffer.begin(), buffer.end(), buffer.begin(), ka::views::foldAsciiByte);
            if (buffer.find(needle) != std::string::npos)
                accepted.push_back(static_cast<int>(row));
        }
        benchmark::DoNotOptimize(accepted.size());
    }
}

// ---- Literal-prefix filter (what a completer sets) ------------------------------------

void BM_ProxyLiteralPrefixFilter(benchmark::State& state) {
    KaStandardItemModel model;
    fillModel(model, makeTexts(static_cast<int>(state.range(0))));
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    const KaRegularExpression prefixes[2] = {
        KaRegularExpression("^USER3\\.", KaRegularExpression::CaseInsensitiveOption),
        KaRegularExpression("^user4\\.", KaRegularExpression::CaseInsensitiveOption)};
    int turn = 0;
    for (auto _ : state) {
        proxy.setFilterRegularExpression(prefixes[turn++ & 1]);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

void BM_VectorLiteralPrefixFilter(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts(static_cast<int>(state.range(0)));
    const std::string prefixes[2] = {folded("USER3."), folded("user4.")};
    std::vector<int> accepted;
    int turn = 0;
    for (auto _ : state) {
        const std::string& prefix = prefixes[turn++ & 1];
        accepted.clear();
        for (std::size_t row = 0; row < texts.size(); ++row) {
            const std::string& text = texts[row];
            if (text.size() < prefix.size())
                continue;
            bool same = true;
            for (std::size_t i = 0; i < prefix.size() && same; ++i)
                same = ka::views::foldAsciiByte(text[i]) == prefix[i];
            if (same)
                accepted.push_back(static_cast<int>(row));
        }
        benchmark::DoNotOptimize(accepted.size());
    }
}

// ---- Sorting --------------------------------------------------------------------------

void BM_ProxySort(benchmark::State& state) {
    KaStandardItemModel model;
    fillModel(model, makeTexts(static_cast<int>(state.range(0))));
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    for (auto _ : state) {
        proxy.sort(0, AscendingOrder); // always from the source order
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

void BM_ModelSort(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts(static_cast<int>(state.range(0)));
    KaStandardItemModel model;
    for (auto _ : state) {
        state.PauseTiming();
        model.clear();
        fillModel(model, texts);
        state.ResumeTiming();
        model.sort(0, AscendingOrder);
        benchmark::DoNotOptimize(model.item(0));
    }
}

// The keys, fetched once, and an index array stable-sorted by the same comparator.
void BM_VectorStableSort(benchmark::State& state) {
    const std::vector<std::string> texts = makeTexts(static_cast<int>(state.range(0)));
    std::vector<std::size_t> order(texts.size());
    for (auto _ : state) {
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&texts](std::size_t a, std::size_t b) {
            return ka::views::foldedKeyBefore(texts[a], texts[b], false);
        });
        benchmark::DoNotOptimize(order.front());
    }
}

// ---- One source change ------------------------------------------------------------------

void BM_ProxyRebuildAfterOneDataChanged(benchmark::State& state) {
    KaStandardItemModel model;
    fillModel(model, makeTexts(static_cast<int>(state.range(0))));
    KaSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterFixedString("user");
    proxy.sort(0, AscendingOrder);
    const KaModelIndex first = model.index(0, 0);
    const KaAny texts[2] = {KaAny(KaString("user-a")), KaAny(KaString("user-b"))};
    int turn = 0;
    for (auto _ : state) {
        model.setData(first, texts[turn++ & 1], DisplayRole);
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}

} // namespace

BENCHMARK(BM_ModelBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorOfItemsBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxyFixedStringFilter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorFixedStringFilter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxyLiteralPrefixFilter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorLiteralPrefixFilter)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxySort)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelSort)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorStableSort)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxyRebuildAfterOneDataChanged)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
