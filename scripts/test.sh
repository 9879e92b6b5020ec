#!/usr/bin/env bash
# Installs what is missing, checks formatting, compiles every source of the README's
# optimised build on its own (syntax only, scripts/compile-alone.sh), builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test (the fuzz
# corpora replayed among them); then runs the runtime, object-model and IPC suites
# once more under ThreadSanitizer; then builds the framework and the fuzz targets
# with clang and fuzzes the targets for a total time shared among them. At the end
# it fails when the run added an object of the IPC layer to /dev/shm: every test
# process makes its objects under a name prefix of its own and removes them.
#
# The whole output is kept in build-logs/test-<date>-<time>.log (build-logs/test-last.log
# names the latest). The stage times are printed at the end, a failed run's too, which
# then names the stage that failed and, for a failed ctest run, the entries that failed
# with the lines of their output that say why (scripts/ctest-failures.sh).
#
# Sized for a small machine: each tree builds only what its stage runs, the test
# sources and the libraries compile as unity builds, lld links, ccache serves repeated
# builds from a clone at any path, ctest runs as many tests at once as there are cores,
# and the time of each stage is printed at the end.
#
#   KALYX_JOBS          build jobs and tests at once (default: every core)
#   KALYX_TEST_SHARDS   processes per test program in the ASan+UBSan tests (default 4)
#   KALYX_FUZZ_BUDGET   seconds of fuzzing in all (default 120), see scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${KALYX_JOBS:-$(nproc)}
export KALYX_JOBS=$jobs

# The run's whole output is kept in build-logs/ besides being shown, so that a failed run
# leaves its reason behind; build-logs/test-last.log names the latest.
mkdir -p build-logs
log=build-logs/test-$(date +%Y%m%d-%H%M%S).log
ln -sfn "$(basename "$log")" build-logs/test-last.log
exec > >(tee "$log") 2>&1
tee_pid=$!

stages=()
# CPU seconds of the finished children so far (user plus system), into cpu_now. `times`
# must run in this shell, not in a command substitution's subshell (which has no
# children of its own), so it writes to a file that a subshell then reads.
cpu_now=0
cpu_seconds() {
    times >"${TMPDIR:-/tmp}/kalyx-test-times.$$"
    cpu_now=$(tail -n 1 "${TMPDIR:-/tmp}/kalyx-test-times.$$" | awk '{ total = 0
        for (i = 1; i <= 2; ++i) { split($i, part, "m"); sub("s", "", part[2]); total += part[1] * 60 + part[2] }
        printf "%d", total }')
}
stage_name=""
stage_started=$(date +%s)
stage_cpu=0
all_started=$stage_started
# Ends the running stage, with stage_note and a note given ("FAILED ..." when it failed)
# after its times. The CPU time beside the wall time shows what the stage costs on a
# machine shared with others.
stage_note=""
stage_end() {
    local now cpu note
    [[ -n $stage_name ]] || return 0
    now=$(date +%s)
    cpu_seconds
    cpu=$cpu_now
    note="$stage_note${stage_note:+${1:+, }}${1:-}"
    stages+=("$(printf '%-22s %6d s wall %7d s CPU%s' "$stage_name" $((now - stage_started)) \
        $((cpu - stage_cpu)) "${note:+  $note}")")
    echo "==== ${stages[-1]}"
    stage_name=""
    stage_note=""
    stage_started=$now
    stage_cpu=$cpu
}
# Starts the stage named $1, ending the one before.
stage() {
    stage_end
    stage_name=$1
}
# The tree whose ctest run the running stage is, for the report of a failure.
ctest_tree=""
# A ctest run leaves cores idle (its tests wait on X servers, child processes and timers
# more than they compute), so a later stage's build starts beside it: at the lowest
# priority, so the tests keep the CPU they want, with its output in build-logs/. It is
# stopped when the tests end, and its stage, run in the foreground then, does what is left.
# The command must exec Ninja (SIGTERM stops Ninja and the compilers it started).
beside_pid=""
beside_log=build-logs/beside-$(basename "$log")
beside() {
    echo "(started beside the tests, output in $beside_log: $*)"
    nice -n 19 "$@" >>"$beside_log" 2>&1 &
    beside_pid=$!
}
# Stops what beside started; its CPU time counts for the stage that runs now.
stop_beside() {
    [[ -n $beside_pid ]] || return 0
    kill -TERM "$beside_pid" 2>/dev/null || true
    wait "$beside_pid" || true
    beside_pid=""
}
# The listing of /dev/shm before any test ran, for the check at the end.
shm_before="${TMPDIR:-/tmp}/kalyx-test-shm.$$"
bash scripts/shm-check.sh snapshot "$shm_before"
report() {
    local status=$? failed=$stage_name
    stop_beside
    if ((status)); then
        stage_end "FAILED (status $status)"
    else
        stage_end
    fi
    rm -f "$shm_before"
    echo "---- stage times (${jobs} jobs) ----"
    printf '%s\n' "${stages[@]}"
    cpu_seconds
    printf '%-22s %6d s wall %7d s CPU\n' "total" $(($(date +%s) - all_started)) "$cpu_now"
    rm -f "${TMPDIR:-/tmp}/kalyx-test-times.$$"
    if ((status)); then
        echo "---- the test command FAILED in stage \"$failed\" (status $status) ----"
        if [[ -n $ctest_tree ]]; then
            bash scripts/ctest-failures.sh "$ctest_tree" || true
        fi
        echo "the whole run's output: $log"
    fi
    # The log is complete once tee has read everything.
    exec >&- 2>&-
    wait "$tee_pid" || true
}
trap report EXIT

