// Linked into every benchmark program: it runs under a shared-memory name prefix of its own
// ("kb<pid>_", KA_IPC_SHM_PREFIX) and removes everything under it when it ends, as the test
// programs do, whatever the benchmarks made in /dev/shm and whatever names they gave it (a
// queue named after a pid, the machine-wide applications table). The peers a benchmark
// re-executes inherit the prefix, so that they meet it, and leave the removal to it. Claimed
// before main, so that nothing of the IPC layer has read the prefix yet.

#include "support/KaShmTestPrefix.h"

namespace {

[[maybe_unused]] const bool claimed = kalyx::test::ShmTestPrefix::claim("kb");

} // namespace
