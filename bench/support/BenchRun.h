#pragma once

// The body of a benchmark program's own main(), for programs that must do something
// before or after the benchmarks (peer roles, shared-memory clean-up).

#include <benchmark/benchmark.h>

namespace ka::bench {

// Runs the registered benchmarks; 1 when an argument is not understood, else 0.
inline int runRegisteredBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ka::bench
