// The tests' LeakSanitizer suppressions, built into every sanitized program the tests run:
// the test programs, and the console, the stand-in agent and the other programs they start.
// A suppressions file named in LSAN_OPTIONS would have to stay reachable by its path, which
// a test that covers /tmp in a mount namespace hides from its child, and which a clone whose
// path holds a space or a colon cannot even name there.

#include "support/KaLsanSuppressions.h"

extern "C" const char* __lsan_default_suppressions() {
    return kalyx::test::LsanSuppressions::text();
}
