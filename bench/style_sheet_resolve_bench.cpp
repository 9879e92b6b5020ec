// resolveProperty_ on a 100-rule sheet beside the least a lookup can do: a linear scan
// of 100 (selector, property) string pairs for the last exact match.

#include "gui/widgets/StyleSheet.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// One benchmark parses a generated sheet once and then times resolving a single property for a
// hovered, named push button; the other times string comparisons over a flat table of pairs. Setup
// stays outside both timed loops, and each iteration ends by producing a string value. The sheet
// generator and the pair table both pick classes from this array by i % 10, so its length has to
// stay ten.
const char* const kClasses[] = {"KaLabel",    "KaFrame",     "KaLineEdit",   "KaComboBox",  "KaScrollBar",
                                "KaCheckBox", "KaTableView", "KaHeaderView", "KaStatusBar", "KaPushButton"};
const char* const kStates[] = {"", ":hover", ":pressed", ":disabled", ":focus"};

// 100 rules over ten classes, five states and two object names, each with a few
// declarations, "background-color" among them.
std::string hundredRuleSheet() {
    std::string text;
    for (int i = 0; i < 100; ++i) {
        const std::string shade = std::to_string(i);
        // Rule 19, for instance, takes class 9, name 19 % 3 and state 1, which gives
        // "KaPushButton#name1:hover".
        text += std::string(kClasses[i % 10]) + (i % 20 >= 10 ? "#name" + std::to_string(i % 3) : "") +
                kStates[(i / 10) % 5] + " { background-color: rgb(" + shade +
                ", 0, 0); color: red; border-width: " + shade + "px; padding: 2px; }\n";
    }
    return text;
}

void BM_StyleSheet_ResolveProperty(benchmark::State& state) {
    StyleSheet sheet;
    sheet.parseStyleSheet(hundredRuleSheet());
    const KaList<KaString> classes = {"KaPushButton", "KaWidget", "KaObject"};
    // Among the push button rules, 9 (no name or state), 19 (#name1:hover) and 69 (:hover) fit
    // this query, so the lookup has to choose between competing declarations.
    const KaString objectName = "name1";
    const KaString property = "background-color";
    for (auto _ : state) {
        KaString value = sheet.resolveProperty_(classes, objectName, StyleSheet::StateHover, property, nullptr);
        benchmark::DoNotOptimize(value);
    }
    state.counters["rules"] = static_cast<double>(sheet.rules.size());
}

void BM_Baseline_LinearPairScan(benchmark::State& state) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> values;
    for (int i = 0; i < 100; ++i) {
        pairs.emplace_back(kClasses[i % 10], i % 4 == 0 ? "background-color" : "color");
        values.push_back("rgb(" + std::to_string(i) + ", 0, 0)");
    }
    const std::string selector = "KaPushButton";
    const std::string property = "background-color";
    for (auto _ : state) {
        // Exposing the table's address keeps the compiler from computing the scan once and reusing
        // it for later iterations.
        benchmark::DoNotOptimize(pairs.data());
        const std::string* found = nullptr;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            if (pairs[i].first == selector && pairs[i].second == property)
                found = &values[i];
        }
        std::string value = found ? *found : std::string();
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(BM_StyleSheet_ResolveProperty);
BENCHMARK(BM_Baseline_LinearPairScan);

} // namespace
