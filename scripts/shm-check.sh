#!/usr/bin/env bash
# What a run of the tests leaves in /dev/shm. The IPC layer's objects are named "ka_..."; a
# test process makes its own under "kt<pid>_ka_..." (KA_IPC_SHM_PREFIX, see the README) and
# removes them when it ends. A run must leave neither kind; what other programs of the IPC
# layer on the machine make meanwhile (a console, an agent, another clone's run) is theirs.
#
#   scripts/shm-check.sh private COMMAND...     runs COMMAND with a /dev/shm of its own (a tmpfs
#                                               in a mount namespace of its own, which needs
#                                               root) when it can, else with the machine's; says
#                                               which in KALYX_TEST_SHM ("private" or "shared",
#                                               the reason in KALYX_TEST_SHM_REASON). A caller
#                                               that sets KALYX_TEST_SHM=shared gets the machine's.
#   scripts/shm-check.sh snapshot FILE          writes the listing of /dev/shm to FILE
#   scripts/shm-check.sh compare FILE           names what was added since FILE; fails when an
#                                               IPC object of the run is among it
#   scripts/shm-check.sh judged                 says what compare judges, for the stage's line
#   scripts/shm-check.sh per-suite BUILD_DIR [CTEST_ARGUMENTS...]
#                                               runs the tests of each test program (one ctest
#                                               label each) and compares the listing before and
#                                               after each of them, in a /dev/shm of its own
#                                               when it can
#
# With a private /dev/shm whatever is in it is the run's, and every IPC object added fails.
# With the machine's, only the run's own objects are judged: those under the prefixes its
# test processes noted in the folder KALYX_TEST_SHM_LEDGER (each test process notes its own,
# tests/support/KaShmTestPrefix.h). An object a test makes under a production name ("ka_...")
# then cannot be told from a neighbour's and is listed, not judged. Without either, every
# IPC object added fails except those of "kt<pid>_" prefixes whose process still runs.
set -euo pipefail

listing() {
    ls -A /dev/shm | LC_ALL=C sort
}

# The entries of the listing now that FILE does not hold, one a line.
added_since() {
    LC_ALL=C comm -13 "$1" <(listing)
}

ipc_objects() {
    grep -E '^(ka_|kt[0-9]+_)' || true
}

# Drops the "kt<pid>_" entries of processes still running: another test run on the same
# machine owns them and removes them when it ends.
without_living_owners() {
    local name pid
    while IFS= read -r name; do
        [[ -z $name ]] && continue
        if [[ $name =~ ^kt([0-9]+)_ ]]; then
            pid=${BASH_REMATCH[1]}
            kill -0 "$pid" 2>/dev/null && continue
        fi
        printf '%s\n' "$name"
    done
}

# The entries under a prefix the run's test processes noted.
under_noted_prefixes() {
    local name prefix
    while IFS= read -r name; do
        [[ -z $name ]] && continue
        for prefix in "$KALYX_TEST_SHM_LEDGER"/*; do
            prefix=${prefix##*/}
            if [[ $prefix != '*' && $name == "$prefix"* ]]; then
                printf '%s\n' "$name"
                break
            fi
        done
    done
}

judged() {
    if [[ ${KALYX_TEST_SHM:-} == private ]]; then
        echo "a /dev/shm of the run's own"
    elif [[ -n ${KALYX_TEST_SHM_LEDGER:-} ]]; then
        echo "the machine's /dev/shm, only the run's own objects judged: ${KALYX_TEST_SHM_REASON:-no reason given}"
    else
        echo "the machine's /dev/shm, every IPC object added judged"
    fi
}

# The IPC objects among the added entries that are the run's.
runs_objects() {
    if [[ ${KALYX_TEST_SHM:-} == private ]]; then
        ipc_objects
    elif [[ -n ${KALYX_TEST_SHM_LEDGER:-} ]]; then
        under_noted_prefixes
    else
        ipc_objects | without_living_owners
    fi
}

