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
# Then the command with a DISPLAY that no longer answers (as after an ssh -X session): the
# console fails to start, and what it records of that stays in the run's own HOME, so the
# caller's HOME and runtime folder are left as they were. And the command run by an account
# other than root on a machine that lacks a package: it names the package and says that
# installing it needs root, and calls no apt-get. Run as root, the check switches to another
# account for that; run by any other account, it is that account.
#
#   run_console_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build=$2
prefix="kr$$_"
before=$(mktemp)
log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$before" "$log" "$work"' EXIT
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

# A console that ends without a window: the command says so, with its exit status and its own
# words, instead of waiting its 30 s for a window. A tree of stand-ins that the command's build
# step knows (two targets that build nothing), with the real agent beside a console that fails.
mkdir -p "$work/tree/source" "$work/tree/build/console" "$work/tree/build/tests"
cat >"$work/tree/source/CMakeLists.txt" <<'TREE_END'
cmake_minimum_required(VERSION 3.20)
project(run_console_stand_ins NONE)
add_custom_target(neritvpn-console)
add_custom_target(neritvpn_test_agent)
TREE_END
cmake -S "$work/tree/source" -B "$work/tree/build" -G Ninja >/dev/null || fail "the stand-in tree did not configure"
ln -s "$build/tests/neritvpn_test_agent" "$work/tree/build/tests/neritvpn_test_agent"
cat >"$work/tree/build/console/neritvpn-console" <<'CONSOLE_END'
#!/usr/bin/env bash
echo "stand-in console: cannot open its windows" >&2
exit 3
CONSOLE_END
chmod +x "$work/tree/build/console/neritvpn-console"
set +e
began=$SECONDS
env -u DISPLAY -u KA_IPC_SHM_PREFIX KALYX_RUN_SHM_PREFIX="kr$$f_" BUILD="$work/tree/build" \
    bash "$source_dir/scripts/run-console.sh" >"$log" 2>&1
status=$?
set -e
((status != 0)) || fail "run-console.sh with a console that ended at once ended with status 0: $(cat "$log")"
grep -q "ended with status 3" "$log" || fail "run-console.sh did not say the console's exit status: $(cat "$log")"
grep -q "stand-in console: cannot open its windows" "$log" ||
    fail "run-console.sh did not show the console's own words: $(cat "$log")"
((SECONDS - began < 25)) || fail "run-console.sh waited $((SECONDS - began)) s for a console that had ended"
echo "run-console.sh with a console that ends without a window says its status and its words"

# A display number nothing serves.
for ((display = 300; display < 1000; ++display)); do
    [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]] || break
done
mkdir -m 700 "$work/home" "$work/runtime"
echo "the user's own" >"$work/home/settings-of-the-user"
listing() { find "$work/home" "$work/runtime" -printf '%P %y %s %T@\n' | LC_ALL=C sort; }
home_before=$(listing)
set +e
env -u XAUTHORITY DISPLAY=":$display" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    KALYX_RUN_SHM_PREFIX="kr$$d_" BUILD="$build" bash "$source_dir/scripts/run-console.sh" >"$log" 2>&1
status=$?
set -e
((status != 0)) || fail "run-console.sh with the stale display :$display ended with status 0: $(cat "$log")"
grep -q "Cannot connect to the X display" "$log" || fail "the console did not fail on the stale display :$display: $(tail -n 20 "$log")"
[[ $(listing) == "$home_before" ]] ||
    fail "run-console.sh with a stale display changed the caller's HOME or runtime folder: $(diff <(echo "$home_before") <(listing))"
echo "run-console.sh with the stale display :$display failed and left the caller's HOME and runtime folder as they were"

# With a display the console stays up until it is closed; SIGTERM or a hang-up of the command
# stops it and the agent, and removes their objects, as the end does.
mkfifo "$work/display"
exec {displayfd}<>"$work/display"
Xvfb -displayfd "$displayfd" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$before" "$log" "$work"' EXIT
read -r -t 30 -u "$displayfd" number || fail "no X server for the run with a display"
exec {displayfd}>&-
for signal in TERM HUP; do
    signal_prefix="kr$$${signal,,}_"
    # Emptied here, not by the background command's own redirection, which may come after the
    # first look below and leave it reading the run before's lines.
    : >"$log"
    DISPLAY=":$number" KALYX_RUN_SHM_PREFIX="$signal_prefix" BUILD="$build" \
        bash "$source_dir/scripts/run-console.sh" >"$log" 2>&1 &
    run=$!
    for ((tries = 0; tries < 600; ++tries)); do
        grep -q "^run-console: console pid" "$log" && break
        sleep 0.1
    done
    started=$(sed -n 's/^run-console: .* pid \([0-9][0-9]*\)$/\1/p' "$log")
    [[ $(wc -w <<<"$started") == 2 ]] || fail "run-console.sh with a display started no console: $(cat "$log")"
    sleep 2
    kill "-$signal" "$run"
    for ((tries = 0; tries < 200; ++tries)); do
        kill -0 "$run" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$run" 2>/dev/null && fail "run-console.sh with a display still ran 20 s after SIG$signal"
    wait "$run" || true
    for pid in $started; do
        [[ -e /proc/$pid ]] && fail "SIG$signal to run-console.sh with a display left pid $pid: $(ps -o args= -p "$pid")"
    done
    [[ -z $(ls -A /dev/shm | grep -E "^$signal_prefix") ]] ||
        fail "SIG$signal to run-console.sh with a display left objects under $signal_prefix in /dev/shm"
    echo "SIG$signal to run-console.sh with a display stops the console and the agent and removes their objects"
done

# Another account, and a machine that lacks xdotool: a copy of the scripts that account can read,
# with a package query that says so and an apt-get that notes being called.
mkdir -p "$work/clone/scripts" "$work/bin"
mkdir -m 1777 "$work/notes"
cp "$source_dir/scripts/run-console.sh" "$source_dir/scripts/install-deps.sh" "$work/clone/scripts/"
cat >"$work/bin/dpkg-query" <<'QUERY_END'
#!/usr/bin/env bash
[[ ${!#} == xdotool ]] && exit 1
printf 'install ok installed'
QUERY_END
cat >"$work/bin/apt-get" <<'APT_END'
#!/usr/bin/env bash
echo "apt-get $*" >>"${0%/bin/apt-get}/notes/apt-get-called"
echo "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)" >&2
exit 100
APT_END
chmod 755 "$work" "$work/bin"/*
chmod -R a+rX "$work/clone" "$work/bin"
as_other=()
if ((EUID == 0)); then
    as_other=(setpriv --reuid 65534 --regid 65534 --clear-groups)
fi
set +e
"${as_other[@]}" env PATH="$work/bin:$PATH" HOME=/nonexistent \
    bash "$work/clone/scripts/run-console.sh" >"$log" 2>&1
status=$?
set -e
((status != 0)) || fail "run-console.sh by another account with xdotool missing ended with status 0: $(cat "$log")"
[[ ! -e $work/notes/apt-get-called ]] ||
    fail "run-console.sh by another account called $(cat "$work/notes/apt-get-called"): $(cat "$log")"
grep -q "missing packages: xdotool" "$log" || fail "run-console.sh did not name the missing package: $(cat "$log")"
grep -q "needs root" "$log" || fail "run-console.sh did not say that installing needs root: $(cat "$log")"
echo "run-console.sh by another account names the missing package and that installing it needs root"
