#pragma once

// What a test program tells the run around it, in files the runner names, so that a green run
// still says what did not run and which test started a process that outlived its program:
//
//   KALYX_TEST_LEDGER  a folder: each skipped test adds a line "<reason>\t<Suite.Test>" to
//                      skipped-<pid> there. The reason is the skip message up to its first
//                      ": " (GTEST_SKIP() << "needs root: switching accounts"), so that the
//                      run can count its skips by a few stable reasons.
//   KALYX_TEST_STARTS  a file: each test adds "<clock ticks since boot>\t<Suite.Test>" as it
//                      starts, so that a runner that finds a process left behind can name the
//                      test during which it started (tests/support/run_test_shard.sh).
//
// Either variable unset or empty: nothing is written. Only the process that owns the run's
// folders writes (a test program started by a test leaves it to its parent).

#include <gtest/gtest.h>

#include <string>

namespace kalyx::test {

class TestRunLedger : public ::testing::EmptyTestEventListener {
public:
    // Call once from main, before any test runs.
    static void watch();

    // The skip message's reason: its first line up to the first ": ".
    static std::string reasonOf(const std::string& message);

    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    std::string skippedFile_;
    std::string startsFile_;
};

} // namespace kalyx::test
