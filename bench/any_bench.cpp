// KaAny against std::any: copying a held value, and converting one held value
// into another type. The std::any baseline converts with the same KaString
// routines, so the difference is the variant and registry overhead alone.

#include "core/types/CursorType.h"
#include "core/types/KaAny.h"

#include <benchmark/benchmark.h>

#include <any>
#include <string>

namespace {

// Runs each operation on KaAny and on std::any with the same held value, so that the timings can
// be read in pairs. The copy benchmarks hand a value to one of two templates, which wrap it once
// and then copy the wrapper in the timed loop, destruction included. The conversion benchmarks
// have their own loops: KaAny is given the name of a target type, while the std::any side casts to
// the known type and calls the routine itself.
template <typename T>
void copyKaAny(benchmark::State& state, const T& value) {
    const KaAny source(value);
    for (auto _ : state) {
        KaAny copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

template <typename T>
void copyStdAny(benchmark::State& state, const T& value) {
    const std::any source(value);
    for (auto _ : state) {
        std::any copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_KaAnyCopyInt(benchmark::State& state) {
    copyKaAny(state, 42);
}
void BM_StdAnyCopyInt(benchmark::State& state) {
    copyStdAny(state, 42);
}
BENCHMARK(BM_KaAnyCopyInt);
BENCHMARK(BM_StdAnyCopyInt);

void BM_KaAnyCopyDouble(benchmark::State& state) {
    copyKaAny(state, 2.5);
}
void BM_StdAnyCopyDouble(benchmark::State& state) {
    copyStdAny(state, 2.5);
}
BENCHMARK(BM_KaAnyCopyDouble);
BENCHMARK(BM_StdAnyCopyDouble);

// A short text fits the string's own buffer: no allocation in either copy.
void BM_KaAnyCopyKaStringShort(benchmark::State& state) {
    copyKaAny(state, KaString("short"));
}
void BM_StdAnyCopyKaStringShort(benchmark::State& state) {
    // The explicit KaString matters: a bare literal would be deduced as a char array, and std::any
    // would hold a const char* instead.
    copyStdAny(state, KaString("short"));
}
BENCHMARK(BM_KaAnyCopyKaStringShort);
BENCHMARK(BM_StdAnyCopyKaStringShort);

void BM_KaAnyCopyStdString(benchmark::State& state) {
    copyKaAny(state, std::string(64, 'x'));
}
void BM_StdAnyCopyStdString(benchmark::State& state) {
    // 64 characters exceed the internal buffer of the common std::string implementations, so every
    // copy of the any allocates for the text.
    copyStdAny(state, std::string(64, 'x'));
}
BENCHMARK(BM_KaAnyCopyStdString);
BENCHMARK(BM_StdAnyCopyStdString);

void BM_KaAnyCopyEnum(benchmark::State& state) {
    copyKaAny(state, CursorType::Hand);
}
void BM_StdAnyCopyEnum(benchmark::State& state) {
    copyStdAny(state, CursorType::Hand);
}
BENCHMARK(BM_KaAnyCopyEnum);
BENCHMARK(BM_StdAnyCopyEnum);

void BM_KaAnyConvertTextToInt(benchmark::State& state) {
    const KaAny source(KaString("12345"));
    // Fetched once outside the loop, so that getting the name is not part of the conversion time.
    const std::string target = KaAny::typeNameOf<int>();
    for (auto _ : state) {
        KaAny result = source.convert(target);
        benchmark::DoNotOptimize(result);
    }
}
void BM_StdAnyConvertTextToInt(benchmark::State& state) {
    const std::any source(KaString("12345"));
    for (auto _ : state) {
        // Casting to a const reference reads the held text in place; casting to KaString would add
        // a string copy to every iteration.
        std::any result(std::any_cast<const KaString&>(source).toInt());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_KaAnyConvertTextToInt);
BENCHMARK(BM_StdAnyConvertTextToInt);

void BM_KaAnyConvertIntToText(benchmark::State& state) {
    const KaAny source(123456);
    const std::string target = KaAny::typeNameOf<KaString>();
    for (auto _ : state) {
        KaAny result = source.convert(target);
        benchmark::DoNotOptimize(result);
    }
}
void BM_StdAnyConvertIntToText(benchmark::State& state) {
    const std::any source(123456);
    for (auto _ : state) {
        // any_cast needs the exact held type and throws std::bad_any_cast otherwise; the literal
        // 123456 is an int, so it matches.
        std::any result(KaString::number(std::any_cast<int>(source)));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_KaAnyConvertIntToText);
BENCHMARK(BM_StdAnyConvertIntToText);

void BM_KaAnyConvertEnumToText(benchmark::State& state) {
    const KaAny source(CursorType::SizeNWSE);
    const std::string target = KaAny::typeNameOf<KaString>();
    for (auto _ : state) {
        KaAny result = source.convert(target);
        benchmark::DoNotOptimize(result);
    }
}
void BM_StdAnyConvertEnumToText(benchmark::State& state) {
    const std::any source(CursorType::SizeNWSE);
    for (auto _ : state) {
        std::any result(cursorTypeName(std::any_cast<CursorType>(source)));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_KaAnyConvertEnumToText);
BENCHMARK(BM_StdAnyConvertEnumToText);

void BM_KaAnyToInt(benchmark::State& state) {
    // No target name and no second KaAny here: the number is read straight out as an int.
    const KaAny source(2.75);
    for (auto _ : state)
        benchmark::DoNotOptimize(source.toInt());
}
void BM_StdAnyToInt(benchmark::State& state) {
    const std::any source(2.75);
    // The held type is double, so the change to int is a separate step; it cuts 2.75 to 2.
    for (auto _ : state)
        benchmark::DoNotOptimize(static_cast<int>(std::any_cast<double>(source)));
}
BENCHMARK(BM_KaAnyToInt);
BENCHMARK(BM_StdAnyToInt);

} // namespace
