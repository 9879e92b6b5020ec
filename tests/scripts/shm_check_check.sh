#!/usr/bin/env bash
# Checks the test command's /dev/shm check (scripts/shm-check.sh) as the test command uses it:
# a run (the listing taken, tests run, the listing compared) beside which a console and a
# stand-in agent under the production names start, make objects in /dev/shm and stop passes;
# a run one of whose test programs leaves objects fails, naming them. Both with a /dev/shm of
# the run's own and with the machine's (KALYX_TEST_SHM=shared, where only the objects under
# the prefixes the run's test processes noted are judged).
#
# The check runs in a mount namespace with a tmpfs on /dev/shm of its own, which stands for the
# machine: the neighbours' objects, which outlive them (the machine-wide applications table),
# go with it. Without root there is none, and the check skips (status 77).
#
#   shm_check_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
shm_check=$source_dir/scripts/shm-check.sh
source "$source_dir/scripts/process-tree.sh"

if [[ ${KALYX_SHM_CHECK_MACHINE:-} != "$$" ]]; then
    export KALYX_SHM_CHECK_MACHINE=$$
    unset KALYX_TEST_SHM KALYX_TEST_SHM_REASON KALYX_TEST_SHM_LEDGER
    exec bash "$shm_check" private bash "$0" "$@"
fi
if [[ $KALYX_TEST_SHM != private ]]; then
    echo "skipped: no /dev/shm of the check's own to stand for the machine ($KALYX_TEST_SHM_REASON)"
    # Noted for the test command's count of what did not run, as a test program notes its skips.
    if [[ -n ${KALYX_TEST_LEDGER:-} ]]; then
        printf 'needs root\tscripts.shm_check\n' >>"$KALYX_TEST_LEDGER/skipped-$$"
    fi
    exit 77
fi
unset KALYX_TEST_SHM KALYX_TEST_SHM_REASON

work=$(mktemp -d)
neighbours=()
cleanup() {
    local pid
    for pid in "${neighbours[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$@" >&2
    exit 1
}

# What the test command does around its tests, in a /dev/shm of its own unless KALYX_TEST_SHM
# is "shared": the listing and the prefix folder first, then, once the neighbours have come
# and gone (the file neighbours-gone), a test program that makes and removes objects, then
# (with "leave") one killed while its objects are there, as a crashed test leaves them; then
# the comparison.
cat >"$work/run.sh" <<'RUN_END'
set -euo pipefail
shm_check=$1 build=$2 work=$3 what=$4
source "$(dirname "$shm_check")/process-tree.sh"
mkdir "$work/prefixes-$what"
export KALYX_TEST_SHM_LEDGER=$work/prefixes-$what
bash "$shm_check" snapshot "$work/before-$what"
touch "$work/run-started"
for ((tries = 0; tries < 3000; ++tries)); do
    [[ -e $work/neighbours-gone ]] && break
    sleep 0.1
done
"$build/tests/test_ipc" --gtest_filter='SignalTest.*' >"$work/tests-$what.log" 2>&1 || exit 3
if [[ $what == *leave* ]]; then
    "$build/tests/test_ipc" >>"$work/tests-$what.log" 2>&1 &
    program=$!
    for ((tries = 0; tries < 3000; ++tries)); do
        compgen -G "/dev/shm/kt${program}_*" >/dev/null && break
        sleep 0.01
    done
    # With every process below it, as a crash of the machine's would end them.
    kill -KILL $(process_tree "$program")
    wait "$program" || true
    compgen -G "/dev/shm/kt${program}_*" >/dev/null || exit 4
fi
bash "$shm_check" judged
bash "$shm_check" compare "$work/before-$what"
RUN_END

