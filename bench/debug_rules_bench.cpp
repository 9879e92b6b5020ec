// KaDebug::isCategoryEnabled with 0, 10 and 100 rules, beside a baseline that
// walks the same number of rules under the same kind of mutex but compares each
// pattern with strcmp (no wildcards). The ratio shows what the wildcard matcher
// and the rule masks cost on top of a plain linear scan.

#include "core/types/KaDebug.h"

#include "../tests/support/KaDebugTestAccess.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The category a logging site in the fiber pool asks about; no rule but the last one matches it.
const char* const kCategory = "ka.core.runtime.kafiberpool";

// Rules shaped like real ones: wildcards and level suffixes, all near misses for kCategory
// except the last, so every call walks the whole list.
std::string ruleText(int count) {
    std::string text;
    for (int i = 0; i + 1 < count; ++i) {
        text += "ka.core.runtime.*fiber" + std::to_string(i) + "*.warning=off;";
    }
    if (count > 0) {
        text += "ka.core.runtime.*fiber*.warning=on";
    }
    return text;
}

void BM_IsCategoryEnabled(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    KaDebugTestAccess::setRules(ruleText(count).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(KaDebug::isCategoryEnabled(kCategory, KaDebugLevel::Warning));
    }
    KaDebugTestAccess::setRules(nullptr);
}
BENCHMARK(BM_IsCategoryEnabled)->Arg(0)->Arg(10)->Arg(100);

// A logging site without category takes no lock and walks no rules.
void BM_IsCategoryEnabledWithoutCategory(benchmark::State& state) {
    KaDebugTestAccess::setRules(ruleText(100).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(KaDebug::isCategoryEnabled(nullptr, KaDebugLevel::Warning));
    }
    KaDebugTestAccess::setRules(nullptr);
}
BENCHMARK(BM_IsCategoryEnabledWithoutCategory);

struct ExactRule {
    std::string category;
    bool enabled;
};

void BM_BaselineExactScan(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<ExactRule> rules;
    for (int i = 0; i + 1 < count; ++i) {
        rules.push_back({"ka.core.runtime.kafiberpool" + std::to_string(i), false});
    }
    if (count > 0) {
        rules.push_back({kCategory, true});
    }
    std::mutex mutex;
    for (auto _ : state) {
        const char* category = kCategory;
        benchmark::DoNotOptimize(category);
        bool enabled = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const ExactRule& rule : rules) {
                if (std::strcmp(rule.category.c_str(), category) == 0) {
                    enabled = rule.enabled;
                }
            }
        }
        benchmark::DoNotOptimize(enabled);
    }
}
BENCHMARK(BM_BaselineExactScan)->Arg(0)->Arg(10)->Arg(100);

} // namespace
