#!/usr/bin/env bash
# What the tests leave in /dev/shm. The IPC layer's objects are named "ka_..."; a test
# process makes its own under "kt<pid>_ka_..." (KA_IPC_SHM_PREFIX, see the README) and
# removes them when it ends. A run of the tests must add neither kind.
#
#   scripts/shm-check.sh snapshot FILE          writes the listing of /dev/shm to FILE
#   scripts/shm-check.sh compare FILE           names what was added since FILE; fails when
#                                               an IPC object is among it
#   scripts/shm-check.sh per-suite BUILD_DIR [CTEST_ARGUMENTS...]
#                                               runs the tests of each test program (one ctest
#                                               label each) and compares the listing before
#                                               and after each of them
#
# Another program of the IPC layer running on the machine meanwhile (a real agent or
# console) also shows here.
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

compare() {
    local added ipc
    added=$(added_since "$1")
    ipc=$(printf '%s\n' "$added" | ipc_objects | without_living_owners)
    if [[ -n $ipc ]]; then
        echo "IPC objects added to /dev/shm:" >&2
        printf '  %s\n' $ipc >&2
        return 1
    fi
    if [[ -n $added ]]; then
        echo "other entries added to /dev/shm (not IPC objects, or those of a process still running):"
        printf '  %s\n' $added
    fi
    return 0
}

per_suite() {
    local build=$1
    shift
    local before status=0 label tests_status
    before=$(mktemp)
    local labels
    labels=$(ctest --test-dir "$build" --print-labels | sed -n 's/^  //p')
    for label in $labels ""; do
        listing >"$before"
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
            added_since "$before" | ipc_objects | sed 's/^/    /'
            status=1
        fi
    done
    rm -f "$before"
    return $status
}

case ${1:-} in
snapshot) listing >"$2" ;;
compare) compare "$2" ;;
per-suite) shift && per_suite "$@" ;;
*)
    sed -n '2,16p' "$0" >&2
    exit 2
    ;;
esac
