#!/usr/bin/env bash
# Checks the order check (scripts/order-check.sh) on a made-up tree whose test program notes
# every way it is run: given neither --seeds nor --alone it runs one shuffled pass with a seed
# it names; --seeds runs a pass per seed, --alone each test in a process of its own; a failed
# run fails the check; a mistyped option, a missing program or none at all is refused.
#
#   order_check_check.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$@" >&2
    exit 1
}

mkdir -p "$work/tree/tests"
cat >"$work/tree/tests/program" <<'PROGRAM_END'
#!/usr/bin/env bash
if [[ ${1:-} == --gtest_list_tests ]]; then
    printf 'Suite.\n  One\n  Two\n'
    exit 0
fi
echo "$*" >>"$RUNS"
exit "${PROGRAM_STATUS:-0}"
PROGRAM_END
chmod +x "$work/tree/tests/program"
export RUNS=$work/runs

# status | the program's status | the runs expected, sorted, ";" between them (SEED: the seed
# the check names) | the last line | the arguments
cases=(
    "0|0|--gtest_shuffle --gtest_random_seed=SEED|order-check: 1 runs, 0 failed|TREE program"
    "1|1|--gtest_shuffle --gtest_random_seed=SEED|order-check: 1 runs, 1 failed|TREE program"
    "0|0|--gtest_shuffle --gtest_random_seed=3;--gtest_shuffle --gtest_random_seed=5|order-check: 2 runs, 0 failed|--seeds|3 5|TREE program"
    "0|0|--gtest_filter=Suite.One;--gtest_filter=Suite.Two|order-check: 2 runs, 0 failed|--alone TREE program"
    "1|1|--gtest_filter=Suite.One;--gtest_filter=Suite.Two|order-check: 2 runs, 2 failed|--alone TREE program"
    "2|0||usage: scripts/order-check.sh*|--seed 3 TREE program"
    "2|0||usage: scripts/order-check.sh*|TREE"
    "2|0||order-check: no program TREE/tests/missing|TREE missing"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r status program_status runs last rest <<<"$entry"
    # "--seeds|3 5|..." keeps the seeds one argument.
    arguments=()
    if [[ $rest == --seeds\|* ]]; then
        rest=${rest#--seeds|}
        arguments=(--seeds "${rest%%|*}")
        rest=${rest#*|}
    fi
    read -r -a more <<<"${rest//TREE/$work/tree}"
    arguments+=("${more[@]}")
    : >"$RUNS"
    got=0
    PROGRAM_STATUS=$program_status bash "$source_dir/scripts/order-check.sh" --jobs 2 "${arguments[@]}" >"$work/out" 2>&1 ||
        got=$?
    out=$(cat "$work/out")
    ((got == status)) || fail "order-check ${arguments[*]} ended with status $got, not $status: $out"
    seed=$(sed -n 's/^order-check: neither --seeds nor --alone given: one shuffled pass with seed \([0-9]*\) .*/\1/p' \
        <<<"$out")
    if [[ $runs == *SEED* ]]; then
        [[ -n $seed ]] || fail "order-check ${arguments[*]} named no seed: $out"
        runs=${runs//SEED/$seed}
    fi
    [[ $(sort "$RUNS") == "${runs//;/$'\n'}" ]] ||
        fail "order-check ${arguments[*]} ran the program as [$(sort "$RUNS" | tr '\n' ';')], not as [$runs]: $out"
    # shellcheck disable=SC2053
    [[ $(tail -n 1 <<<"$out") == ${last//TREE/$work/tree} ]] ||
        fail "order-check ${arguments[*]} ended its output with \"$(tail -n 1 <<<"$out")\", not \"$last\""
    echo "order-check ${arguments[*]/#$work\//}: status $got, ${runs:-no run}"
done
