#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format ccache
    clang libclang-rt-14-dev lld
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

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
