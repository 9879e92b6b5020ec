#!/usr/bin/env bash
# Runs the console against the stand-in agent playing console/demo/agent-demo.json.
# With a display the console stays up until you close it. Without one it runs under a
# private Xvfb, signs in with the demo account through synthetic keys, saves a
# screenshot to the build folder and stops both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"

bash scripts/install-deps.sh
# Incremental: an existing build folder is brought up to date, a missing one is made.
if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD" -j "$(nproc)" --target neritvpn-console neritvpn_test_agent

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

"$BUILD/tests/neritvpn_test_agent" --script-file console/demo/agent-demo.json --no-input &
pids+=($!)

if [[ -n "${DISPLAY:-}" ]]; then
    "$BUILD/console/neritvpn-console"
    exit $?
fi

display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

"$BUILD/console/neritvpn-console" &
console=$!
pids+=("$console")

# The sign-in window comes after the agent is found and the start-up grace has passed.
# Points inside it: the e-mail field, the password field and Sign In (440 x 530 layout).
window=""
for _ in $(seq 100); do
    window="$(xdotool search --name '^NERIT VPN$' 2>/dev/null | head -n 1 || true)"
    [[ -n "$window" ]] && xdotool getwindowgeometry "$window" >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 5
if [[ -n "$window" ]]; then
    xdotool mousemove --window "$window" 220 310 click 1
    # A remembered address may already stand in the field: replace it.
    xdotool key --window "$window" ctrl+a
    xdotool type --window "$window" --delay 30 "demo@nerit.example"
    xdotool mousemove --window "$window" 220 398 click 1
    xdotool type --window "$window" --delay 30 "demo"
    xdotool mousemove --window "$window" 220 452 click 1
fi
sleep 4
xwd -root -silent | convert xwd:- "$BUILD/console-run.png"
echo "Screenshot: $BUILD/console-run.png"
kill -TERM "$console"
wait "$console" || true
