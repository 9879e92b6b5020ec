#!/usr/bin/env bash
# Runs the console against the stand-in agent playing console/demo/agent-demo.json, both in
# an IPC domain and under a shared-memory name prefix of their own (KA_IPC_SHM_PREFIX), so
# that they meet no real agent or console, and removes their objects from /dev/shm when it
# ends. With a display the console stays up until you close it; sign in with the demo
# account, "demo@nerit.example" and "demo".
# Without one it runs under a private Xvfb, signs in with the demo account through
# synthetic keys (the password is typed from the demo file, never put on a command line),
# saves a screenshot of the signed-in console window to the build folder and stops both
# programs.
#
# Both programs run with a HOME and runtime folder of this run's own, removed at the end, with
# or without a display: what the demo console keeps or reports (a start-up failure record, as
# a stale DISPLAY leaves) never reaches the user's own console. The X authority stays the
# user's (XAUTHORITY, else ~/.Xauthority).
#
# The prefix is "kr<pid>_", or KALYX_RUN_SHM_PREFIX when the caller gives one ("kr", letters
# or digits, "_"). The command prints it, the IPC domain and the pid of each program it
# starts; at the end it stops them (SIGTERM, SIGKILL after 10 s), waits for them to exit
# and only then removes the objects under its prefix. A program that had to be killed
# makes the command fail. SIGTERM, SIGINT and a hang-up (the terminal closed) end the command
# the same way, with or without a display: every program it started is stopped first.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
DEMO=console/demo/agent-demo.json
# The shared-memory objects of this run are named under it, and removed by it at the end.
# The form keeps "<prefix>*" from matching any name but this run's.
prefix="${KALYX_RUN_SHM_PREFIX:-kr$$_}"
if [[ ! $prefix =~ ^kr[A-Za-z0-9]+_$ || ${#prefix} -gt 32 ]]; then
    echo "KALYX_RUN_SHM_PREFIX must be \"kr\", letters or digits and \"_\", 32 bytes at most: '$prefix'" >&2
    exit 2
fi

bash scripts/install-deps.sh
# The programs the run without a display drives: a package list that lacks one of them says
# so here, before anything starts, rather than as a window that never came.
missing=()
for program in Xvfb xdotool xwd convert; do
    command -v "$program" >/dev/null || missing+=("$program")
done
if [[ -z ${DISPLAY:-} ]] && ((${#missing[@]})); then
    echo "run-console: missing programs: ${missing[*]} (scripts/install-deps.sh should have installed them)" >&2
    exit 1
fi
# Incremental: an existing build folder is brought up to date, a missing one is made.
if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD" -j "$(nproc)" --target neritvpn-console neritvpn_test_agent

pids=()
scratch="$(mktemp -d)"
# The programs run in the scratch folder: their remote objects make their layered
# configuration folders ("systemConfig") in the working folder, which is not the clone's.
BUILD="$(cd "$BUILD" && pwd)"
DEMO="$PWD/$DEMO"
cd "$scratch"
export KA_IPC_SHM_PREFIX="$prefix"
export NERITVPN_IPC_DOMAIN="demo$$"
echo "run-console: shared-memory prefix $KA_IPC_SHM_PREFIX, IPC domain $NERITVPN_IPC_DOMAIN"

# The session of this run only. Xlib finds the display's authority through HOME unless
# XAUTHORITY names it, so the user's is named before HOME changes.
if [[ -z ${XAUTHORITY:-} && -n ${HOME:-} && -f $HOME/.Xauthority ]]; then
    export XAUTHORITY="$HOME/.Xauthority"
fi
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

# Starts a program in the background and names it and its pid on the command's own output,
# whatever the caller redirects the program's to.
exec {said}>&1
start() {
    local what=$1
    shift
    "$@" {said}>&- &
    pids+=($!)
    echo "run-console: $what pid $!" >&"$said"
}

# Whether a child has exited; a zombie has, and holds nothing of the run any more.
exited() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    stat="${stat##*) }"
    [[ ${stat%% *} == Z ]]
}

# Waits until every child in the arguments has exited or the tenths of a second run out;
# prints those still running.
still_running() {
    local tenths=$1 pid i left
    shift
    for ((i = 0; i < tenths; ++i)); do
        left=()
        for pid in "$@"; do exited "$pid" || left+=("$pid"); done
        ((${#left[@]} == 0)) && return 0
        sleep 0.1
    done
    echo "${left[@]}"
}

# The objects under the prefix go only once every program that may still make one has
# exited.
cleanup() {
    local killed=0 pid left
    set +e
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    left="$(still_running 100 "${pids[@]}")"
    for pid in $left; do
        echo "run-console: pid $pid did not end within 10 s of SIGTERM; killing it" >&2
        kill -KILL "$pid" 2>/dev/null
        killed=1
    done
    left="$(still_running 100 $left)"
    [[ -n $left ]] && echo "run-console: pid $left did not end after SIGKILL" >&2
    for pid in "${pids[@]}"; do
        [[ " $left " == *" $pid "* ]] || wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
    local objects=()
    shopt -s nullglob
    objects=(/dev/shm/"$KA_IPC_SHM_PREFIX"*)
    rm -f "${objects[@]}"
    echo "run-console: removed ${#objects[@]} shared-memory objects under $KA_IPC_SHM_PREFIX"
    if ((killed)) || [[ -n $left ]]; then
        exit 1
    fi
}
trap cleanup EXIT
# The programs run in the background and the command waits for them, so that a signal is
# handled at once (a foreground program would hold the trap until it ended).
for signal in TERM INT HUP; do
    # shellcheck disable=SC2064
    trap "echo 'run-console: SIG$signal: stopping the programs it started' >&2 || true; exit $((128 + $(kill -l $signal)))" \
        "$signal"
done

start "stand-in agent" "$BUILD/tests/neritvpn_test_agent" --domain "$NERITVPN_IPC_DOMAIN" --script-file "$DEMO" \
    --no-input >/dev/null

if [[ -n "${DISPLAY:-}" ]]; then
    start console "$BUILD/console/neritvpn-console"
    set +e
    wait "${pids[-1]}"
    status=$?
    set -e
    pids=("${pids[0]}")
    exit "$status"
fi

# A private server on a display number it picks itself (-displayfd), so no running
# server is ever taken over.
mkfifo "$scratch/display"
exec {displayfd}<>"$scratch/display"
start "X server" Xvfb -displayfd "$displayfd" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1
if ! read -r -t 30 -u "$displayfd" number; then
    echo "run-console: the X server (Xvfb) gave no display within 30 s" >&2
    exit 1
fi
exec {displayfd}>&-
export DISPLAY=":$number"

start console "$BUILD/console/neritvpn-console" >"$scratch/console.log" 2>&1

# What the console left of its own words: its output, the end of its runtime log and its
# start-up failure record, which it keeps in this run's HOME.
console_words() {
    local folder="$HOME/KaCrashDumps/NeritVpnConsole" file
    if [[ -s $scratch/console.log ]]; then
        echo "Its output, last lines:"
        tail -n 20 "$scratch/console.log"
    else
        echo "It printed nothing."
    fi
    for file in "$folder/NeritVpnConsole_runtime.log" "$folder/last_startup_failure.txt"; do
        [[ -s $file ]] || continue
        echo "$(basename "$file"), last lines:"
        tail -n 20 "$file"
    done
}

# Why a window did not come: the console's state (its exit status when it ended), its words,
# the visible windows and a screenshot.
window_missing() {
    local title="$1" width="$2" console="${pids[-1]}" status id windows=0
    echo "No window '$title' $width pixels wide came up."
    if exited "$console"; then
        set +e
        wait "$console"
        status=$?
        set -e
        echo "The console (pid $console) ended with status $status."
    else
        echo "The console (pid $console) still runs after 30 s."
    fi
    console_words
    echo "Visible windows:"
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        echo "  '$(xdotool getwindowname "$id" 2>/dev/null)' $(window_width "$id") pixels wide"
        windows=$((windows + 1))
    done
    ((windows)) || echo "  none"
    xwd -root -silent | convert xwd:- "$BUILD/console-run-failed.png" 2>/dev/null &&
        echo "The screen: $BUILD/console-run-failed.png"
}

window_width() {
    xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^WIDTH=//p'
}

# Puts into `found` the id of the visible window with this title and width, once it is up (at
# most 30 s). Run in the command's own shell, not a subshell, so that it can wait for a
# console that ended and tell its exit status.
wait_window() {
    local title="$1" width="$2" id
    for _ in $(seq 300); do
        for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
            if [[ "$(window_width "$id")" == "$width" ]]; then
                found=$id
                return 0
            fi
        done
        exited "${pids[-1]}" && break
        sleep 0.1
    done
    window_missing "$title" "$width" >&2
    return 1
}

# The sign-in window comes once the agent is found and the start-up grace has passed.
# Keys go to the window under the pointer (XTEST; no window manager runs here); the
# window opens centred on the screen, so the pointer moves relative to it.
wait_window 'NERIT VPN' 440
window=$found
xdotool mousemove --window "$window" --sync 220 294 click 1
xdotool key ctrl+a
sed -n 's/.*"email": *"\([^"]*\)".*/\1/p' "$DEMO" | head -n 1 | tr -d '\n' | xdotool type --delay 20 --file -
xdotool mousemove --window "$window" --sync 220 372 click 1
sed -n 's/.*"password": *"\([^"]*\)".*/\1/p' "$DEMO" | head -n 1 | tr -d '\n' | xdotool type --delay 20 --file -
xdotool key Return
wait_window 'NERIT VPN Console' 1260
console_window=$found
# The catalog arrives a step after the sign-in: its first row's lock badge is drawn.
for _ in $(seq 100); do
    pixel="$(xwd -id "$console_window" -silent | convert xwd:- -crop 1x1+285+168 -depth 8 txt:- 2>/dev/null | tail -n 1)"
    [[ "$pixel" == *"#7C3939"* || "$pixel" == *"#2E784E"* ]] && break
    sleep 0.1
done
xwd -id "$console_window" -silent | convert xwd:- "$BUILD/console-run.png"
echo "Screenshot: $BUILD/console-run.png"
