// The main of every test suite: the gtest main, run under a shared-memory name prefix of
// the process's own, with the tests' LeakSanitizer suppressions. A filter that selects no
// test fails the run, and a run whose every test skipped answers KALYX_TEST_SKIPPED_CODE,
// so that ctest shows it as skipped rather than passed.

#include "support/KaLsanSuppressions.h"
#include "support/KaShmTestPrefix.h"

#include <gtest/gtest.h>

#include <cstdio>

extern "C" const char* __lsan_default_suppressions() {
    return kalyx::test::LsanSuppressions::text();
}

int main(int argc, char** argv) {
    kalyx::test::ShmTestPrefix::claim();
    kalyx::test::LsanSuppressions::passToChildren(KALYX_LSAN_SUPPRESSIONS_FILE);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests))
        return result;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (unit.test_to_run_count() == 0) {
        std::fprintf(stderr, "No test matches the filter '%s'.\n", GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    if (result == 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return KALYX_TEST_SKIPPED_CODE;
    return result;
}
