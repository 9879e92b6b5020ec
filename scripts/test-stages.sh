# Sourced by scripts/test.sh: the stages of a long command, each with its wall and CPU time
# and its result. A stage runs its steps (`step command...`) until one fails; a stage whose
# needed stages did not pass runs none of them and is shown as skipped, so that one failed
# stage stops only what depends on it. tests/scripts/test_stages_check.sh checks it.
#
#   stages_begin FOLDER             before the first stage (FOLDER: a scratch folder)
#   stage NAME [NEEDED...]          ends the running stage and starts NAME
#   step COMMAND...                 one step of the running stage
#   running                         true while the running stage has neither failed nor been skipped
#   beside COMMAND...               starts COMMAND at the lowest priority beside the stage
#   stop_beside                     stops it (the end of a stage does too)
#   stages_finish STATUS            ends the last stage, prints the table; stages_status is then
#                                   non-zero when STATUS was or a stage failed
#   stages_trap_signals             makes SIGINT, SIGTERM and SIGHUP stop the running step and
#                                   the work beside it, each with every process below it or in
#                                   its session, and end the command (its EXIT trap still runs)
#   tests_ledger_begin              before a ctest step: a fresh KALYX_TEST_LEDGER folder, in
#                                   which the test programs note their skips and the test
#                                   runner the processes a program left (support/KaTestRunLedger.h)
#   tests_ledger_end                after it: the stage's note says how many tests skipped, by
#                                   reason, and a process left behind fails the stage
#
# Each step runs in a session of its own, so a terminal's Ctrl-C or hang-up reaches the command
# alone, which then stops the step: ctest ignores SIGINT until its running tests end, and dies
# on SIGTERM leaving them running, so the command stops every process below the step or in its
# session itself, the step and the work beside it at once.
#
# ctest_tree names the tree whose ctest run the running stage is: a failed stage adds it to
# stages_failed_trees. stage_note, when set, is said after the stage's result.

source "$(dirname "${BASH_SOURCE[0]}")/process-tree.sh"

stages_lines=()             # the table's lines
declare -A stages_result=() # stage name -> passed | FAILED | skipped
stages_failed_trees=()      # ctest trees whose run failed
stages_status=0
stage_name=""
stage_state="" # "" while the stage runs well, else FAILED or skipped
stage_note=""
ctest_tree=""
beside_pid=""
beside_log=/dev/null
step_pid=""
stages_signal="" # INT, TERM or HUP once a signal stopped the command

stages_begin() {
    stages_folder=$1
    stages_started=$(date +%s)
    stage_started=$stages_started
    stage_cpu=0
}

# CPU seconds of the finished children so far (user plus system), into cpu_now. `times`
# must run in this shell, not in a command substitution's subshell (which has no
# children of its own), so it writes to a file that a subshell then reads.
cpu_now=0
cpu_seconds() {
    times >"$stages_folder/times"
    cpu_now=$(tail -n 1 "$stages_folder/times" | awk '{ total = 0
        for (i = 1; i <= 2; ++i) { split($i, part, "m"); sub("s", "", part[2]); total += part[1] * 60 + part[2] }
        printf "%d", total }')
}

# Ends the running stage and adds its line to the table. The CPU time beside the wall
# time shows what the stage costs on a machine shared with others.
stage_end() {
    local now outcome
    [[ -n $stage_name ]] || return 0
    stop_beside
    now=$(date +%s)
    cpu_seconds
    outcome=${stage_state:-passed}
    stages_result[$stage_name]=$outcome
    if [[ $outcome == FAILED && -n $ctest_tree ]]; then
        stages_failed_trees+=("$ctest_tree")
    fi
    stages_lines+=("$(printf '%-22s %6d s wall %7d s CPU  %s' "$stage_name" $((now - stage_started)) \
        $((cpu_now - stage_cpu)) "$outcome${stage_note:+ ($stage_note)}")")
    echo "==== ${stages_lines[-1]}"
    stage_name=""
    stage_state=""
    stage_note=""
    ctest_tree=""
    stage_started=$now
    stage_cpu=$cpu_now
}

stage() {
    local needed
    stage_end
    stage_name=$1
    shift
    echo "==== stage \"$stage_name\""
    for needed in "$@"; do
        if [[ ${stages_result[$needed]:-} != passed ]]; then
            stage_state=skipped
            stage_note="\"$needed\" ${stages_result[$needed]:-did not run}"
            echo "==== skipped: $stage_note"
            return 0
        fi
    done
}

step() {
    local status
    running || return 0
    # In the background, so that a trapped signal is handled at once (a foreground command
    # defers the trap until it ends), with the SIGINT and SIGQUIT that bash ignores in a
    # background command of a script restored; in a session of its own, away from the
    # terminal, whose signals the command passes on. setsid runs the command in its own
    # process (bash starts it in the command's process group, of which it is not the leader).
    (trap - INT QUIT && exec setsid -w "$@") </dev/null &
    step_pid=$!
    wait "$step_pid"
    status=$?
    step_pid=""
    if ((status)); then
        stage_state=FAILED
        stage_note="status $status${stage_note:+; $stage_note}"
    fi
    return 0
}

running() { [[ -n $stage_name && -z $stage_state ]]; }

