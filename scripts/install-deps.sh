#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
set -euo pipefail

# Everything the commands, scripts and tests use beyond Debian's minimal system: the programs
# the scripts call (procps: ps and pgrep; git: the format check's file list) are listed even
# where another package brings them today.
packages=(
    cmake ninja-build g++ pkg-config clang-format ccache git procps
    clang libclang-rt-14-dev lld clang-16
    libssl-dev libx11-dev libboost-context-dev
    libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev
    xvfb xfonts-base x11-apps imagemagick xdotool libxtst-dev
    libxft-dev libfontconfig-dev fonts-dejavu-core fonts-symbola fonts-noto-color-emoji
)

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

# Another apt run (a second test command started beside this one, the system's own
# updates) holds apt's locks for a while: wait for them instead of failing at once.
wait_minutes=10
apt_get() {
    apt-get -o DPkg::Lock::Timeout=$((wait_minutes * 60)) "$@"
}

# Another account cannot install: it is told what is missing instead of apt's refusal.
if ((${#missing[@]})) && ((EUID != 0)); then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: installing them needs root: run this as root, or first: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # The package lists' lock is not covered by DPkg::Lock::Timeout on every apt version:
    # try again while another run holds it; any other failure ends the stage.
    errors=$(mktemp)
    trap 'rm -f "$errors"' EXIT
    for ((try = 1; ; try++)); do
        apt_get update 2> >(tee "$errors" >&2) && break
        wait
        grep -q "Could not get lock" "$errors" && ((try < wait_minutes * 6)) || exit 1
        echo "install-deps: another apt run holds the package lists; trying again in 10 s" >&2
        sleep 10
    done
    apt_get install -y --no-install-recommends "${missing[@]}"
fi
