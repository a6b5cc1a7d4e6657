#!/usr/bin/env bash
# Builds the sampling path with the thread sanitizer in its own folder (build-tsan/ or
# $TENLARIX_TSAN_BUILD_DIR) and runs the capture-store, sampling-thread and virtual-target
# tests there; any sanitizer report fails them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TENLARIX_TSAN_BUILD_DIR:-$root/build-tsan}"
"$root/scripts/install-deps.sh"
tests=(sampling_capturestore sampling_chunkpreparer sampling_records sampling_hssthread vtarget_library)
targets=()
for t in "${tests[@]}"; do
    targets+=("test_$t")
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTENLARIX_TSAN=ON
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
cd "$build"
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
ctest --output-on-failure --timeout 600 -R "$pattern"
