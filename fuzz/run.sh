#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) and runs
# each for SECONDS over its seeds. Not part of CI.
#   bash fuzz/run.sh [SECONDS] [TARGET...]      (default 60 s, every target)
# Findings go to $FUZZ_DIR/findings/<target>/, the grown corpus to
# $FUZZ_DIR/corpus/<target>/; the build to $FUZZ_BUILD ($FUZZ_DIR/build).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
shift || true
FUZZ_DIR=${FUZZ_DIR:-/tmp/kestro-fuzz}
FUZZ_BUILD=${FUZZ_BUILD:-$FUZZ_DIR/build}
ALL="fuzz_torrent fuzz_hls_playlist fuzz_m4a fuzz_mp4_join fuzz_chunk_plan fuzz_history fuzz_preferences
     fuzz_names fuzz_peer_wire fuzz_utp fuzz_tracker fuzz_dht fuzz_page"
TARGETS=${*:-$ALL}

if ! command -v clang++ >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends clang >/dev/null
fi

CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_FUZZ=ON >/dev/null
# shellcheck disable=SC2086
ninja -C "$FUZZ_BUILD" $TARGETS

for t in $TARGETS; do
  corpus="$FUZZ_DIR/corpus/$t"
  mkdir -p "$corpus" "$FUZZ_DIR/findings/$t"
  [ -d "fuzz/seeds/$t" ] && cp -n fuzz/seeds/"$t"/* "$corpus"/ 2>/dev/null || true
  dict=()
  case $t in fuzz_torrent|fuzz_tracker|fuzz_dht) dict=(-dict=fuzz/seeds/bencode.dict) ;; esac
  [ -f "fuzz/seeds/$t.dict" ] && dict=(-dict="fuzz/seeds/$t.dict")
  echo "== $t (${SECONDS_TO_RUN}s)"
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$FUZZ_BUILD/fuzz/$t" "$corpus" "${dict[@]}" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$FUZZ_DIR/findings/$t/" -print_final_stats=1
done
