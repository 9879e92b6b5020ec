// JSON parse, compact write and value copy + free on the two anchor documents
// (a 4 MiB mixed document and a 1 KiB object), beside RapidJSON and
// nlohmann::json on the same texts when their headers are installed.
// Throughput is counted in bytes of the source document, so the MB/s of all
// three libraries compare directly.

#include "core/types/KaJsonDocument.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Set only when the header is found; the nlohmann section further down compiles under this macro,
// so the benchmark still builds without the library.
#define KALYX_BENCH_HAVE_NLOHMANN 1
#endif

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
// Guards the RapidJSON section in the same way, independently of the other library.
#define KALYX_BENCH_HAVE_RAPIDJSON 1
#endif

namespace {

// A settings- and payload-like record: names, ids, numbers, flags, a nested
// object and a short array.
std::string record(std::uint64_t index) {
    // Every field derives from the index, so runs produce identical text. Index 1 gives id node-1,
    // online true, port 1025, load 1.1, rx 7919, tx 104729 and ratio -1.25e-3; online is false
    // when the index is a multiple of 3.
    const std::string id = std::to_string(index);
    return "{\"id\": \"node-" + id + "\", \"name\": \"Device \\\"" + id +
           "\\\" \\u00e9t\\u00e9\", \"online\": " + (index % 3 ? "true" : "false") +
           ", \"port\": " + std::to_string(1024 + index % 50000) + ", \"load\": " + std::to_string(index % 97) + "." +
           std::to_string(index % 1000) + ", \"traffic\": {\"rx\": " + std::to_string(index * 7919) +
           ", \"tx\": " + std::to_string(index * 104729) + ", \"ratio\": -" + std::to_string(index % 13) +
           ".25e-3}, \"tags\": [\"vpn\", \"office\", \"" + id + "x\", null], \"note\": \"line one\\nline two\"}";
}

// Appends whole records until the text reaches the minimum, then closes the array and the object.
// The result can exceed the minimum by up to about one record, and it is always complete JSON.
std::string documentOfSize(std::size_t minimumBytes) {
    std::string text = "{\"version\": 3, \"generated\": \"bench\", \"items\": [";
    for (std::uint64_t i = 0; text.size() < minimumBytes; ++i) {
        // The separator goes before every record but the first, which avoids a trailing comma that
        // JSON does not allow.
        if (i > 0)
            text += ", ";
        text += record(i);
    }
    text += "]}";
    return text;
}

// The 4 MiB anchor document.
const std::string& largeDocument() {
    // Built on the first call and kept for the rest of the program, so every benchmark gets a
    // reference to the same text.
    static const std::string text = documentOfSize(4 * 1024 * 1024);
    return text;
}

// The 1 KiB anchor object (three records, about 1 KiB).
const std::string& smallDocument() {
    // The text is 717 bytes long after three records, still under 720, so a fourth is added; with
    // the closing brackets it comes to 947 bytes.
    static const std::string text = documentOfSize(720);
    return text;
}

// Call this after the timed loop, when the iteration count is final. 1,000 rounds over a 947-byte
// text report 947,000 bytes processed.
void countBytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["doc_bytes"] = static_cast<double>(text.size());
}

// Throws with the parser's message when the text is refused, so the write and copy benchmarks
// never time an empty document.
KaJsonDocument parseKalyx(const std::string& text) {
    KaJsonDocument document;
    KaString error;
    if (!document.loadFromJson(KaString(text), error))
        throw std::runtime_error(error);
    return document;
}

void kalyxParse(benchmark::State& state, const std::string& text) {
    // The conversion to KaString happens once, before the loop, so only parsing is timed.
    const KaString source(text);
    for (auto _ : state) {
        // A new document in each round means its construction and destruction are part of the
        // measured time, as they are for the other libraries' parse loops.
        KaJsonDocument document;
        KaString error;
        benchmark::DoNotOptimize(document.loadFromJson(source, error));
        benchmark::DoNotOptimize(document);
    }
    countBytes(state, text);
}

void kalyxWrite(benchmark::State& state, const std::string& text) {
    const KaJsonDocument document = parseKalyx(text);
    for (auto _ : state) {
        // The output string is created and released within the round, so its allocation counts
        // towards the cost of writing.
        KaString output = document.toJson(KaJsonDocument::JsonFormat::Compact);
        benchmark::DoNotOptimize(output);
    }
    countBytes(state, text);
}

