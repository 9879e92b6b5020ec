#!/usr/bin/env bash
# Runs the README's run command (scripts/run-console.sh) without a display against the
# programs of BUILD_DIR, under a shared-memory prefix of this check's own ("kr<pid>_"), and
# fails unless it ends with status 0, saves its screenshot and leaves none of its objects of
# the IPC layer in /dev/shm.
#
# Other runs, tests and clones may make and remove objects meanwhile, so only this run's
# are judged: every name under its prefix (its programs made them, and the command must
# have removed them), and new production names ("ka_...") that carry the run's IPC domain
# or the pid of a program it started, as a program that ignored the prefix would leave.
#
#   run_console_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
prefix="kr$$_"
before=$(mktemp)
log=$(mktemp)
trap 'rm -f "$before" "$log"' EXIT
ls -A /dev/shm | LC_ALL=C sort >"$before"
rm -f "$build/console-run.png"

fail() {
    echo "$@" >&2
    exit 1
}

set +e
env -u DISPLAY -u KA_IPC_SHM_PREFIX KALYX_RUN_SHM_PREFIX="$prefix" BUILD="$build" \
    bash "$source_dir/scripts/run-console.sh" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
((status == 0)) || fail "run-console.sh ended with status $status"
[[ -s "$build/console-run.png" ]] || fail "run-console.sh saved no screenshot"

said() {
    sed -n "s/^run-console: $1\$/\\1/p" "$log"
}
[[ $(said "shared-memory prefix \\([^,]*\\),.*") == "$prefix" ]] || fail "run-console.sh did not run under $prefix"
domain=$(said "shared-memory prefix [^,]*, IPC domain \\(.*\\)")
pids=$(said ".* pid \\([0-9][0-9]*\\)")
[[ -n $domain && -n $pids ]] || fail "run-console.sh named no IPC domain or no program it started"

# Every name under the prefix is this run's. A production name is when it ends in the run's
# domain (the domain's tables) or in the pid of one of its programs (a process's tables).
left=$(ls -A /dev/shm | grep -E "^${prefix}" || true)
ours="_(${domain}|$(tr '\n' '|' <<<"$pids" | sed 's/|$//'))\$"
unprefixed=$(LC_ALL=C comm -13 "$before" <(ls -A /dev/shm | LC_ALL=C sort) | grep -E '^ka_' | grep -E "$ours" || true)
left=$(printf '%s\n%s\n' "$left" "$unprefixed" | sed '/^$/d')
if [[ -n $left ]]; then
    echo "run-console.sh left $(wc -l <<<"$left") IPC objects in /dev/shm:" >&2
    printf '  %s\n' $left >&2
    exit 1
fi
# The programs made objects under the prefix, so they met no one without it.
removed=$(said "removed \\([0-9][0-9]*\\) shared-memory objects under $prefix")
((${removed:-0} > 0)) || fail "run-console.sh removed nothing under $prefix: its programs did not use the prefix"
echo "run-console.sh ended with status 0, saved its screenshot and left nothing of its own in /dev/shm"
