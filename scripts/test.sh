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
# Each test holds one of nproc processors, except the few that mostly wait for
# real seeds (KESTRO_WAITING_TESTS in tests/CMakeLists.txt): they take the
# extra slots, so a waiting test does not leave a processor idle.
cpus=$(nproc)
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}]}]}\n' \
  "$cpus" > processors.json
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$((2 * cpus))" --resource-spec-file processors.json "$@"
