#!/usr/bin/env bash
# Runs test programs of a built tree in orders and company other than ctest's shares, to
# find tests that lean on what an earlier test left or on running beside a given neighbour:
# each program whole in a shuffled order with each seed given, and each of its tests alone
# in a process of its own (several processes at once). Prints every run with its result,
# with the seed or the test's name, then how many runs failed, and ends with status 1 when
# one did. Given neither --seeds nor --alone, it runs each program once in an order shuffled
# with a seed it picks and names, so that a failure can be repeated with --seeds.
#
#   scripts/order-check.sh [--seeds "1 2 3"] [--alone] [--jobs N] TREE PROGRAM...
#   scripts/order-check.sh --seeds "11 23" --alone build-test test_console test_ipc
#
# The programs run with the environment given (run it with and without XDG_RUNTIME_DIR, with
# HOME empty, ...). Their output is kept in TREE/order-check/<program>.<seed or test>.log.
set -uo pipefail

usage() {
    echo "usage: scripts/order-check.sh [--seeds \"1 2 3\"] [--alone] [--jobs N] TREE PROGRAM..." >&2
    exit 2
}

seeds="" alone=0 jobs=${KALYX_JOBS:-$(nproc)}
while (($#)); do
    case "$1" in
    --seeds) seeds=$2 && shift 2 ;;
    --alone) alone=1 && shift ;;
    --jobs) jobs=$2 && shift 2 ;;
    -*) usage ;;
    *) break ;;
    esac
done
(($# >= 2)) || usage
tree=$1 && shift
if [[ -z ${seeds// /} ]] && ((!alone)); then
    # GoogleTest takes seeds from 1 to 99999.
    seeds=$(((RANDOM * 32768 + RANDOM) % 99999 + 1))
    echo "order-check: neither --seeds nor --alone given: one shuffled pass with seed $seeds (repeat it with --seeds $seeds)"
fi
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

results=$logs/results.$$
: >"$results"
trap 'rm -f "$results"' EXIT
status=0
for name in "$@"; do
    program=$tree/tests/$name
    [[ -x $program ]] || { echo "order-check: no program $program" >&2; exit 2; }
    for seed in $seeds; do
        run_one "$name.seed$seed" "$program" --gtest_shuffle --gtest_random_seed="$seed" | tee -a "$results" || status=1
    done
    if ((alone)); then
        # Suites start in the first column; their tests are indented below them.
        tests=$("$program" --gtest_list_tests | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }')
        [[ -n $tests ]] || { echo "FAILED  $name lists no test" | tee -a "$results"; status=1; }
        xargs -P "$jobs" -I{} bash -c 'run_one "$0.$1" "$2" --gtest_filter="$1"' "$name" {} "$program" <<<"$tests" |
            tee -a "$results" || status=1
    fi
done
runs=$(grep -cE '^(passed|skipped|FAILED) ' "$results")
failed=$(grep -c '^FAILED ' "$results")
echo "order-check: $runs runs, $failed failed"
((runs > 0)) || status=1
exit "$status"
