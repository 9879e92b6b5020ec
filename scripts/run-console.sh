#!/usr/bin/env bash
# Runs the console against the stand-in agent playing console/demo/agent-demo.json, both in
# an IPC domain and under a shared-memory name prefix of their own (KA_IPC_SHM_PREFIX), so
# that they meet no real agent or console, and removes their objects from /dev/shm when it
# ends. With a display the console stays up until you close it.
# Without one it runs under a private Xvfb, signs in with the demo account through
# synthetic keys (the password is typed from the demo file, never put on a command line),
# saves a screenshot of the signed-in console window to the build folder and stops both
# programs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
DEMO=console/demo/agent-demo.json

bash scripts/install-deps.sh
# Incremental: an existing build folder is brought up to date, a missing one is made.
if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD" -j "$(nproc)" --target neritvpn-console neritvpn_test_agent

pids=()
scratch="$(mktemp -d)"
# The shared-memory objects of this run are named under it, and removed by it at the end.
export KA_IPC_SHM_PREFIX="kr$$_"
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
    rm -f /dev/shm/"$KA_IPC_SHM_PREFIX"*
}
trap cleanup EXIT

export NERITVPN_IPC_DOMAIN="demo$$"
"$BUILD/tests/neritvpn_test_agent" --domain "$NERITVPN_IPC_DOMAIN" --script-file "$DEMO" --no-input >/dev/null &
pids+=($!)

if [[ -n "${DISPLAY:-}" ]]; then
    "$BUILD/console/neritvpn-console"
    exit $?
fi

# A private server on a display number it picks itself (-displayfd), so no running
# server is ever taken over.
mkfifo "$scratch/display"
exec {displayfd}<>"$scratch/display"
Xvfb -displayfd "$displayfd" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 30 -u "$displayfd" number
exec {displayfd}>&-
export DISPLAY=":$number"
# The console's own session: HOME and runtime folder of this run only.
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch"

"$BUILD/console/neritvpn-console" >"$scratch/console.log" 2>&1 &
console=$!
pids+=("$console")

# The id of the visible window with this title and width, once it is up (at most 30 s).
wait_window() {
    local title="$1" width="$2" id geometry
    for _ in $(seq 300); do
        for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
            geometry="$(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Width: //p')"
            if [[ "$geometry" == "$width" ]]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    echo "No window '$title' $width pixels wide came up." >&2
    return 1
}

# The sign-in window comes once the agent is found and the start-up grace has passed.
# Keys go to the window under the pointer (XTEST; no window manager runs here); the
# window opens centred on the screen, so the pointer moves relative to it.
window="$(wait_window 'NERIT VPN' 440)"
xdotool mousemove --window "$window" --sync 220 312 click 1
xdotool key ctrl+a
sed -n 's/.*"email": *"\([^"]*\)".*/\1/p' "$DEMO" | head -n 1 | tr -d '\n' | xdotool type --delay 20 --file -
xdotool mousemove --window "$window" --sync 220 398 click 1
sed -n 's/.*"password": *"\([^"]*\)".*/\1/p' "$DEMO" | head -n 1 | tr -d '\n' | xdotool type --delay 20 --file -
xdotool key Return
console_window="$(wait_window 'NERIT VPN Console' 1260)"
# The catalog arrives a step after the sign-in: its first row's lock badge is drawn.
for _ in $(seq 100); do
    pixel="$(xwd -id "$console_window" -silent | convert xwd:- -crop 1x1+285+168 -depth 8 txt:- 2>/dev/null | tail -n 1)"
    [[ "$pixel" == *"#7C3939"* || "$pixel" == *"#2E7D57"* ]] && break
    sleep 0.1
done
xwd -id "$console_window" -silent | convert xwd:- "$BUILD/console-run.png"
echo "Screenshot: $BUILD/console-run.png"
kill -TERM "$console"
wait "$console" || true
