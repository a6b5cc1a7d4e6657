#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tenlarix on the demo firmware. The build tree's
# settings choose the virtual target (QEMU running the demo) unless they say otherwise.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TENLARIX_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

settings="$build/bin/Tenlarix.ini"
if [ ! -f "$settings" ]; then
    # All four keys, as the settings window writes them: a key left out reads as 0 at start.
    printf '[config]\nLinkType=qemu\nLinkSpeed=10000\nRefreshPoints=3000\nSamplingRate=1000\n' \
        > "$settings"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: run this from a desktop session (or under xvfb-run)." >&2
    exit 1
fi
export TENLARIX_SYMBOL_FILE="${TENLARIX_SYMBOL_FILE:-$build/firmware/demo.elf}"
exec "$build/bin/tenlarix" "$@"
