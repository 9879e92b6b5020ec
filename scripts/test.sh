#!/usr/bin/env bash
# Installs what is missing, checks formatting, compiles every source of the README's
# optimised build on its own (syntax only, scripts/compile-alone.sh), builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test (the fuzz
# corpora replayed among them); then runs the runtime, object-model and IPC suites
# once more under ThreadSanitizer; then builds the framework and the fuzz targets
# with clang and fuzzes the targets for a total time shared among them. At the end
# it fails when the run left an object of the IPC layer in /dev/shm: every test
# process makes its objects under a name prefix of its own and removes them. The run
# has a /dev/shm of its own when the machine allows it (root: a mount namespace with a
# tmpfs there), so that what other programs of the IPC layer make meanwhile is never
# judged; elsewhere only the objects under its test processes' prefixes are
# (scripts/shm-check.sh). The last stage's line says which.
#
# A failed stage fails the command but stops only the stages that need it (the ASan tests
# need the ASan build, and so on): the others still run, so that one red test hides nothing
# else. The whole output is kept in build-logs/test-<date>-<time>.log (build-logs/test-last.log
# names the latest). The stage table, with each stage's times and result, is printed at the
# end, followed, for a failed ctest run, by the entries that failed with the lines of their
# output that say why (scripts/ctest-failures.sh).
#
# The command runs with a HOME, runtime folder (when the caller has one) and XDG folders of
# its own, removed at the end, so that nothing it runs reaches the user's own files; the
# compiler cache stays the caller's. Ctrl-C, SIGTERM or a hang-up (the terminal closed, the ssh
# connection lost) stops it within seconds: the running stage and the work beside it end with
# every process they started, and the table and log say so. The ctest stages say how many
# tests skipped and why, and fail when a test program left a process running.
#
# Sized for a small machine: each tree builds only what its stage runs, the test
# sources and the libraries compile as unity builds, lld links, ccache serves repeated
# builds from a clone at any path, ctest runs as many tests at once as there are cores,
# and the time of each stage is printed at the end.
#
#   KALYX_JOBS          build jobs and tests at once (default: every core)
#   KALYX_TEST_SHARDS   processes per test program in the ASan+UBSan tests (default 4)
#   KALYX_FUZZ_BUDGET   seconds of fuzzing in all (default 120), see scripts/fuzz.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

# The whole run in a /dev/shm of its own where it can be had; the same process goes on there.
if [[ ${KALYX_TEST_COMMAND_PID:-} != "$$" ]]; then
    export KALYX_TEST_COMMAND_PID=$$
    exec bash scripts/shm-check.sh private bash scripts/test.sh "$@"
fi

jobs=${KALYX_JOBS:-$(nproc)}
export KALYX_JOBS=$jobs

# The run's whole output is kept in build-logs/ besides being shown, so that a failed run
# leaves its reason behind; build-logs/test-last.log names the latest.
mkdir -p build-logs
log=build-logs/test-$(date +%Y%m%d-%H%M%S).log
ln -sfn "$(basename "$log")" build-logs/test-last.log
# tee ignores Ctrl-C, SIGTERM and a hang-up, so that the lines saying how the run ended still
# reach the log; it ends when the command closes its output. Once the terminal is gone its
# writes there fail, and it goes on writing the log.
exec > >(trap '' INT TERM HUP PIPE && exec tee "$log") 2>&1
tee_pid=$!

# Stages, steps, the work started beside a stage and the table of times and results.
source scripts/test-stages.sh
beside_log=build-logs/beside-$(basename "$log")

run_folder=$(mktemp -d "${TMPDIR:-/tmp}/kalyx-test-run.XXXXXX") || exit 1
stages_begin "$run_folder"
report() {
    local status=$? tree
    stages_finish "$status"
    status=$stages_status
    rm -rf "$run_folder"
    if [[ -n $stages_signal ]]; then
        echo "---- the test command was stopped by $(stages_signal_said "$stages_signal") ----"
        echo "the whole run's output: $log"
    elif ((status)); then
        echo "---- the test command FAILED (status $status) ----"
        for tree in "${stages_failed_trees[@]}"; do
            bash scripts/ctest-failures.sh "$tree" || true
        done
        echo "the whole run's output: $log"
    fi
    # The log is complete once tee has read everything.
    exec >&- 2>&-
    wait "$tee_pid" || true
    # Stopped by a signal, the command ends by it too, so that a script that runs it stops.
    if [[ -n $stages_signal ]]; then
        trap - EXIT "$stages_signal"
        kill -s "$stages_signal" $$
    fi
    exit "$status"
}
trap report EXIT
# Ctrl-C, SIGTERM or a hang-up stops the running stage with every process it started, within
# seconds.
stages_trap_signals

stage "dependencies"
step bash scripts/install-deps.sh

# Nothing a test, a build or a tool of this run does reaches the user's own files: HOME, the
# XDG folders and, when the caller has one, the runtime folder are this run's own from here
# on. The compiler cache is named first, while HOME is still the caller's.
source scripts/ccache-env.sh
mkdir -m 700 "$run_folder/home" "$run_folder/runtime"
export HOME=$run_folder/home
if [[ -n ${XDG_RUNTIME_DIR:-} ]]; then
    export XDG_RUNTIME_DIR=$run_folder/runtime