// One round is a deep copy and its release.
void kalyxCopy(benchmark::State& state, const std::string& text) {
    const KaJsonDocument document = parseKalyx(text);
    for (auto _ : state) {
        // Taking the root by value makes the copy; it is destroyed at the end of the loop body,
        // which brings the release into the timing.
        KaJsonValue copy = document.root();
        benchmark::DoNotOptimize(copy);
    }
    countBytes(state, text);
}

// The registered functions only choose a document for the shared helper. The document is built
// while the argument is evaluated, before the helper's loop starts, so generating it is not timed.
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
void BM_Kalyx_CopyFreeLarge(benchmark::State& state) {
    kalyxCopy(state, largeDocument());
}
void BM_Kalyx_CopyFreeSmall(benchmark::State& state) {
    kalyxCopy(state, smallDocument());
}

// Large-document results are shown in milliseconds; the small ones keep the library's default of
// nanoseconds.
BENCHMARK(BM_Kalyx_ParseLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kalyx_ParseSmall);
BENCHMARK(BM_Kalyx_WriteCompactLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kalyx_WriteCompactSmall);
BENCHMARK(BM_Kalyx_CopyFreeLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kalyx_CopyFreeSmall);

#ifdef KALYX_BENCH_HAVE_NLOHMANN

void nlohmannParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // parse() throws on malformed text by default, so no separate error check is needed. The
        // value is freed at the end of each round.
        nlohmann::json value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    countBytes(state, text);
}

void nlohmannWrite(benchmark::State& state, const std::string& text) {
    const nlohmann::json value = nlohmann::json::parse(text);
    for (auto _ : state) {
        // dump() without an indent argument writes the compact form, matching the Compact format
        // used for KaJsonDocument.
        std::string output = value.dump();
        benchmark::DoNotOptimize(output);
    }
    countBytes(state, text);
}

void nlohmannCopy(benchmark::State& state, const std::string& text) {
    const nlohmann::json value = nlohmann::json::parse(text);
    for (auto _ : state) {
        // Copying a json value duplicates the whole tree, so this round too is a deep copy
        // followed by its release.
        nlohmann::json copy = value;
        benchmark::DoNotOptimize(copy);
    }
    countBytes(state, text);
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
void BM_Nlohmann_CopyFreeLarge(benchmark::State& state) {
    nlohmannCopy(state, largeDocument());
}
void BM_Nlohmann_CopyFreeSmall(benchmark::State& state) {
    nlohmannCopy(state, smallDocument());
}

BENCHMARK(BM_Nlohmann_ParseLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_ParseSmall);
BENCHMARK(BM_Nlohmann_WriteCompactLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_WriteCompactSmall);
BENCHMARK(BM_Nlohmann_CopyFreeLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_CopyFreeSmall);

#endif

#ifdef KALYX_BENCH_HAVE_RAPIDJSON

// The DOM with RapidJSON's default pool allocator, parsed from a constant
// text (not in place), as a general reader has to.
void rapidjsonParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The document owns its pool allocator, so declaring it here puts setting up and releasing
        // the pool into every round.
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        // RapidJSON reports a syntax error through this flag by default rather than by throwing,
        // so it has to be asked for.
        if (document.HasParseError())
            throw std::runtime_error("RapidJSON rejected the bench document");
        benchmark::DoNotOptimize(document);
    }
    countBytes(state, text);
}

void rapidjsonWrite(benchmark::State& state, const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    for (auto _ : state) {
        // Buffer and writer are new each round, so the buffer grows from empty each time instead
        // of reusing the memory of the previous round.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        // Accept() walks the tree and sends each value to the writer as an event. Writer adds no
        // whitespace, so this is compact output as well.
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    countBytes(state, text);
}

void BM_RapidJson_ParseLarge(benchmark::State& state) {
    rapidjsonParse(state, largeDocument());
}
void BM_RapidJson_ParseSmall(benchmark::State& state) {
    rapidjsonParse(state, smallDocument());
}
void BM_RapidJson_WriteCompactLarge(benchmark::State& state) {
    rapidjsonWrite(state, largeDocument());
}
void BM_RapidJson_WriteCompactSmall(benchmark::State& state) {
    rapidjsonWrite(state, smallDocument());
}

// RapidJSON takes part in parsing and writing only; no copy benchmark is registered for it.
BENCHMARK(BM_RapidJson_ParseLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_ParseSmall);
BENCHMARK(BM_RapidJson_WriteCompactLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_WriteCompactSmall);

#endif

} // namespace
