// JSON parse, compact write and value copy, beside nlohmann::json on the same
// documents when its header is installed. Throughput is counted in bytes of
// the source document, so the MB/s of both libraries compare directly.

#include "core/types/KaJsonDocument.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define KALYX_BENCH_HAVE_NLOHMANN 1
#endif

namespace {

// A settings- and payload-like record: names, ids, numbers, flags, a nested
// object and a short array.
std::string record(std::uint64_t index) {
    const std::string id = std::to_string(index);
    return "{\"id\": \"node-" + id + "\", \"name\": \"Device \\\"" + id +
           "\\\" \\u00e9t\\u00e9\", \"online\": " + (index % 3 ? "true" : "false") +
           ", \"port\": " + std::to_string(1024 + index % 50000) + ", \"load\": " + std::to_string(index % 97) + "." +
           std::to_string(index % 1000) + ", \"traffic\": {\"rx\": " + std::to_string(index * 7919) +
           ", \"tx\": " + std::to_string(index * 104729) + ", \"ratio\": -" + std::to_string(index % 13) +
           ".25e-3}, \"tags\": [\"vpn\", \"office\", \"" + id + "x\", null], \"note\": \"line one\\nline two\"}";
}

std::string documentOfSize(std::size_t minimumBytes) {
    std::string text = "{\"version\": 3, \"generated\": \"bench\", \"items\": [";
    for (std::uint64_t i = 0; text.size() < minimumBytes; ++i) {
        if (i > 0)
            text += ", ";
        text += record(i);
    }
    text += "]}";
    return text;
}

const std::string& largeDocument() {
    static const std::string text = documentOfSize(4 * 1024 * 1024);
    return text;
}

const std::string& smallDocument() {
    static const std::string text = documentOfSize(1024 - 400);
    return text;
}

KaJsonDocument parseKalyx(const std::string& text) {
    KaJsonDocument document;
    KaString error;
    if (!document.loadFromJson(KaString(text), error))
        throw std::runtime_error(error);
    return document;
}

void kalyxParse(benchmark::State& state, const std::string& text) {
    const KaString source(text);
    for (auto _ : state) {
        KaJsonDocument document;
        KaString error;
        benchmark::DoNotOptimize(document.loadFromJson(source, error));
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void kalyxWrite(benchmark::State& state, const std::string& text) {
    const KaJsonDocument document = parseKalyx(text);
    for (auto _ : state) {
        KaString output = document.toJson(KaJsonDocument::JsonFormat::Compact);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Kalyx_ParseLarge(benchmark::State& state) {
    kalyxParse(state, largeDocument());
}
void BM_Kalyx_ParseSmall(benchmark::State& state) {
    kalyxParse(state, smallDocument());
}
void BM_Kalyx_WriteCompactLarge(benchmark::State& state) {
    kalyxWrite(state, largeDocument());
}
void BM_Kalyx_WriteCompactSmall(benchmark::State& state) {
    kalyxWrite(state, smallDocument());
}

void BM_Kalyx_CopyValueLarge(benchmark::State& state) {
    const KaJsonDocument document = parseKalyx(largeDocument());
    for (auto _ : state) {
        KaJsonValue copy = document.root();
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largeDocument().size()));
}

void BM_Kalyx_CopyValueSmall(benchmark::State& state) {
    const KaJsonDocument document = parseKalyx(smallDocument());
    for (auto _ : state) {
        KaJsonValue copy = document.root();
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * smallDocument().size()));
}

BENCHMARK(BM_Kalyx_ParseLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kalyx_ParseSmall);
BENCHMARK(BM_Kalyx_WriteCompactLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kalyx_WriteCompactSmall);
BENCHMARK(BM_Kalyx_CopyValueLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kalyx_CopyValueSmall);

#ifdef KALYX_BENCH_HAVE_NLOHMANN

void nlohmannParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmannWrite(benchmark::State& state, const std::string& text) {
    const nlohmann::json value = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string output = value.dump();
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmannCopy(benchmark::State& state, const std::string& text) {
    const nlohmann::json value = nlohmann::json::parse(text);
    for (auto _ : state) {
        nlohmann::json copy = value;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Nlohmann_ParseLarge(benchmark::State& state) {
    nlohmannParse(state, largeDocument());
}
void BM_Nlohmann_ParseSmall(benchmark::State& state) {
    nlohmannParse(state, smallDocument());
}
void BM_Nlohmann_WriteCompactLarge(benchmark::State& state) {
    nlohmannWrite(state, largeDocument());
}
void BM_Nlohmann_WriteCompactSmall(benchmark::State& state) {
    nlohmannWrite(state, smallDocument());
}
void BM_Nlohmann_CopyValueLarge(benchmark::State& state) {
    nlohmannCopy(state, largeDocument());
}
void BM_Nlohmann_CopyValueSmall(benchmark::State& state) {
    nlohmannCopy(state, smallDocument());
}

BENCHMARK(BM_Nlohmann_ParseLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_ParseSmall);
BENCHMARK(BM_Nlohmann_WriteCompactLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_WriteCompactSmall);
BENCHMARK(BM_Nlohmann_CopyValueLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_CopyValueSmall);

#endif

} // namespace
