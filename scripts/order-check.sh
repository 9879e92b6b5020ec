#!/usr/bin/env bash
# Runs test programs of a built tree in orders and company other than ctest's shares, to
# find tests that lean on what an earlier test left or on running beside a given neighbour:
# each program whole in a shuffled order with each seed given, and each of its tests alone
# in a process of its own (several processes at once). Prints every run that failed, with
# the seed or the test's name, and ends with status 1 when one did.
#
#   scripts/order-check.sh [--seeds "1 2 3"] [--alone] [--jobs N] TREE PROGRAM...
#   scripts/order-check.sh --seeds "11 23" --alone build-test test_console test_ipc
#
# The programs run with the environment given (run it with and without XDG_RUNTIME_DIR, with
# HOME empty, ...). Their output is kept in TREE/order-check/<program>.<seed or test>.log.
set -uo pipefail

seeds="" alone=0 jobs=${KALYX_JOBS:-$(nproc)}
while (($#)); do
    case "$1" in
    --seeds) seeds=$2 && shift 2 ;;
    --alone) alone=1 && shift ;;
    --jobs) jobs=$2 && shift 2 ;;
    *) break ;;
    esac
done
tree=${1:?a tree} && shift
(($#)) || { echo "order-check: name at least one test program" >&2; exit 2; }
logs=$tree/order-check
mkdir -p "$logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# One run: a program with its arguments; its log named after the label. Prints a line.
run_one() {
    local label=$1 program=$2
    shift 2
    local log=$logs/${label//\//_}.log
    if "$program" "$@" >"$log" 2>&1; then
        echo "passed  $label"
    else
        local status=$?
        # 77: every test the run selected skipped.
        if ((status == 77)); then
            echo "skipped $label"
            return 0
        fi
        echo "FAILED  $label (status $status, $log)"
        grep -E '^\[  FAILED  \]|: Failure$|ERROR: [A-Za-z]+Sanitizer' "$log" | sort -u | head -n 5 | sed 's/^/        /'
        return 1
    fi
}
export -f run_one
export logs

status=0
for name in "$@"; do
    program=$tree/tests/$name
    [[ -x $program ]] || { echo "order-check: no program $program" >&2; exit 2; }
    for seed in $seeds; do
        run_one "$name.seed$seed" "$program" --gtest_shuffle --gtest_random_seed="$seed" || status=1
    done
    if ((alone)); then
        # Suites start in the first column; their tests are indented below them.
        "$program" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' |
            xargs -P "$jobs" -I{} bash -c 'run_one "$0.$1" "$2" --gtest_filter="$1"' "$name" {} "$program" ||
            status=1
    fi
done
exit "$status"
