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
    printf '[config]\nLinkType=qemu\n' > "$settings"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: run this from a desktop session (or under xvfb-run)." >&2
    exit 1
fi
export TENLARIX_SYMBOL_FILE="${TENLARIX_SYMBOL_FILE:-$build/firmware/demo.elf}"
exec "$build/bin/tenlarix" "$@"
