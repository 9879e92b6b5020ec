// The rich text HTML subset parser on generated markup of 1 MB and 4 MB against a memchr
// scan for "<" over the same bytes, and on hostile shapes: 1 MB of "<" and 100,000 small
// tables.
#include "gui/text/KaRichTextParser.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <string>

namespace {

// Keeps freed megabyte buffers in the heap: otherwise glibc unmaps them after every
// iteration and the page faults of the next one would swamp the work being compared.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

std::string generatedMarkup(std::size_t bytes) {
    static const char* const kPieces[] = {
        "<h2>Release notes</h2>\n",
        "<p>The <b>quick</b> brown <i>fox</i> jumps over the <a href=\"https://example.org/x\">lazy dog</a>.</p>\n",
        "<ul><li>first &amp; foremost</li><li><span style=\"color:#336699;font-weight:bold\">second</span></li>"
        "</ul>\n",
        "<ol start=\"4\"><li>four</li><li>five &lt; six</li></ol>\n",
        "<p align=center><font face=\"Arial\" size=\"3\" color=\"navy\">centred text</font><br>next line</p>\n",
        "<table border=1 cellpadding=3><tr><th>key</th><th>value</th></tr><tr><td>a</td><td>1</td></tr>"
        "</table>\n",
        "<pre>code   block</pre><blockquote>quoted <mark>marked</mark> words</blockquote><hr>\n",
    };
    std::string out;
    out.reserve(bytes + 256);
    for (std::size_t i = 0; out.size() < bytes; ++i)
        out += kPieces[i % (sizeof(kPieces) / sizeof(kPieces[0]))];
    out.resize(bytes);
    return out;
}

void parse(benchmark::State& state, const KaString& input) {
    for (auto _ : state) {
        const auto result = KaRichTextParser::parseHtmlFull(input);
        benchmark::DoNotOptimize(result.runs.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ParseMarkup(benchmark::State& state) {
    parse(state, generatedMarkup(static_cast<std::size_t>(state.range(0))));
}

void BM_MemchrScanForTags(benchmark::State& state) {
    const std::string input = generatedMarkup(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t count = 0;
        const char* cursor = input.data();
        const char* end = input.data() + input.size();
        while (const void* hit = std::memchr(cursor, '<', static_cast<std::size_t>(end - cursor))) {
            cursor = static_cast<const char*>(hit) + 1;
            ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_ParseLessThanFlood(benchmark::State& state) {
    parse(state, KaString(std::string(1 << 20, '<')));
}

void BM_ParseSmallTables(benchmark::State& state) {
    std::string input;
    for (int i = 0; i < 100000; ++i)
        input += "<table><tr><td>a</td></tr></table>";
    parse(state, input);
}

BENCHMARK(BM_ParseMarkup)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrScanForTags)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLessThanFlood)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSmallTables)->Unit(benchmark::kMillisecond);

} // namespace
