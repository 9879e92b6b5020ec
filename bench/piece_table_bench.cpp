// KaPieceTable against std::string: one-byte edits at random places in 1 MB and 100 MB
// texts of 10-byte lines, appending 60-byte lines, and opening a text (setText) against
// building a memchr line index of the same bytes.
#include "gui/text/KaPieceTable.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Keeps freed megabyte buffers in the heap: otherwise glibc unmaps them after every
// iteration and the page faults of the next one would swamp the work being compared.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

// Lines of nine bytes and a line feed: 1 MB holds 100,000 lines (some multi-byte text too).
std::string makeText(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    static const char* const kLines[] = {"line abcd", "x = 12345", "caf\xc3\xa9 ok!", "\t{ y; } "};
    for (std::size_t i = 0; text.size() + 10 <= bytes; ++i) {
        text += kLines[i % 4];
        text += '\n';
    }
    return text;
}

const std::vector<std::uint64_t>& randomPositions() {
    static const std::vector<std::uint64_t> positions = [] {
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> out(1 << 16);
        for (auto& position : out)
            position = random();
        return out;
    }();
    return positions;
}

// One iteration: insert one byte at a random place, then remove one byte at another.
void BM_PieceTableRandomEdits(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    KaPieceTable table;
    table.setText(makeText(bytes));
    const auto& positions = randomPositions();
    std::size_t i = 0;
    const KaString byte("z");
    for (auto _ : state) {
        const std::uint64_t size = table.length();
        table.insert(positions[i++ & 0xffff] % (size + 1), byte);
        table.remove(positions[i++ & 0xffff] % (size + 1), 1);
    }
    benchmark::DoNotOptimize(table.lineCount());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}

void BM_StdStringRandomEdits(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    std::string text = makeText(bytes);
    const auto& positions = randomPositions();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint64_t size = text.size();
        text.insert(positions[i++ & 0xffff] % (size + 1), 1, 'z');
        text.erase(positions[i++ & 0xffff] % (size + 1), 1);
    }
    benchmark::DoNotOptimize(text.data());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}

void BM_PieceTableAppendLines(benchmark::State& state) {
    const KaString line(std::string(59, 'a') + "\n");
    KaPieceTable table;
    for (auto _ : state)
        table.insert(table.length(), line);
    benchmark::DoNotOptimize(table.lineCount());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 60);
}

void BM_StdStringAppendLines(benchmark::State& state) {
    const std::string line(std::string(59, 'a') + "\n");
    std::string text;
    for (auto _ : state)
        text.append(line);
    benchmark::DoNotOptimize(text.data());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 60);
}

void BM_PieceTableOpen(benchmark::State& state) {
    const KaString text(makeText(1 << 20));
    for (auto _ : state) {
        KaPieceTable table;
        table.setText(text);
        benchmark::DoNotOptimize(table.lineCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

void BM_MemchrLineIndex(benchmark::State& state) {
    const std::string text(makeText(1 << 20));
    for (auto _ : state) {
        std::vector<std::uint64_t> starts{0};
        const char* cursor = text.data();
        const char* end = text.data() + text.size();
        while (const void* hit = std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor))) {
            cursor = static_cast<const char*>(hit) + 1;
            starts.push_back(static_cast<std::uint64_t>(cursor - text.data()));
        }
        benchmark::DoNotOptimize(starts.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

// A fixed iteration count keeps the piece count (and memory) the same from run to run.
BENCHMARK(BM_PieceTableRandomEdits)->Arg(1 << 20)->Arg(100 << 20)->Iterations(200000);
BENCHMARK(BM_StdStringRandomEdits)->Arg(1 << 20)->Iterations(200000);
BENCHMARK(BM_StdStringRandomEdits)->Arg(100 << 20)->Iterations(400);
BENCHMARK(BM_PieceTableAppendLines)->Iterations(1000000);
BENCHMARK(BM_StdStringAppendLines)->Iterations(1000000);
BENCHMARK(BM_PieceTableOpen);
BENCHMARK(BM_MemchrLineIndex);

} // namespace
