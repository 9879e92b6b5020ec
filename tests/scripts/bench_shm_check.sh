#!/usr/bin/env bash
# Runs every benchmark program of a tree once, briefly, each in a /dev/shm of its own, and
# fails unless each leaves it empty: a benchmark removes what it made, whatever names it gave
# its objects. Needs root for the mount namespace; without it the check skips (status 77).
#
#   bench_shm_check.sh SOURCE_DIR BENCH_DIR [PROGRAM...]   (default: every bench_* program)
set -uo pipefail
source_dir=$1 bench_dir=$2
shift 2
shm_check=$source_dir/scripts/shm-check.sh

# One program in a fresh /dev/shm of its own: prints what it left there, one name a line.
if [[ ${1:-} == --one ]]; then
    program=$2
    [[ ${KALYX_TEST_SHM:-} == private ]] || { echo "no /dev/shm of its own: ${KALYX_TEST_SHM_REASON:-}" >&2; exit 77; }
    # The shortest run each benchmark allows: the point is what it leaves, not its numbers.
    "$program" --benchmark_min_time=0.001 >"$3" 2>&1
    status=$?
    ls -A /dev/shm >"$4"
    exit "$status"
fi

programs=("$@")
if ((${#programs[@]} == 0)); then
    mapfile -t programs < <(find "$bench_dir" -maxdepth 1 -type f -name 'bench_*' -perm -u+x | sort)
fi
((${#programs[@]} > 0)) || { echo "no benchmark program in $bench_dir" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for program in "${programs[@]}"; do
    name=$(basename "$program")
    unset KALYX_TEST_SHM
    bash "$shm_check" private bash "$0" "$source_dir" "$bench_dir" --one "$program" "$work/$name.log" "$work/$name.left"
    status=$?
    if ((status == 77)); then
        echo "skipped: no /dev/shm of the check's own"
        exit 77
    fi
    left=$(cat "$work/$name.left" 2>/dev/null)
    if ((status != 0)); then
        echo "FAILED  $name ended with status $status:"
        tail -n 5 "$work/$name.log" | sed 's/^/        /'
        failed=1
    elif [[ -n $left ]]; then
        echo "FAILED  $name left $(wc -l <<<"$left") objects in /dev/shm:"
        head -n 5 <<<"$left" | sed 's/^/        /'
        failed=1
    else
        echo "passed  $name"
    fi
done
exit "$failed"
