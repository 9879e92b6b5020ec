// The main of every test suite: the gtest main, run under a shared-memory name prefix of
// the process's own, each test in a HOME, XDG folders and a working folder of its own (the
// LeakSanitizer suppressions come with support/kalyx_lsan_default_suppressions.cpp). SIGINT
// or SIGTERM ends the program within seconds, its children stopped and its folders and
// objects removed (support/KaTestStopSignals.h); a test program started by a test leaves
// that to its parent, which stops it with its other children. A filter
// that selects no test fails the run, and a run whose every test skipped answers KALYX_TEST_SKIPPED_CODE,
// so that ctest shows it as skipped rather than passed. Each skip and each test's start go to
// the files the runner names (support/KaTestRunLedger.h).

#include "support/KaShmTestPrefix.h"
#include "support/KaTestPrivateFolders.h"
#include "support/KaTestRunLedger.h"
#include "support/KaTestStopSignals.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    const bool ownRun = kalyx::test::ShmTestPrefix::claim();
    // A death test's child is the program started anew, not a fork of it: the program runs a
    // thread of its own (the stop signals' watcher) and the tests theirs, and a forked child
    // that exits can wait for ever on a lock one of them held at the fork (LeakSanitizer's
    // check at exit takes the allocator's). Before the flags are read, so a command line may
    // still ask for another style.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::InitGoogleTest(&argc, argv);
    kalyx::test::TestPrivateFolders::claim(ownRun);
    if (ownRun)
        kalyx::test::TestRunLedger::watch();
    if (ownRun)
        kalyx::test::TestStopSignals::watch(
            {&kalyx::test::TestPrivateFolders::removeNow, &kalyx::test::ShmTestPrefix::removeObjects});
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
