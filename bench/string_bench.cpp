// KaString number parsing and formatting against std::from_chars / std::to_chars,
// and replace / split on large texts against a one-pass std::string rebuild.

#include "core/types/KaString.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Number conversions and bulk text edits are timed as KaString benchmarks beside standard library
// counterparts fed with the same input. The generators use fixed seeds, so samples repeat from run
// to run: parse inputs are cached in function-local statics that both sides read, while format
// inputs are rebuilt from the same seed in each benchmark. Conversions report items, kSampleCount
// per iteration. Replace and split work on a generated field text and report input bytes at two
// sizes, to which the library fits a linear complexity.
constexpr std::size_t kSampleCount = 1024;

// Megabyte buffers would otherwise come from fresh mmap'ed or trimmed heap pages on every
// iteration, and the page faults (whose cost depends on which benchmark ran before, as
// glibc adapts its thresholds) would swamp the work being compared.
const bool kHeapKept = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Setting this threshold by hand also switches off glibc's dynamic adjustment, so earlier
    // benchmarks cannot shift it.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // The value only gives the constant an initializer, which makes the calls above run during
    // static initialization, ahead of the benchmarks.
    return true;
}();

// The narrow form keeps the low 32 bits of each random value as a signed number, so the text fits
// an int: low bits 0xFFFFFFFF become "-1". Both arms of the conditional end up as long long, so
// the same number() overload formats either kind.
std::vector<KaString> makeTexts(bool wide) {
    std::mt19937_64 random(7);
    std::vector<KaString> texts;
    texts.reserve(kSampleCount);
    for (std::size_t i = 0; i < kSampleCount; ++i) {
        const auto value = static_cast<std::int64_t>(random());
        texts.push_back(KaString::number(wide ? value : static_cast<long long>(static_cast<std::int32_t>(value))));
    }
    return texts;
}

std::vector<KaString> makeFloatTexts() {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> distribution(-1e6, 1e6);
    std::vector<KaString> texts;
    texts.reserve(kSampleCount);
    for (std::size_t i = 0; i < kSampleCount; ++i) {
        char buffer[64];
        // to_chars writes the shortest text that reads back as the same float and adds no
        // terminating null, hence the explicit length taken from result.ptr below.
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(distribution(random)));
        texts.emplace_back(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }
    return texts;
}

// Built on the first call and then kept, so the KaString and from_chars benchmarks parse identical
// texts.
const std::vector<KaString>& intTexts() {
    static const std::vector<KaString> texts = makeTexts(false);
    return texts;
}

const std::vector<KaString>& longLongTexts() {
    static const std::vector<KaString> texts = makeTexts(true);
    return texts;
}

const std::vector<KaString>& floatTexts() {
    static const std::vector<KaString> texts = makeFloatTexts();
    return texts;
}

