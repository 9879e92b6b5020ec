// The main of every test suite: the gtest main, run under a shared-memory name prefix of
// the process's own.

#include "support/KaShmTestPrefix.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    kalyx::test::ShmTestPrefix::claim();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