compare() {
    local added ours others
    added=$(added_since "$1")
    ours=$(printf '%s\n' "$added" | runs_objects)
    others=$(LC_ALL=C comm -23 <(printf '%s\n' "$added" | sed '/^$/d' | LC_ALL=C sort) \
        <(printf '%s\n' "$ours" | sed '/^$/d' | LC_ALL=C sort))
    if [[ -n $others ]]; then
        echo "entries added to /dev/shm that are not this run's IPC objects (other programs', or no IPC objects):"
        printf '  %s\n' $others
    fi
    if [[ -n $ours ]]; then
        echo "IPC objects added to /dev/shm by this run ($(judged)):" >&2
        printf '  %s\n' $ours >&2
        return 1
    fi
    echo "no IPC object of this run left in /dev/shm ($(judged))"
    return 0
}

# A tmpfs on /dev/shm in a mount namespace of this process's own, then COMMAND. Mode 1777
# as the machine's: tests run processes under other accounts that make objects there too.
private_inside() {
    local why
    if why=$(mount -t tmpfs -o mode=1777,nosuid,nodev kalyx-test-shm /dev/shm 2>&1); then
        export KALYX_TEST_SHM=private KALYX_TEST_SHM_REASON=""
    else
        why=${why%%$'\n'*}
        export KALYX_TEST_SHM=shared KALYX_TEST_SHM_REASON="no tmpfs could be mounted on /dev/shm: ${why:-refused}"
    fi
    exec "$@"
}

# unshare replaces this process (no fork), so COMMAND keeps its pid and its signals.
private() {
    local why
    if [[ ${KALYX_TEST_SHM:-} == shared ]]; then
        export KALYX_TEST_SHM_REASON="${KALYX_TEST_SHM_REASON:-KALYX_TEST_SHM=shared was asked for}"
    elif ! command -v unshare >/dev/null; then
        export KALYX_TEST_SHM=shared KALYX_TEST_SHM_REASON="no unshare command"
    elif why=$(unshare -m --propagation private true 2>&1); then
        exec unshare -m --propagation private bash "$0" private-inside "$@"
    else
        export KALYX_TEST_SHM=shared KALYX_TEST_SHM_REASON="no mount namespace (root needed): ${why:-refused}"
    fi
    exec "$@"
}

per_suite() {
    local build=$1
    shift
    local before ledger status=0 label tests_status
    before=$(mktemp)
    ledger=$(mktemp -d)
    export KALYX_TEST_SHM_LEDGER=$ledger
    echo "judged: $(judged)"
    local labels
    labels=$(ctest --test-dir "$build" --print-labels | sed -n 's/^  //p')
    for label in $labels ""; do
        listing >"$before"
        rm -f "$ledger"/*
        tests_status=passed
        if [[ -n $label ]]; then
            ctest --test-dir "$build" -L "^${label}\$" "$@" >/dev/null 2>&1 || tests_status=FAILED
        else
            label="(tests without a label)"
            ctest --test-dir "$build" -LE '.' "$@" >/dev/null 2>&1 || tests_status=FAILED
        fi
        if compare "$before" >/dev/null 2>&1; then
            printf '%-34s tests %-7s /dev/shm unchanged\n' "$label" "$tests_status"
        else
            printf '%-34s tests %-7s /dev/shm CHANGED:\n' "$label" "$tests_status"
            added_since "$before" | runs_objects | sed 's/^/    /'
            status=1
        fi
    done
    rm -rf "$before" "$ledger"
    return $status
}

case ${1:-} in
private) shift && private "$@" ;;
private-inside) shift && private_inside "$@" ;;
snapshot) listing >"$2" ;;
compare) compare "$2" ;;
judged) judged ;;
per-suite)
    shift
    # Once more in a /dev/shm of its own when it can; the same process (unshare replaces it).
    if [[ ${KALYX_SHM_CHECK_PER_SUITE:-} != "$$" ]]; then
        export KALYX_SHM_CHECK_PER_SUITE=$$
        private bash "$0" per-suite "$@"
    fi
    per_suite "$@"
    ;;
*)
    sed -n '2,29p' "$0" >&2
    exit 2
    ;;
esac
