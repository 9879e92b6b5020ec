#!/usr/bin/env bash
# Stops a console test program in the middle of its end-to-end tests, as a developer's Ctrl-C
# does (SIGINT to its process group) and as the test command and ctest's time limit do
# (SIGTERM to the program alone), and fails unless it ends by that signal within 20 s and
# leaves nothing: neither its folder below TMPDIR, nor its objects in /dev/shm, nor a process
# it started (the console, the stand-in agent, its X server).
#
#   test_program_stop_check.sh PROGRAM
set -euo pipefail
program=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-tree.sh"
work=$(mktemp -d)
running_pid=""
cleanup() {
    [[ -n $running_pid ]] && kill -KILL -- "-$running_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$@" >&2
    exit 1
}

# Tests that run event loops of their own against the stand-in agent, and tests that start
# the console beside it: minutes of them in all.
filter='NeritVpnConsoleAgentSessionTest.*:FilterSyncTest.*:NeritVpnConsoleControllerTest.*:ConsoleEndToEnd.*'

# Once the program runs a test with a process of its own: its folder and objects exist.
wait_for_work() { # pid tmpdir
    local tries
    for ((tries = 0; tries < 1200; ++tries)); do
        kill -0 "$1" 2>/dev/null || fail "the test program ended before it was signalled: $(tail -n 20 "$work/log")"
        if compgen -G "$2/kalyx-test-$1-*" >/dev/null && compgen -G "/dev/shm/kt$1_*" >/dev/null &&
            [[ -n $(descendants "$1") ]]; then
            return 0
        fi
        sleep 0.1
    done
    fail "the test program started no process within 120 s"
}

for how in "INT group" "TERM alone"; do
    read -r signal target <<<"$how"
    echo "SIG$signal to the test program's $( [[ $target == group ]] && echo "process group" || echo "process")"
    tmp=$work/tmp-$signal
    mkdir "$tmp"
    # A session of its own, so that the group signal reaches nothing else; setsid runs the
    # program in its own process, so its pid is the group's.
    TMPDIR=$tmp setsid "$program" --gtest_filter="$filter" >"$work/log" 2>&1 &
    running_pid=$!
    pid=$running_pid
    wait_for_work "$pid" "$tmp"
    sleep 2 # into the test's work
    mapfile -t children < <(descendants "$pid")
    if [[ $target == group ]]; then
        kill "-$signal" -- "-$pid"
    else
        kill "-$signal" "$pid"
    fi
    for ((tries = 0; tries < 200; ++tries)); do
        [[ -n $(still_running "$pid") ]] || break
        sleep 0.1
    done
    [[ -z $(still_running "$pid") ]] || fail "the test program still ran 20 s after SIG$signal: $(tail -n 20 "$work/log")"
    # Ended by the signal itself, as a program without handlers is: 128 + its number.
    status=0
    wait "$pid" || status=$?
    ((status == 128 + $(kill -l "$signal"))) ||
        fail "the test program ended with status $status, not by SIG$signal: $(tail -n 20 "$work/log")"
    running_pid=""
    left=$(still_running "${children[@]}")
    [[ -z $left ]] || fail "processes the test program started outlived it: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
    if compgen -G "$tmp/kalyx-test-$pid-*" >/dev/null; then
        fail "the test program left its folder: $(ls -d "$tmp"/kalyx-test-"$pid"-*)"
    fi
    if compgen -G "/dev/shm/kt${pid}_*" >/dev/null; then
        fail "the test program left $(ls /dev/shm | grep -c "^kt${pid}_") objects in /dev/shm"
    fi
    grep -q "SIG$signal reached test program $pid" "$work/log" ||
        fail "the test program did not say why it ended: $(tail -n 20 "$work/log")"
    echo "  ended, with the ${#children[@]} processes it had started, and left nothing"
done