fi
for variable in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME; do
    if [[ -n ${!variable:-} ]]; then
        export "$variable=$HOME/$variable"
    fi
done
# The run's temporary files go into its folder too, and with it: a test program that a stop
# caught as it started, before it could remove its folder, leaves nothing in /tmp. The
# folders let other accounts pass (not list), as /tmp does, for the tests that give a scratch
# folder to a throwaway account.
mkdir -m 711 "$run_folder/tmp"
chmod 711 "$run_folder"
export TMPDIR=$run_folder/tmp

# The listing of /dev/shm before any test ran, for the check at the end, and the folder in
# which every test process notes its shared-memory prefix (used where the machine's /dev/shm
# is shared with other programs).
shm_before="$run_folder/shm-before"
export KALYX_TEST_SHM_LEDGER="$run_folder/shm-prefixes"
mkdir "$KALYX_TEST_SHM_LEDGER"
bash scripts/shm-check.sh snapshot "$shm_before"

stage "format check" "dependencies"
step bash scripts/format --check

# Line tables are enough for the sanitizers' reports and cost far less to build. lld links the
# sanitized programs, a few hundred megabytes each, in a third of the default linker's time.
lld=-fuse-ld=lld
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKALYX_BUILD_BENCH=OFF -DKALYX_UNITY_TESTS=ON
    -DKALYX_UNITY_LIBRARIES=ON "${launcher[@]}")

stage "configure" "dependencies"
# A few processes per test program rather than one per test: under the sanitizers a
# program's start and leak check cost more than most of its tests.
# Linked as fixed-address programs (-no-pie): the tests start many sanitized processes (the
# programs' own children, the console, the stand-in agent), and each start of a position-
# independent one first applies hundreds of thousands of relocations (test_ipc: 718,354).
step cmake -S . -B build-test "${common[@]}" "-DCMAKE_EXE_LINKER_FLAGS=$lld -no-pie" -DKALYX_SANITIZE=ON \
    -DKALYX_TEST_SHARDS="${KALYX_TEST_SHARDS:-4}"
# The trees here compile most sources in unity batches, which hide a source that does not
# compile on its own; the README's build compiles each alone. So every source of that build
# the test tree does not compile alone is compiled on its own, syntax only, beside the ASan
# build and tests and then in the stage "sources alone".
step bash scripts/compile-alone.sh --write build-test
# The framework built with clang too, every layer instrumented for libFuzzer (scripts/fuzz.sh),
# beside the TSan tests and then in the stage "fuzz build (clang)".
step bash scripts/fuzz.sh --configure-only >/dev/null

# Each source checked leaves a stamp, so the stage "sources alone" can say how many were
# checked beside the build and the tests.
alone_stamps() { find build-alone/alone/stamps -name '*.stamp' 2>/dev/null | wc -l; }
alone_stamps_before=$(alone_stamps)

stage "ASan+UBSan build" "configure"
# The build leaves cores idle too (links, the last compiles of a target).
beside bash scripts/compile-alone.sh --run
step cmake --build build-test -j "$jobs"

stage "ASan+UBSan tests" "ASan+UBSan build"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
beside bash scripts/compile-alone.sh --run
ctest_tree=build-test
tests_ledger_begin
step ctest --test-dir build-test --output-on-failure --no-tests=error -j "$jobs" --timeout 300
tests_ledger_end
stop_beside

stage "sources alone" "configure"
running && stage_note="$(($(alone_stamps) - alone_stamps_before)) of $(grep -c '^build ' build-alone/alone/alone.ninja) \
checked beside the build and the tests"
step bash scripts/compile-alone.sh --run

# Thread races in the loop, the object model and the IPC layer show only under
# ThreadSanitizer, which cannot be combined with AddressSanitizer. ASLR is switched
# off for the run because ThreadSanitizer rejects some randomised memory layouts.
stage "TSan build" "dependencies"
tsan_suites=(test_core_runtime test_core_object test_ipc)
step cmake -S . -B build-tsan "${common[@]}" -DKALYX_FUZZ_REPLAY=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread "-DCMAKE_EXE_LINKER_FLAGS=$lld -fsanitize=thread"
step cmake --build build-tsan -j "$jobs" --target "${tsan_suites[@]}"
stage "TSan tests" "TSan build"
# The suppressions (tests/tsan.supp) are built into the programs: a file named here would
# have to be readable by every child, those of the tests' throwaway accounts too.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
[[ -f build-fuzz/build.ninja ]] && beside ninja -C build-fuzz -j "$jobs" fuzz_targets
# The install check and the run command's check need every layer and the console built, which
# this tree builds only for the ASan stage.
ctest_tree=build-tsan
tests_ledger_begin
step setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" \
    --timeout 300 -E 'NOT_BUILT|^install[.]|^scripts[.]'
tests_ledger_end
stop_beside

stage "fuzz build (clang)" "dependencies"
step bash scripts/fuzz.sh --build-only
# The fuzz targets run for KALYX_FUZZ_BUDGET seconds in all without a finding.
stage "fuzzing" "fuzz build (clang)"
step bash scripts/fuzz.sh --budget "${KALYX_FUZZ_BUDGET:-120}"

stage "/dev/shm check"
stage_note=$(bash scripts/shm-check.sh judged)
step bash scripts/shm-check.sh compare "$shm_before"
