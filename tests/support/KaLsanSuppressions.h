#pragma once

// The LeakSanitizer suppressions of the test runs (support/lsan.supp): the test program's
// own, built in through the runtime's hook, and the programs it starts (the console, the
// stand-in agent, examples), given the file through LSAN_OPTIONS. They belong to the tests:
// a sanitized program of anyone else that links the framework keeps its own.

#include <cstdlib>
#include <string>

namespace kalyx::test {

class LsanSuppressions {
public:
    // The text of support/lsan.supp, written into the build by tests/CMakeLists.txt.
    static const char* text() {
        return
#include "kalyx_lsan_suppressions.inc"
            ;
    }

    // Names the file in LSAN_OPTIONS for the processes this one starts, unless the caller
    // named a suppressions file there already.
    static void passToChildren(const char* file) {
        const char* given = std::getenv("LSAN_OPTIONS");
        std::string options = given != nullptr ? given : "";
        if (options.find("suppressions=") != std::string::npos)
            return;
        options += std::string(options.empty() ? "" : ":") + "suppressions=" + file;
        setenv("LSAN_OPTIONS", options.c_str(), 1);
    }
};

} // namespace kalyx::test
