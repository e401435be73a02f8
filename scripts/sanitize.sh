#!/usr/bin/env bash
# Builds the engines' tests (core, torrent, extractors) with AddressSanitizer and
# UBSan in build-asan/ and runs them. Run it before an engine change lands; it is
# kept out of .ci/run because it is a second build of the engines. Warnings stay
# warnings here: the sanitizers give g++ false "maybe uninitialized" findings.
# Extra arguments go to ctest (for example: -R tst_HttpEngine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${KESTRO_ASAN_DIR:-build-asan}
LABELS=${KESTRO_ASAN_LABELS:-core|torrent|extractors}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_SANITIZE=ON -DKESTRO_WERROR=OFF >/dev/null
# Only the test programs of those labels (and what they need), not the window.
mapfile -t targets < <(cd "$BUILD" && ctest -N -L "$LABELS" | sed -n 's/^ *Test *#[0-9]*: \([A-Za-z0-9_]*\).*/\1/p' | sed 's/_plainDisk$//' | sort -u)
cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"
cd "$BUILD"
# Leaks are reported at exit; Qt's own one-time allocations are not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/../scripts/ubsan.supp}
# The web engine's tests run Chromium, whose own allocations ASan reports
# (new-delete-type-mismatch inside libQt6WebEngineCore).
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" -L "$LABELS" -E "WebEngine|WebView" "$@"
