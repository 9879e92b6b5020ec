#!/usr/bin/env bash
# Checks the stages of the test command (scripts/test-stages.sh): a failed step fails its
# stage and stops its later steps; a stage that needs a failed or skipped one is skipped,
# while the others still run; the table says each stage's result; the command's status is
# a failure when any stage failed; and work started beside a stage ends with it.
#
#   test_stages_check.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$@" >&2
    exit 1
}

# shellcheck source=../../scripts/test-stages.sh
source "$source_dir/scripts/test-stages.sh"
stages_begin "$work"
table=$(
    stage "build"
    step true
    stage "tests" "build"
    ctest_tree=tree-of-tests
    step false
    step touch "$work/after-the-failed-step"
    stage "tests again" "tests"
    step touch "$work/skipped-stage"
    stage "other build" "build"
    step touch "$work/independent-stage"
    stage "last"
    beside sleep 300
    echo "beside $beside_pid" >"$work/beside"
    step true
    stages_finish 0
    echo "status $stages_status"
    echo "trees ${stages_failed_trees[*]}"
)
echo "$table"

expect_line() { # stage result
    grep -qE "^$1 +[0-9]+ s wall +[0-9]+ s CPU  $2\$" <<<"$table" || fail "no line \"$1 ... $2\" in the table"
}
expect_line "build" "passed"
expect_line "tests" "FAILED \\(status 1\\)"
expect_line "tests again" "skipped \\(\"tests\" FAILED\\)"
expect_line "other build" "passed"
expect_line "last" "passed"
grep -qx "status 1" <<<"$table" || fail "a failed stage did not fail the command"
grep -qx "trees tree-of-tests" <<<"$table" || fail "the failed ctest tree is not named"
[[ ! -e $work/after-the-failed-step ]] || fail "a step ran after its stage failed"
[[ ! -e $work/skipped-stage ]] || fail "a skipped stage ran a step"
[[ -e $work/independent-stage ]] || fail "a stage that needs only a passed one did not run"
pid=$(sed -n 's/^beside //p' "$work/beside")
[[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null || fail "the work started beside the last stage outlived it"
echo "stages: a failed stage stops only what needs it, and the table says each result"
