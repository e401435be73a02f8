#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
# Extra arguments go to ctest (for example: -L core, -R tst_Bencode).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${KESTRO_BUILD_DIR:-build}
# The compiler cache lives outside the repo and is shared between clones.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
cd "$BUILD"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@"
