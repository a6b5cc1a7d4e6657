#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test dependencies is missing.
# Runs "apt-get update" only when something has to be installed.
set -euo pipefail

packages=(
    cmake g++ make pkg-config ccache python3
    qtbase5-dev qtbase5-dev-tools
    libqcustomplot-dev
    libfftw3-dev
    gdb-multiarch
    gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
    libstdc++-arm-none-eabi-newlib
    qemu-system-arm socat
    python3
    xvfb xauth
    dpkg-dev file groff-base
    fonts-noto-cjk fonts-dejavu-core fonts-wqy-microhei
    poppler-utils
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