template <typename T>
T fromChars(const std::string& text) {
    // from_chars leaves the value untouched when it fails, so starting from zero makes unparsable
    // or out-of-range text return 0.
    T value{};
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void BM_KaStringToInt(benchmark::State& state) {
    for (auto _ : state) {
        for (const KaString& text : intTexts())
            benchmark::DoNotOptimize(text.toInt());
    }
    // One iteration converts the whole sample set, so the item count is iterations times 1024 and
    // the reported rate is per conversion.
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK(BM_KaStringToInt);

void BM_FromCharsInt(benchmark::State& state) {
    for (auto _ : state) {
        for (const KaString& text : intTexts())
            benchmark::DoNotOptimize(fromChars<int>(text));
    }
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK(BM_FromCharsInt);

void BM_KaStringToLongLong(benchmark::State& state) {
    for (auto _ : state) {
        for (const KaString& text : longLongTexts())
            benchmark::DoNotOptimize(text.toLongLong());
    }
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK(BM_KaStringToLongLong);

void BM_FromCharsLongLong(benchmark::State& state) {
    for (auto _ : state) {
        for (const KaString& text : longLongTexts())
            benchmark::DoNotOptimize(fromChars<long long>(text));
    }
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK(BM_FromCharsLongLong);

void BM_KaStringToFloat(benchmark::State& state) {
    for (auto _ : state) {
        for (const KaString& text : floatTexts())
            benchmark::DoNotOptimize(text.toFloat());
    }
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK(BM_KaStringToFloat);

void BM_FromCharsFloat(benchmark::State& state) {
    for (auto _ : state) {
        for (const KaString& text : floatTexts())
            benchmark::DoNotOptimize(fromChars<float>(text));
    }
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK(BM_FromCharsFloat);

template <typename T>
std::vector<T> makeValues() {
    // The seed is the same for every instantiation and caller, so both formatting benchmarks of a
    // type see equal values. For int the cast keeps the low 32 bits, which gives negative numbers
    // too.
    std::mt19937_64 random(3);
    std::vector<T> values(kSampleCount);
    for (T& value : values)
        value = static_cast<T>(random());
    return values;
}

// Both sides produce a string value: the baseline formats with std::to_chars and builds a std::string from it.
template <typename T>
void BM_KaStringNumber(benchmark::State& state) {
    const std::vector<T> values = makeValues<T>();
    for (auto _ : state) {
        for (const T value : values)
            benchmark::DoNotOptimize(KaString::number(value));
    }
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK_TEMPLATE(BM_KaStringNumber, int);
BENCHMARK_TEMPLATE(BM_KaStringNumber, long long);

template <typename T>
void BM_ToCharsNumber(benchmark::State& state) {
    const std::vector<T> values = makeValues<T>();
    for (auto _ : state) {
        for (const T value : values) {
            // The longest input, -9223372036854775808, takes 20 characters, so 24 bytes hold any
            // long long.
            char buffer[24];
            const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
            benchmark::DoNotOptimize(std::string(buffer, result.ptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * kSampleCount);
}
BENCHMARK_TEMPLATE(BM_ToCharsNumber, int);
BENCHMARK_TEMPLATE(BM_ToCharsNumber, long long);

// A text of short fields separated by ", ": one separator every 8 bytes.
KaString makeFieldText(std::size_t size) {
    KaString text;
    // The loop adds 8 bytes at a time and overshoots by at most 7, so this reserve covers the text
    // before it is cut back. Size 20 grows to 24 and is then trimmed to "abcdef, abcdef, abcd".
    text.reserve(size + 8);
    while (text.size() < size)
        text += "abcdef, ";
    text.resize(size);
    return text;
}

// The baseline: one find/append pass over the text into a new std::string.
std::string rebuildReplacing(const std::string& text, const std::string& search, const std::string& replacement) {
    // The search text must not be empty: find would then match at start again and again without
    // advancing. With "ab, cd" and ";", the match at 2 appends "ab" and ";", start moves to 4, and
    // the tail "cd" follows the loop.
    std::string result;
    // Enough when the replacement is no longer than the search text; a growing result may have to
    // reallocate.
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t pos = text.find(search); pos != std::string::npos; pos = text.find(search, start)) {
        result.append(text, start, pos - start);
        result.append(replacement);
        start = pos + search.size();
    }
    // After a separator at the very end, start equals the text size and this appends nothing.
    result.append(text, start, std::string::npos);
    return result;
}

std::vector<std::string> rebuildSplitting(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Separators next to each other yield an empty piece: "a, , b" splits into "a", "" and "b". As
    // in the replace pass, the separator must not be empty.
    for (std::size_t pos = text.find(separator); pos != std::string::npos; pos = text.find(separator, start)) {
        pieces.emplace_back(text, start, pos - start);
        start = pos + separator.size();
    }
    // No empty piece is added after a trailing separator, so "a, " gives just "a", and an empty
    // text gives no pieces.
    if (start < text.size())
        pieces.emplace_back(text, start, std::string::npos);
    return pieces;
}

// Replacing ", " by ";" (shrinks) and by " | " (grows); the copy of the input is timed on both sides.
void BM_KaStringReplace(benchmark::State& state) {
    const KaString original = makeFieldText(static_cast<std::size_t>(state.range(0)));
    const KaString replacement(state.range(1) ? " | " : ";");
    const KaString search(", ");
    for (auto _ : state) {
        // Each pass needs a fresh copy because replace edits the text in place; a second pass over
        // the same object would find no separators left.
        KaString text = original;
        text.replace(search, replacement);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
// The product gives four runs, 256 KiB and 1 MiB each with the shrinking and the growing
// replacement, and the linear fit takes in all four.
BENCHMARK(BM_KaStringReplace)->ArgsProduct({{1 << 18, 1 << 20}, {0, 1}})->Complexity(benchmark::oN);

void BM_StdStringRebuildReplace(benchmark::State& state) {
    const std::string original = makeFieldText(static_cast<std::size_t>(state.range(0)));
    const std::string replacement(state.range(1) ? " | " : ";");
    for (auto _ : state) {
        // The rebuild could read the original directly; this copy matches the one the KaString
        // side has to make.
        std::string text = original;
        text = rebuildReplacing(text, ", ", replacement);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StdStringRebuildReplace)->ArgsProduct({{1 << 18, 1 << 20}, {0, 1}})->Complexity(benchmark::oN);

void BM_KaStringSplit(benchmark::State& state) {
    const KaString text = makeFieldText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(text.split(", "));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KaStringSplit)->Arg(1 << 18)->Arg(1 << 20)->Complexity(benchmark::oN);

// The text has one comma per ", " pair, so there are as many separators as in the string version,
// but the spaces are not part of them.
void BM_KaStringSplitChar(benchmark::State& state) {
    const KaString text = makeFieldText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(text.split(','));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KaStringSplitChar)->Arg(1 << 18)->Arg(1 << 20)->Complexity(benchmark::oN);

void BM_StdStringRebuildSplit(benchmark::State& state) {
    const std::string text = makeFieldText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(rebuildSplitting(text, ", "));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StdStringRebuildSplit)->Arg(1 << 18)->Arg(1 << 20)->Complexity(benchmark::oN);

} // namespace
