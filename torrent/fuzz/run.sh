#!/usr/bin/env bash
# Fuzzes the bencode reader, the metainfo parser and the magnet parser with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   bash torrent/fuzz/run.sh [SECONDS]     (default 60)
# Not part of CI. Findings are written to $FUZZ_DIR/findings.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_TO_RUN=${1:-60}
FUZZ_DIR=${FUZZ_DIR:-/tmp/kestro-fuzz}

if ! command -v clang++ >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends clang >/dev/null
fi

mkdir -p "$FUZZ_DIR/corpus" "$FUZZ_DIR/findings"
# Qt is built for position-independent code.
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. $(pkg-config --cflags Qt6Core) \
  torrent/fuzz/fuzz_torrent.cpp torrent/Bencode.cpp torrent/Metainfo.cpp torrent/Magnet.cpp \
  $(pkg-config --libs Qt6Core) -o "$FUZZ_DIR/fuzz_torrent"

# A few seeds: small torrents of each shape and a magnet link.
seed() { printf '%s' "$2" > "$FUZZ_DIR/corpus/$1"; }
H20=aaaaaaaaaaaaaaaaaaaa
seed single "d8:announce9:http://a/4:infod6:lengthi5e4:name1:x12:piece lengthi16384e6:pieces20:${H20}ee"
seed multi "d4:infod5:filesld6:lengthi3e4:pathl1:a1:beed4:attr1:p6:lengthi2e4:pathl4:.pad1:2eed6:lengthi1e4:pathl2:..1:ceee4:name1:m12:piece lengthi16384e6:pieces20:${H20}ee"
seed dht "d1:rd2:id20:${H20}5:nodes26:${H20}abcdef6:valuesl6:abcdefee1:t2:aa1:y1:re"
seed magnet "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn=a%20b+c&tr=udp%3A%2F%2Ft%3A1"

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$FUZZ_DIR/fuzz_torrent" "$FUZZ_DIR/corpus" -dict=torrent/fuzz/bencode.dict \
  -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -artifact_prefix="$FUZZ_DIR/findings/" -print_final_stats=1