# Starts the stand-in agent and the console under the production names (no prefix) in a
# domain of their own, waits until both have made their objects, and stops them.
neighbours_come_and_go() {
    local domain=neighbour$$ display tries
    (
        unset KA_IPC_SHM_PREFIX KALYX_TEST_SHM_PREFIX
        export NERITVPN_IPC_DOMAIN=$domain HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
        mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"
        exec {displayfd}<>"$work/display-fifo"
        Xvfb -displayfd "$displayfd" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
        echo $! >"$work/xvfb"
        read -r -t 30 -u "$displayfd" display
        "$build/tests/neritvpn_test_agent" --domain "$domain" --script-file "$source_dir/console/demo/agent-demo.json" \
            --no-input >/dev/null 2>&1 &
        echo $! >"$work/agent"
        DISPLAY=":$display" "$build/console/neritvpn-console" >"$work/console.log" 2>&1 &
        echo $! >"$work/console"
    )
    neighbours=("$(cat "$work/xvfb")" "$(cat "$work/agent")" "$(cat "$work/console")")
    # The domain's table holds both once each has published its object.
    for ((tries = 0; tries < 1200; ++tries)); do
        [[ -e /dev/shm/ka_ipc_registry_$domain && -e /dev/shm/ka_ipc_registry ]] &&
            (($(ls /dev/shm | grep -c '^ka_sig_') >= 2)) && break
        sleep 0.1
    done
    ls /dev/shm | grep -q "^ka_ipc_registry_$domain\$" || fail "the neighbours made no objects: $(tail -n 5 "$work/console.log")"
    sleep 3 # the console finds the agent and subscribes meanwhile
    kill -TERM "${neighbours[2]}" "${neighbours[1]}"
    wait_gone "${neighbours[2]}" "${neighbours[1]}"
    kill -TERM "${neighbours[0]}"
    wait_gone "${neighbours[0]}"
    neighbours=()
}

wait_gone() {
    local pid tries
    for pid in "$@"; do
        for ((tries = 0; tries < 200; ++tries)); do
            [[ -n $(still_running "$pid") ]] || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
}

mkfifo "$work/display-fifo"
for shm in private shared; do
    for what in "$shm" "$shm-leave"; do
        rm -f "$work/run-started" "$work/neighbours-gone"
        # A machine without the neighbours' objects of an earlier round, so that this round's show.
        rm -f /dev/shm/ka_*
        if [[ $shm == shared ]]; then
            KALYX_TEST_SHM=shared bash "$shm_check" private bash "$work/run.sh" "$shm_check" "$build" "$work" "$what" \
                >"$work/run-$what.log" 2>&1 &
        else
            bash "$shm_check" private bash "$work/run.sh" "$shm_check" "$build" "$work" "$what" >"$work/run-$what.log" 2>&1 &
        fi
        run=$!
        for ((tries = 0; tries < 600; ++tries)); do
            [[ -e $work/run-started ]] && break
            sleep 0.1
        done
        [[ -e $work/run-started ]] || fail "the run did not start: $(cat "$work/run-$what.log")"
        if [[ $what != *leave ]]; then
            neighbours_come_and_go
            # What the neighbours left: what the /dev/shm check once judged as the run's.
            left=$(ls /dev/shm | grep '^ka_' || true)
            [[ -n $left ]] || fail "the neighbours left no object, so they prove nothing"
        fi
        touch "$work/neighbours-gone"
        status=0
        wait "$run" || status=$?
        log=$(cat "$work/run-$what.log")
        case $shm in
        private) grep -q "^a /dev/shm of the run's own\$" <<<"$log" || fail "the run had no /dev/shm of its own: $log" ;;
        shared) grep -q "^the machine's /dev/shm, only the run's own objects judged" <<<"$log" ||
            fail "the run did not judge only its own objects: $log" ;;
        esac
        if [[ $what == *leave ]]; then
            ((status == 1)) || fail "a run whose test program left objects ended with status $status: $log"
            grep -q "^IPC objects added to /dev/shm by this run" <<<"$log" || fail "the objects left are not named: $log"
            echo "$what: a test program's objects left fail the run"
        else
            ((status == 0)) || fail "a run beside neighbours under the production names failed (status $status): $log"
            [[ $shm == private ]] || compgen -G "$work/prefixes-$what/kt*_" >/dev/null ||
                fail "the test program noted no prefix in KALYX_TEST_SHM_LEDGER"
            echo "$what: neighbours that left $(wc -l <<<"$left") objects under the production names pass"
        fi
    done
done
