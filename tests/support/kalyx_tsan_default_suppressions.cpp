// The tests' ThreadSanitizer suppressions (tests/tsan.supp), built into every program the
// tests run, as the LeakSanitizer ones are. A file named in TSAN_OPTIONS must be readable by
// every process that inherits the variable, and a test's child of another account cannot
// read one inside a clone kept to its owner: the sanitizer then ends that child at its
// start.

// The sanitizer asks for them before it is ready: nothing of the call may be instrumented.
extern "C" __attribute__((no_sanitize_thread)) const char* __tsan_default_suppressions() {
    return
#include "kalyx_tsan_suppressions.inc"
        ;
}
