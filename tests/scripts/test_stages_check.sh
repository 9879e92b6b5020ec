#!/usr/bin/env bash
# Checks the stages of the test command (scripts/test-stages.sh): a failed step fails its
# stage and stops its later steps; a stage that needs a failed or skipped one is skipped,
# while the others still run; the table says each stage's result; the command's status is
# a failure when any stage failed; and work started beside a stage ends with it.
#
#   test_stages_check.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$source_dir/scripts/process-tree.sh"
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
    # Its priority, once it runs: the work's own nice and its scheduling group's.
    for ((i = 0; i < 100; ++i)); do
        sleeper=$(for p in $(process_tree "$beside_pid"); do
            [[ $(cat "/proc/$p/comm" 2>/dev/null) == sleep ]] && echo "$p"
        done)
        [[ -n $sleeper ]] && break
        sleep 0.05
    done
    echo "nice $(ps -o ni= -p "$sleeper" | tr -d ' ') group $(sed -n 's/.* nice //p' "/proc/$sleeper/autogroup" 2>/dev/null)" \
        >"$work/nice"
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
# Beside the stage means at the lowest priority: where the kernel schedules by session, the
# session's group must be the lowest too, or the work takes half of the CPU from the stage.
read -r _ nice _ group <"$work/nice"
[[ $nice == 19 ]] || fail "the work beside the stage runs at nice $nice, not 19"
[[ -z $group || $group == 19 ]] || fail "the work beside the stage runs in a scheduling group of nice $group, not 19"
echo "stages: a failed stage stops only what needs it, and the table says each result"

# A ctest stage's skips, counted by reason, and a process a test program left, which fails it.
ledger_table=$(
    stages_begin "$work"
    stage "quiet tests"
    tests_ledger_begin
    step bash -c 'printf "needs root\tA.b\nneeds root\tA.c\nnot in this build\tB.x\n" >"$KALYX_TEST_LEDGER/skipped-1"
        printf "needs root\tC.d\n" >"$KALYX_TEST_LEDGER/skipped-2"'
    tests_ledger_end
    stage "tests leaving a process"
    tests_ledger_begin
    step bash -c 'echo "prog left pid 5 running, started during X.y: sleep 9" >"$KALYX_TEST_LEDGER/leftovers-7"'
    tests_ledger_end
    stages_finish 0
)
echo "$ledger_table"
expect_ledger_line() { # stage result
    grep -qE "^$1 +[0-9]+ s wall +[0-9]+ s CPU  $2\$" <<<"$ledger_table" || fail "no line \"$1 ... $2\" in the table"
}
expect_ledger_line "quiet tests" "passed \(3 skipped: needs root; 1 skipped: not in this build\)"
expect_ledger_line "tests leaving a process" "FAILED \(1 processes outlived their test program\)"
grep -qx "    C.d" <<<"$ledger_table" || fail "the log does not list each skipped test under its reason"
grep -qF "started during X.y: sleep 9" <<<"$ledger_table" || fail "the log does not name the process left"
echo "stages: skips are counted by reason and a process left behind fails its stage"

# A command that runs one long step, with a child of its own, a child in a session of its own
# and work beside it, and a stage after it that must not run once the command is stopped. A
# child of the step and the work beside it ignore SIGTERM: the one grace before SIGKILL is
# shared, so the command is stopped in about 10 s, not one grace after the other.
cat >"$work/command.sh" <<'COMMAND_END'
source "$1/scripts/test-stages.sh"
work=$2
stages_begin "$work"
trap 'stages_finish $?; echo "status $stages_status"' EXIT
stages_trap_signals
stage "long"
beside bash -c 'trap "" TERM && exec sleep 302'
step bash -c 'sleep 300 & echo $! >"$0/child"; setsid sleep 301 & echo $! >"$0/session";
    (trap "" TERM && exec sleep 303) & wait' "$work"
stage "after"
step touch "$work/after-the-signal"
COMMAND_END

for how in "INT group" "TERM process" "HUP group"; do
    read -r signal target <<<"$how"
    rm -f "$work/child" "$work/session" "$work/after-the-signal"
    # A session of its own stands for the terminal's foreground process group; SIGINT as a
    # terminal leaves it, not ignored as in a background command of a script.
    (trap - INT QUIT && exec setsid bash "$work/command.sh" "$source_dir" "$work") >"$work/out" 2>&1 &
    command_pid=$!
    for ((tries = 0; tries < 300; ++tries)); do
        [[ -s $work/child && -s $work/session ]] && break
        sleep 0.1
    done
    [[ -s $work/session ]] || fail "the long step did not start: $(cat "$work/out")"
    mapfile -t started < <(descendants "$command_pid")
    started+=("$(cat "$work/session")")
    began=$SECONDS
    if [[ $target == group ]]; then
        kill "-$signal" -- "-$command_pid"
    else
        kill "-$signal" "$command_pid"
    fi
    for ((tries = 0; tries < 200; ++tries)); do
        kill -0 "$command_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$command_pid" 2>/dev/null; then
        kill -KILL "${started[@]}" "$command_pid" 2>/dev/null
        fail "the command still ran 20 s after SIG$signal: $(cat "$work/out")"
    fi
    took=$((SECONDS - began))
    wait "$command_pid" || true
    out=$(cat "$work/out")
    ((took <= 14)) || fail "stopping the command took $took s: $out"
    grep -qE "^long +[0-9]+ s wall +[0-9]+ s CPU  FAILED \(interrupted by SIG$signal, status [0-9]+\)$" <<<"$out" ||
        fail "the table does not say the stage was stopped by SIG$signal: $out"
    grep -qx "status 0" <<<"$out" && fail "a stopped command ended with status 0"
    [[ ! -e $work/after-the-signal ]] || fail "a stage ran after the command was stopped"
    left=""
    for pid in $(still_running "${started[@]}"); do
        left+=" $(ps -o pid=,args= -p "$pid")"
    done
    [[ -z $left ]] || fail "processes of the stopped step outlived the command:$left"
    echo "stages: SIG$signal to the command's $target stops it with the ${#started[@]} processes of its step and beside it"
done