stage "install check"
bash scripts/install-deps.sh
stage "format check"
bash scripts/format --check

source scripts/ccache-env.sh
# Line tables are enough for the sanitizers' reports and cost far less to build. lld links the
# sanitized programs, a few hundred megabytes each, in a third of the default linker's time.
lld=-fuse-ld=lld
common=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKALYX_BUILD_BENCH=OFF -DKALYX_UNITY_TESTS=ON
    -DKALYX_UNITY_LIBRARIES=ON "${launcher[@]}")

stage "configure"
# A few processes per test program rather than one per test: under the sanitizers a
# program's start and leak check cost more than most of its tests.
# Linked as fixed-address programs (-no-pie): the tests start many sanitized processes (the
# programs' own children, the console, the stand-in agent), and each start of a position-
# independent one first applies hundreds of thousands of relocations (test_ipc: 718,354).
cmake -S . -B build-test "${common[@]}" "-DCMAKE_EXE_LINKER_FLAGS=$lld -no-pie" -DKALYX_SANITIZE=ON -DKALYX_TEST_SHARDS="${KALYX_TEST_SHARDS:-4}"
# The trees here compile most sources in unity batches, which hide a source that does not
# compile on its own; the README's build compiles each alone. So every source of that build
# the test tree does not compile alone is compiled on its own, syntax only, beside the ASan
# tests and then in the stage "sources alone".
bash scripts/compile-alone.sh --write build-test
# The framework built with clang too, every layer instrumented for libFuzzer (scripts/fuzz.sh),
# beside the TSan tests and then in the stage "fuzz build (clang)".
bash scripts/fuzz.sh --configure-only >/dev/null

stage "ASan+UBSan build"
cmake --build build-test -j "$jobs"

stage "ASan+UBSan tests"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Each source checked leaves a stamp, so the stage "sources alone" can say how many were
# checked beside the tests.
alone_stamps() { find build-alone/alone/stamps -name '*.stamp' | wc -l; }
alone_stamps_before=$(alone_stamps)
beside bash scripts/compile-alone.sh --run
ctest_tree=build-test
ctest --test-dir build-test --output-on-failure --no-tests=error -j "$jobs" --timeout 300
ctest_tree=""

stage "sources alone"
stop_beside
stage_note="$(($(alone_stamps) - alone_stamps_before)) of $(grep -c '^build ' build-alone/alone/alone.ninja) \
checked beside the tests"
bash scripts/compile-alone.sh --run

# Thread races in the loop, the object model and the IPC layer show only under
# ThreadSanitizer, which cannot be combined with AddressSanitizer. ASLR is switched
# off for the run because ThreadSanitizer rejects some randomised memory layouts.
stage "TSan build"
tsan_suites=(test_core_runtime test_core_object test_ipc)
cmake -S . -B build-tsan "${common[@]}" -DKALYX_FUZZ_REPLAY=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread "-DCMAKE_EXE_LINKER_FLAGS=$lld -fsanitize=thread"
cmake --build build-tsan -j "$jobs" --target "${tsan_suites[@]}"
stage "TSan tests"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
beside ninja -C build-fuzz -j "$jobs" fuzz_targets
# The install check and the run command's check need every layer and the console built, which
# this tree builds only for the ASan stage.
ctest_tree=build-tsan
setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$jobs" --timeout 300 \
    -E 'NOT_BUILT|^install[.]|^scripts[.]'
ctest_tree=""

stage "fuzz build (clang)"
stop_beside
bash scripts/fuzz.sh --build-only
# The fuzz targets run for KALYX_FUZZ_BUDGET seconds in all without a finding.
stage "fuzzing"
bash scripts/fuzz.sh --budget "${KALYX_FUZZ_BUDGET:-120}"

stage "/dev/shm check"
bash scripts/shm-check.sh compare "$shm_before"
