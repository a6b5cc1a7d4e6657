#!/usr/bin/env bash
# Installs what is missing, builds everything, and starts Tenlarix on the demo firmware. The
# virtual target (QEMU running the demo) is the link type unless the settings file names one.
# Extra arguments go to the program (framework options such as -style); a file named there
# replaces the demo firmware.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TENLARIX_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

# The build tree's bin folder is writable, so the program keeps its settings there.
settings="$build/bin/Tenlarix.ini"
# Only the link type is set; every other key keeps its starting value.
if [ ! -f "$settings" ]; then
    printf '[config]\nLinkType=qemu\n' > "$settings"
elif ! grep -q '^LinkType=' "$settings"; then
    # The user's file names no link type: the demo runs on the virtual target.
    if grep -q '^\[config\]' "$settings"; then
        sed -i 's/^\[config\]$/[config]\nLinkType=qemu/' "$settings"
    else
        printf '\n[config]\nLinkType=qemu\n' >> "$settings"
    fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: run this from a desktop session (or under xvfb-run)." >&2
    exit 1
fi
exec "$build/bin/tenlarix" "$build/firmware/demo.elf" "$@"
