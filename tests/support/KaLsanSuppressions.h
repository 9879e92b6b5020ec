#pragma once

// The LeakSanitizer suppressions of the test runs (support/lsan.supp), built into the test
// programs and the programs they start (support/kalyx_lsan_default_suppressions.cpp). They
// belong to the tests: a sanitized program of anyone else that links the framework keeps its
// own.

namespace kalyx::test {

class LsanSuppressions {
public:
    // The text of support/lsan.supp, written into the build by tests/CMakeLists.txt.
    static const char* text() {
        return
#include "kalyx_lsan_suppressions.inc"
            ;
    }
};

} // namespace kalyx::test
