#pragma once

// What every fuzz target shares: a check that reports and aborts (a finding for
// libFuzzer, a failed test in the replay), and a silent logger, because the readers
// under test log every input they refuse.

#include <cstdio>
#include <cstdlib>

#define KALYX_FUZZ_CHECK(condition)                                                                                    \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace kalyx::fuzz {

// Read once by the logger at its first use, which comes after static initialisation.
inline const bool kLoggerSilenced = [] {
    setenv("KA_LOGGING_RULES", "*.all=off", 1);
    return true;
}();

} // namespace kalyx::fuzz
