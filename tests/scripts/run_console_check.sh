#!/usr/bin/env bash
# Runs the README's run command (scripts/run-console.sh) without a display against the
# programs of BUILD_DIR and fails unless it ends with status 0, saves its screenshot and
# leaves no object of the IPC layer in /dev/shm: neither a production one ("ka_...") nor
# one under the run's own prefix ("kr<pid>_...").
#
#   run_console_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
before=$(mktemp)
trap 'rm -f "$before"' EXIT
ls -A /dev/shm | LC_ALL=C sort >"$before"
rm -f "$build/console-run.png"

status=0
env -u DISPLAY -u KA_IPC_SHM_PREFIX BUILD="$build" bash "$source_dir/scripts/run-console.sh" || status=$?
if ((status != 0)); then
    echo "run-console.sh ended with status $status" >&2
    exit 1
fi
if [[ ! -s "$build/console-run.png" ]]; then
    echo "run-console.sh saved no screenshot" >&2
    exit 1
fi
left=$(LC_ALL=C comm -13 "$before" <(ls -A /dev/shm | LC_ALL=C sort) | grep -E '^(ka_|kr[0-9]+_)' || true)
if [[ -n $left ]]; then
    echo "run-console.sh left $(wc -l <<<"$left") IPC objects in /dev/shm:" >&2
    printf '  %s\n' $left >&2
    exit 1
fi
echo "run-console.sh ended with status 0, saved its screenshot and left nothing in /dev/shm"
