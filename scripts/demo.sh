#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tenlarix.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TENLARIX_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$build/bin/tenlarix" "$@"