# A ctest run leaves cores idle (its tests wait on X servers, child processes and timers
# more than they compute), so a later stage's build starts beside it: at the lowest
# priority, so the tests keep the CPU they want, with its output in beside_log. It is
# stopped when the stage ends, and its own stage, run in the foreground then, does what is
# left. The command must exec Ninja (SIGTERM stops Ninja and the compilers it started).
beside() {
    running || return 0
    echo "(started beside the stage, output in $beside_log: $*)"
    # A session of its own is a scheduling group of its own (where the kernel groups by
    # session), and nice alone then ranks the work only within that group, which would share
    # the CPU evenly with the stage's: the group's own nice is set to the lowest as well.
    (trap - INT QUIT && exec setsid -w bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$@"' \
        beside "$@") </dev/null >>"$beside_log" 2>&1 &
    beside_pid=$!
}

stop_beside() {
    [[ -n $beside_pid ]] || return 0
    stop_tree "$beside_pid"
    beside_pid=""
}

# SIGTERM to each PID and every process below it or in its session (a step's processes keep
# its session when a parent of theirs ends first), gathered before any is signalled (Ninja
# stops its compilers, a test program its children); SIGKILL to what still runs 10 s later,
# gathered again. All at once, so that stopping a step and the work beside it costs one grace.
# The tree is gathered again while the signalled end, and a newcomer signalled too: between a
# gather and its signal ctest may start an entry, or a runner its test program.
stop_tree() {
    local signalled=" " found fresh pid left root deadline
    # By the clock: on a loaded machine each look takes a while itself.
    deadline=$((SECONDS + 10))
    while :; do
        found=""
        for root in "$@"; do found+=" $(process_tree "$root" session)"; done
        fresh=""
        for pid in $found; do
            [[ $signalled == *" $pid "* ]] || fresh+=" $pid"
        done
        if [[ -n $fresh ]]; then
            # shellcheck disable=SC2086
            kill -TERM $fresh 2>/dev/null
            signalled+="${fresh# } "
        fi
        # shellcheck disable=SC2086
        left=$(still_running $signalled)
        [[ -z $left ]] && break
        ((SECONDS < deadline)) || break
        sleep 0.1
    done
    for root in "$@"; do left+=" $(process_tree "$root" session)"; done
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null
    wait "$@" 2>/dev/null
    return 0
}

stages_trap_signals() {
    trap 'stages_stop INT 130' INT
    trap 'stages_stop TERM 143' TERM
    trap 'stages_stop HUP 129' HUP
}

# What stopped the command, in words.
stages_signal_said() {
    case $1 in
    HUP) echo "SIGHUP (the terminal was closed or its connection lost)" ;;
    INT) echo "SIGINT (Ctrl-C)" ;;
    *) echo "SIG$1" ;;
    esac
}

stages_stop() {
    local began=$SECONDS
    # A second signal while stopping changes nothing: the stop goes on.
    trap '' INT TERM HUP
    stages_signal=$1
    echo "==== $(stages_signal_said "$1"): stopping the stage \"$stage_name\" and every process it started"
    # shellcheck disable=SC2086
    [[ -n $step_pid$beside_pid ]] && stop_tree $step_pid $beside_pid
    step_pid=""
    beside_pid=""
    echo "==== stopped in $((SECONDS - began)) s"
    exit "$2"
}

tests_ledger_begin() {
    export KALYX_TEST_LEDGER=$stages_folder/ledger
    rm -rf "$KALYX_TEST_LEDGER"
    mkdir -p "$KALYX_TEST_LEDGER"
}

# The skipped tests by reason ("41 skipped: needs root") in the stage's note, each listed in the
# log; the processes the test programs left behind, each named in the log, fail the stage.
tests_ledger_end() {
    local skipped reasons left
    skipped=$(cat "$KALYX_TEST_LEDGER"/skipped-* 2>/dev/null | LC_ALL=C sort -u)
    if [[ -n $skipped ]]; then
        reasons=$(cut -f 1 <<<"$skipped" | LC_ALL=C sort | uniq -c | LC_ALL=C sort -k1,1nr -k2 |
            awk '{ count = $1; $1 = ""; printf "%s%d skipped:%s", (NR > 1 ? "; " : ""), count, $0 }')
        echo "==== skipped tests, by reason:"
        awk -F '\t' '$1 != last { print "  " $1 ":"; last = $1 } { print "    " $2 }' <<<"$skipped"
        stage_note="$reasons${stage_note:+; $stage_note}"
    fi
    left=$(cat "$KALYX_TEST_LEDGER"/leftovers-* 2>/dev/null)
    if [[ -n $left ]]; then
        echo "==== processes that outlived their test program (ended by its runner):"
        sed 's/^/  /' <<<"$left"
        running && stage_state=FAILED
        stage_note="$(wc -l <<<"$left") processes outlived their test program${stage_note:+; $stage_note}"
    fi
    unset KALYX_TEST_LEDGER
    return 0
}

stages_finish() {
    local status=$1 outcome
    # A command that ends while a stage runs (a signal, an error outside a step) fails it.
    if running && ((status)); then
        stage_state=FAILED
        stage_note="interrupted${stages_signal:+ by SIG$stages_signal}, status $status${stage_note:+; $stage_note}"
    fi
    stage_end
    echo "---- stage times and results (${KALYX_JOBS:-$(nproc)} jobs) ----"
    printf '%s\n' "${stages_lines[@]}"
    cpu_seconds
    printf '%-22s %6d s wall %7d s CPU\n' "total" $(($(date +%s) - stages_started)) "$cpu_now"
    stages_status=$status
    for outcome in "${stages_result[@]}"; do
        [[ $outcome == FAILED ]] && stages_status=1
    done
    return 0
}
