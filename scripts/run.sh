#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the program.
# Arguments are passed to the program (a link, a .torrent path, --hidden).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${KESTRO_BUILD_DIR:-build}
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
if [ -x "$BUILD/app/kestro" ]; then
  exec "$BUILD/app/kestro" "$@"
fi
echo "The desktop window is not built yet: this build has the headless engine only."
echo "Try: $BUILD/bench/kestro-bench   (lists the headless commands)"
exec "$BUILD/bench/kestro-bench" "$@"
