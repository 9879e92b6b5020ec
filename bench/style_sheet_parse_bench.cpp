// parseStyleSheet throughput on a realistic sheet beside the project's JSON parser on a
// JSON document of the same size; both count bytes of source text, so the MB/s compare
// directly. Sizes 256 KiB and 1 MiB show that parsing is linear.

#include "core/types/KaJsonDocument.h"
#include "gui/widgets/StyleSheet.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

// Blocks shaped like the console's sheets: comments, selector lists, object names,
// states, shorthands, legacy state keys and quoted font families.
std::string sheetBlock(std::uint64_t index, std::uint64_t distinctNames) {
    const std::string id = std::to_string(index % distinctNames);
    const std::string shade = std::to_string(index % 200 + 20);
    switch (index % 4) {
    case 0:
        return "/* form row " + id + " */\nKaPushButton#action" + id + " {\n    background-color: rgb(22, 40, " +
               shade +
               ");\n    border: 1px solid rgb(56, 84, 94);\n    border-radius: 9px;\n    color: rgb(216, 225, 228);\n"
               "    font-size: 12px;\n    font-weight: 600;\n    padding: 6px 12px;\n}\nKaPushButton#action" +
               id + ":hover {\n    background-color: rgb(30, 52, " + shade + ");\n}\n";
    case 1:
        return "KaLineEdit#field" + id + ", KaComboBox#field" + id +
               " {\n    background-color: #0b181f;\n    border-color: rgb(47, 72, 82);\n    border-width: 1px;\n"
               "    padding: 7px 10px;\n    font-family: \"Segoe UI\", 'Noto Sans';\n    color: rgb(224, 231, "
               "233);\n}\n"
               "KaLineEdit#field" +
               id + ":disabled { background-color: rgb(17, 28, 35); color: rgb(101, 119, 125); }\n";
    case 2:
        return "KaScrollBar#bar" + id +
               " {\n    background-color: rgba(0, 0, 0, 0);\n    background-color-disabled: rgb(30, 30, 30);\n"
               "    thumb-color: rgb(66, 66, 66);\n    thumb-color-hover: rgb(79, 79, 79);\n    thumb-radius: 5px;\n"
               "    border-top: 1px solid rgb(40, 40, " +
               shade + ");\n}\n";
    default:
        return "// status label " + id + "\nKaLabel#status" + id +
               " { background: transparent; border-width: 0px; color: rgb(24, " + shade + ", 36); font-size: 13px; }\n";
    }
}

std::string sheetOfSize(std::size_t minimumBytes, std::uint64_t distinctNames) {
    std::string text;
    for (std::uint64_t i = 0; text.size() < minimumBytes; ++i)
        text += sheetBlock(i, distinctNames);
    return text;
}

std::string jsonRecord(std::uint64_t index) {
    const std::string id = std::to_string(index);
    return "{\"id\": \"node-" + id + "\", \"name\": \"Device " + id +
           "\", \"online\": " + (index % 3 ? "true" : "false") + ", \"port\": " + std::to_string(1024 + index % 50000) +
           ", \"traffic\": {\"rx\": " + std::to_string(index * 7919) + ", \"tx\": " + std::to_string(index * 104729) +
           "}, \"tags\": [\"vpn\", \"office\", null], \"note\": \"line one\\nline two\"}";
}

std::string jsonOfSize(std::size_t minimumBytes) {
    std::string text = "{\"items\": [";
    for (std::uint64_t i = 0; text.size() < minimumBytes; ++i) {
        if (i > 0)
            text += ", ";
        text += jsonRecord(i);
    }
    return text + "]}";
}

// Arguments: the size in KiB and how many object names the blocks cycle through. A real
// sheet names a bounded set of widgets (later blocks restyle them); with every name
// distinct the selector table grows with the text and its lookups leave the caches.
void BM_StyleSheet_Parse(benchmark::State& state) {
    const KaString text(
        sheetOfSize(static_cast<std::size_t>(state.range(0)) * 1024, static_cast<std::uint64_t>(state.range(1))));
    StyleSheet sheet;
    for (auto _ : state) {
        sheet.parseStyleSheet(text);
        benchmark::DoNotOptimize(sheet.rules.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["rules"] = static_cast<double>(sheet.rules.size());
    state.counters["selectors"] = static_cast<double>(sheet.selectorTable.size());
}

void BM_Baseline_JsonParse(benchmark::State& state) {
    const KaString text(jsonOfSize(static_cast<std::size_t>(state.range(0)) * 1024));
    for (auto _ : state) {
        KaJsonDocument document;
        KaString error;
        benchmark::DoNotOptimize(document.loadFromJson(text, error));
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_StyleSheet_Parse)
    ->Args({256, 512})
    ->Args({1024, 512})
    ->Args({256, 1 << 30})
    ->Args({1024, 1 << 30})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_JsonParse)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace
