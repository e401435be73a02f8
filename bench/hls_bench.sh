#!/usr/bin/env bash
# Compares our HLS downloader (kestro-bench hls) with `ffmpeg -c copy` on the
# same streams, served by Debian's nginx on 127.0.0.1, in one run:
#   ts-explicit-iv   AES-128 MPEG-TS segments, IV written in the key tag
#   ts-sequence-iv   AES-128 MPEG-TS segments, IV from the media sequence (starts at 7)
#   fmp4-single      fragmented MP4 in one file: init section and fragments by byte range
# Our outputs are checked outside the timed part: `ffmpeg -v error -xerror -i OUT
# -f null -` must exit 0, and the TS outputs must equal the segments decrypted
# by openssl, byte for byte.
#
#   bash bench/hls_bench.sh             180 s of 720p video at 10 Mbit/s
#   QUICK=1 bash bench/hls_bench.sh     20 s, for a quick check
#   DURATION=600 SIZE=1920x1080 bash bench/hls_bench.sh
#
# REPEAT runs of each (default 3); the median wall time is compared.
# KESTRO_BUILD_DIR is the build folder (default <repo>/build); the driver is
# built there when it is missing.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KESTRO_BUILD_DIR:-$REPO/build}
BENCH=$BUILD/bench/kestro-bench
if [ "${QUICK:-0}" = 1 ]; then
  DURATION=${DURATION:-20}
else
  DURATION=${DURATION:-180}
fi
SIZE=${SIZE:-1280x720}
BITRATE=${BITRATE:-10M}
REPEAT=${REPEAT:-3}

# --- tools -------------------------------------------------------------------
. "$REPO/bench/lib/nginx.sh"
need_tool nginx nginx /usr/sbin/nginx
need_tool ffmpeg ffmpeg
need_tool openssl openssl
need_tool curl curl
need_tool time /usr/bin/time
install_needed
build_driver
if ! driver_has hls; then
  echo "kestro-bench has no 'hls' command" >&2
  exit 1
fi

# --- streams -----------------------------------------------------------------
make_work kestro-hls-bench
WWW=$WORK/www
mkdir -p "$WWW/ts-explicit-iv" "$WWW/ts-sequence-iv" "$WWW/fmp4-single"

echo "Making a ${DURATION} s ${SIZE} source with ffmpeg"
ffmpeg -v error -f lavfi -i "testsrc2=size=${SIZE}:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$DURATION" -c:v libx264 -preset ultrafast -b:v "$BITRATE" -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k \
  "$WORK/source.mp4"

openssl rand 16 >"$WORK/key.bin"
KEY_HEX=$(od -An -tx1 "$WORK/key.bin" | tr -d ' \n')
IV_HEX=$(openssl rand -hex 16)
for d in ts-explicit-iv ts-sequence-iv; do cp "$WORK/key.bin" "$WWW/$d/key.bin"; done
printf 'key.bin\n%s\n%s\n' "$WORK/key.bin" "$IV_HEX" >"$WORK/keyinfo-explicit"
printf 'key.bin\n%s\n' "$WORK/key.bin" >"$WORK/keyinfo-sequence"

echo "Segmenting: AES-128 with an explicit IV, with the sequence IV, and single-file fragmented MP4"
ffmpeg -v error -i "$WORK/source.mp4" -c copy -f hls -hls_time 4 -hls_playlist_type vod \
  -hls_key_info_file "$WORK/keyinfo-explicit" -hls_segment_filename "$WWW/ts-explicit-iv/seg_%04d.ts" \
  "$WWW/ts-explicit-iv/index.m3u8"
ffmpeg -v error -i "$WORK/source.mp4" -c copy -f hls -hls_time 4 -hls_playlist_type vod -start_number 7 \
  -hls_key_info_file "$WORK/keyinfo-sequence" -hls_segment_filename "$WWW/ts-sequence-iv/seg_%04d.ts" \
  "$WWW/ts-sequence-iv/index.m3u8"
# ffmpeg writes each segment's sequence number as an explicit IV; without the
# attribute the reader must derive the very same IV from the media sequence.
sed -i 's/,IV=0x[0-9a-fA-F]*//' "$WWW/ts-sequence-iv/index.m3u8"
ffmpeg -v error -i "$WORK/source.mp4" -c copy -f hls -hls_time 4 -hls_playlist_type vod \
  -hls_segment_type fmp4 -hls_flags single_file -hls_segment_filename "$WWW/fmp4-single/stream.m4s" \
  "$WWW/fmp4-single/index.m3u8"
grep -q 'IV=0x' "$WWW/ts-explicit-iv/index.m3u8" || { echo "explicit-IV playlist has no IV" >&2; exit 1; }
if grep -q 'IV=' "$WWW/ts-sequence-iv/index.m3u8"; then echo "sequence-IV playlist has an IV" >&2; exit 1; fi
grep -q 'EXT-X-MAP:.*BYTERANGE' "$WWW/fmp4-single/index.m3u8" || echo "note: the fMP4 playlist's map has no byte range"
chmod -R a+rX "$WWW"

# The TS reference: every segment decrypted by openssl, in playlist order.
reference_ts() { # reference_ts DIR IV_MODE -> sha256
  local dir=$1 mode=$2 seq iv
  seq=$(sed -n 's/^#EXT-X-MEDIA-SEQUENCE:\([0-9]*\).*/\1/p' "$dir/index.m3u8" | head -1)
  seq=${seq:-0}
  grep -v '^#' "$dir/index.m3u8" | grep -v '^$' | while read -r seg; do
    if [ "$mode" = explicit ]; then iv=$IV_HEX; else iv=$(printf '%032x' "$seq"); fi
    openssl aes-128-cbc -d -K "$KEY_HEX" -iv "$iv" -in "$dir/$seg"
    seq=$((seq + 1))
  done | sha256sum | cut -d' ' -f1
}
declare -A REFERENCE
REFERENCE[ts-explicit-iv]=$(reference_ts "$WWW/ts-explicit-iv" explicit)
REFERENCE[ts-sequence-iv]=$(reference_ts "$WWW/ts-sequence-iv" sequence)
echo "Streams: $(du -sh "$WWW" | cut -f1) in $(find "$WWW" -name '*.ts' -o -name '*.m4s' | wc -l) media files"

# --- server ------------------------------------------------------------------
start_nginx "types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/iso.segment m4s; application/octet-stream bin; }" \
  "root $WWW;"
curl -sSf -o /dev/null "$BASE/ts-explicit-iv/index.m3u8"
echo "nginx on $BASE (pid $NGINX_PID)"

# --- runs --------------------------------------------------------------------
FAILURES=0
declare -A WALL CHECK

# timed KEY COMMAND...: one timed run; appends its wall time to $WORK/KEY.times.
timed() {
  local key=$1
  shift
  sync
  if ! /usr/bin/time -f '%e' -o "$WORK/time.txt" "$@" >"$WORK/run.log" 2>&1; then
    echo "  $key: FAILED (exit code)"
    sed 's/^/    /' "$WORK/run.log" | tail -5
    FAILURES=$((FAILURES + 1))
    return 1
  fi
  tail -1 "$WORK/time.txt" >>"$WORK/$key.times"
}

median() { sort -n "$1" | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }

CASES=(ts-explicit-iv ts-sequence-iv fmp4-single)
for c in "${CASES[@]}"; do
  url="$BASE/$c/index.m3u8"
  ext=ts
  [ "$c" = fmp4-single ] && ext=mp4
  echo "$c"
  ours_ok=1
  for i in $(seq "$REPEAT"); do
    out="$WORK/out/ours.$ext"
    rm -f "$out" "$WORK/out/ffmpeg.$ext"
    timed "$c-ours" "$BENCH" hls "$url" -o "$out" || { ours_ok=0; break; }
    timed "$c-ffmpeg" ffmpeg -v error -y -i "$url" -c copy "$WORK/out/ffmpeg.$ext" || break
  done
  [ -s "$WORK/$c-ours.times" ] && WALL[$c-ours]=$(median "$WORK/$c-ours.times")
  [ -s "$WORK/$c-ffmpeg.times" ] && WALL[$c-ffmpeg]=$(median "$WORK/$c-ffmpeg.times")

  # Checks of our last output, untimed.
  CHECK[$c]="-"
  if [ "$ours_ok" = 1 ] && [ -e "$WORK/out/ours.$ext" ]; then
    if ffmpeg -v error -xerror -i "$WORK/out/ours.$ext" -f null - >"$WORK/check.log" 2>&1; then
      CHECK[$c]="exit 0"
    else
      CHECK[$c]="FAILED"
      FAILURES=$((FAILURES + 1))
      sed 's/^/    /' "$WORK/check.log" | tail -5
    fi
    if [ -n "${REFERENCE[$c]:-}" ]; then
      if [ "$(sha256sum "$WORK/out/ours.$ext" | cut -d' ' -f1)" = "${REFERENCE[$c]}" ]; then
        CHECK[$c]="${CHECK[$c]}, bytes = openssl"
      else
        CHECK[$c]="${CHECK[$c]}, bytes DIFFER"
        FAILURES=$((FAILURES + 1))
      fi
    fi
  fi
  printf '  ours %ss  ffmpeg %ss  (%s runs, median)\n' "${WALL[$c-ours]:--}" "${WALL[$c-ffmpeg]:--}" "$REPEAT"
done

# --- table -------------------------------------------------------------------
echo
printf '%-16s %10s %10s %12s   %s\n' "HLS case" "ours s" "ffmpeg s" "wall o/f" "ffmpeg -xerror on ours"
for c in "${CASES[@]}"; do
  printf '%-16s %10s %10s %12s   %s\n' "$c" "${WALL[$c-ours]:--}" "${WALL[$c-ffmpeg]:--}" \
    "$(ratio "${WALL[$c-ours]:-}" "${WALL[$c-ffmpeg]:-}")" "${CHECK[$c]}"
done
echo "target: HLS wall ours/ffmpeg <= 1.0; ffmpeg -v error -xerror exits 0 on our outputs"

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES run(s) or check(s) failed"
  exit 1
fi
