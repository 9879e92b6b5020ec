#!/usr/bin/env bash
# Runs some of a test program's tests in a single process, the way every ctest entry of a test
# program in the test command's trees runs: one share (the tests at positions index,
# index + count, index + 2 * count ... of its list), or the tests a GoogleTest pattern selects.
# The test command's trees register a program's tests in a few such shares instead of one
# process per test, since a sanitized program's start and leak check at exit cost more than
# most of its tests. The share is chosen by name, not by GTEST_SHARD_INDEX, which the tests'
# own child processes would inherit.
#
#   run_test_shard.sh [--limit SECONDS] PROGRAM INDEX COUNT [EXCLUDED]
#   run_test_shard.sh [--limit SECONDS] PROGRAM --filter PATTERN
#
# EXCLUDED, GoogleTest patterns separated by ':', names tests that ctest runs as entries of
# their own (a test that may skip shows as skipped there), left out of every share.
#
# No process the program starts outlives it: the program runs in a session of its own, and
# whatever of that session still runs when it has ended (an orphan of a test, which would keep
# ctest waiting on its output for ever) is named with the test during which it started (from
# the starts the test main notes, support/KaTestRunLedger.h), ended, noted in
# $KALYX_TEST_LEDGER/leftovers-<pid> and fails the entry. With --limit, a program still running
# after SECONDS is stopped (SIGTERM, on which it stops its children and removes its folders;
# SIGKILL to its whole session 10 s later), naming the test it was in: set below ctest's own
# time limit, which kills only the processes still below the entry. SIGINT, SIGTERM and SIGHUP
# are passed on to the program.
set -uo pipefail
limit=""
if [[ ${1:-} == --limit ]]; then
    limit=$2
    shift 2
fi
program=$1
if [[ ${2:-} == --filter ]]; then
    filter=$3
else
    index=$2 count=$3 excluded=${4:-}
    # Suites start in the first column; their tests are indented below them, each perhaps
    # followed by a comment with its parameter.
    # A program that cannot list its tests fails the share here.
    list=$("$program" --gtest_list_tests ${excluded:+"--gtest_filter=-$excluded"}) || exit
    mapfile -t names < <(awk '/^[^ ]/ { suite = $1; next } { print suite $1 }' <<<"$list")
    filter=""
    for ((i = index; i < ${#names[@]}; i += count)); do
        filter+="${names[i]}:"
    done
    if [[ -z $filter ]]; then
        echo "no test in share $index of $count of $program"
        exit 0
    fi
    filter=${filter%:}
fi

# In the run's ledger when there is one, which goes with the run's folder even when a stopped
# run ends this runner by SIGKILL.
starts=$(mktemp "${KALYX_TEST_LEDGER:-${TMPDIR:-/tmp}}/starts.XXXXXX") || exit
export KALYX_TEST_STARTS=$starts
if [[ -n ${index:-} ]]; then
    name="${program##*/} (share $index of $count)"
else
    name="${program##*/} ($filter)"
fi

# The test running at clock tick TICKS of the boot clock (the last one started by then).
test_at() {
    awk -F '\t' -v at="$1" '$1 <= at { name = $2 } END { print (name == "" ? "before the first test" : name) }' \
        "$starts"
}

# The processes of the program's session still running (a zombie has ended), one a line.
session_members() {
    ps -e -o pid=,sid=,stat= | awk -v session="$pid" '$2 == session && $3 !~ /^Z/ { print $1 }'
}

# Field 22 of /proc/PID/stat, after the command name (which may hold spaces).
start_tick() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    awk '{ print $20 }' <<<"$stat"
}

# SIGTERM to the processes given, SIGKILL to those still running 5 s later.
end_processes() {
    local tries left
    # shellcheck disable=SC2086
    kill -TERM $* 2>/dev/null
    for ((tries = 0; tries < 50; ++tries)); do
        left=$(ps -o pid= -p "$(tr ' ' ',' <<<"$*")" 2>/dev/null)
        [[ -z $left ]] && return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null
}

# In a session of its own, so that what it starts can be found after it ended; with the SIGINT
# and SIGQUIT that bash ignores in a background command restored. setsid runs the program in
# this very process (which leads no process group), so its pid is the session's.
(trap - INT QUIT && exec setsid "$program" --gtest_filter="$filter") &
pid=$!
for signal in INT TERM HUP; do
    # shellcheck disable=SC2064
    trap "kill -s $signal $pid 2>/dev/null" "$signal"
done
sleeper=""
if [[ -n $limit ]]; then
    sleep "$limit" &
    sleeper=$!
fi
timed_out=""
while :; do
    ended=""
    wait -n -p ended "$pid" ${sleeper:+"$sleeper"}
    status=$?
    if [[ $ended == "$pid" ]]; then
        break
    elif [[ -n $sleeper && $ended == "$sleeper" && -z $timed_out ]]; then
        # /proc/uptime is the boot clock in hundredths of a second; the starts are in ticks.
        timed_out=$(test_at "$(($(cut -d ' ' -f 1 /proc/uptime | tr -d .) * $(getconf CLK_TCK) / 100))")
        echo "$name reached its time limit of $limit s during $timed_out: stopping it" >&2
        kill -TERM "$pid" 2>/dev/null
        sleep 10 &
        sleeper=$!
    elif [[ -n $sleeper && $ended == "$sleeper" ]]; then
        sleeper=""
        # shellcheck disable=SC2046
        kill -KILL $(session_members) 2>/dev/null
    fi
done
[[ -n $sleeper ]] && kill "$sleeper" 2>/dev/null
# Run by this shell, a program ended by a signal is seen as status 128 + N, which ctest shows as a
# plain failure: the signal is named here.
if ((status > 128 && status < 160)); then
    echo "$name was ended by signal $((status - 128)) (SIG$(kill -l $((status - 128))))" >&2
fi

left=$(session_members)
if [[ -n $left ]]; then
    for process in $left; do
        line="$name left pid $process running, started during $(test_at "$(start_tick "$process")"):\
 $(ps -o args= -p "$process" 2>/dev/null | cut -c 1-300)"
        echo "$line" >&2
        [[ -n ${KALYX_TEST_LEDGER:-} ]] && echo "$line" >>"$KALYX_TEST_LEDGER/leftovers-$$"
    done
    end_processes $left
    ((status == 0 || status == 77)) && status=1
fi
rm -f "$starts"
if [[ -n $timed_out ]] && ((status == 0 || status == 77)); then
    status=1
fi
exit "$status"
