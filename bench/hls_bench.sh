#!/usr/bin/env bash
# Compares our HLS downloader (kestro-bench hls) with `ffmpeg -c copy` on the
# same streams, served by Debian's nginx on 127.0.0.1, in one run:
#   ts-200           200 clear MPEG-TS segments (about 155 MB)
#   ts-100k          100,000 small MPEG-TS segments (752 bytes each)
#   ts-explicit-iv   AES-128 MPEG-TS segments, IV written in the key tag
#   ts-sequence-iv   AES-128 MPEG-TS segments, IV from the media sequence (starts at 7)
#   fmp4-single      fragmented MP4 in one file: init section and fragments by byte range
#   fmp4-audio       a master playlist whose sound is a rendition of its own (fragmented MP4)
# Our outputs are checked outside the timed part: `ffmpeg -v error -xerror -i OUT
# -f null -` must exit 0 (except on the 100,000-segment TS, cut inside a frame), the clear and AES-128 TS outputs must equal the
# segments (decrypted by openssl) byte for byte, and ffprobe must find the
# video and the audio stream in the fmp4-audio output.
#
#   bash bench/hls_bench.sh             180 s of 720p video at 10 Mbit/s for the AES and fMP4 cases
#   QUICK=1 bash bench/hls_bench.sh     20 s, for a quick check (ts-200 and ts-100k keep their size)
#   DURATION=600 SIZE=1920x1080 bash bench/hls_bench.sh
#   CASES="ts-200 ts-100k" bash bench/hls_bench.sh
#
# REPEAT runs of each (default 2), ours and ffmpeg alternating which goes
# first; the best wall time of each is compared, and our peak resident memory
# (the largest of our runs) is shown.
# KESTRO_BUILD_DIR is the build folder (default <repo>/build); the driver is
# built there when it is missing. BENCH_CPUS (a taskset list such as "11,12")
# pins ours and ffmpeg alike to those cores; nginx stays where it runs.
# BEFORE_BENCH names another kestro-bench (an earlier build) run in the same
# rounds, so that a change is measured before and after beside ffmpeg.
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
REPEAT=${REPEAT:-2}
ALL_CASES=(ts-200 ts-100k ts-explicit-iv ts-sequence-iv fmp4-single fmp4-audio)
read -r -a CASES <<<"${CASES:-${ALL_CASES[*]}}"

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
mkdir -p "$WWW/ts-explicit-iv" "$WWW/ts-sequence-iv" "$WWW/fmp4-single" "$WWW/ts-200" "$WWW/ts-100k" "$WWW/fmp4-audio"

# wants CASE...: whether any of the cases is to run.
wants() {
  local c
  for c in "$@"; do [[ " ${CASES[*]} " == *" $c "* ]] && return 0; done
  return 1
}

if wants ts-explicit-iv ts-sequence-iv fmp4-single fmp4-audio; then
  echo "Making a ${DURATION} s ${SIZE} source with ffmpeg"
  ffmpeg -v error -f lavfi -i "testsrc2=size=${SIZE}:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$DURATION" -c:v libx264 -preset ultrafast -b:v "$BITRATE" -g 60 -pix_fmt yuv420p -c:a aac -b:a 128k \
    "$WORK/source.mp4"
fi

openssl rand 16 >"$WORK/key.bin"
KEY_HEX=$(od -An -tx1 "$WORK/key.bin" | tr -d ' \n')
IV_HEX=$(openssl rand -hex 16)
for d in ts-explicit-iv ts-sequence-iv; do cp "$WORK/key.bin" "$WWW/$d/key.bin"; done
printf 'key.bin\n%s\n%s\n' "$WORK/key.bin" "$IV_HEX" >"$WORK/keyinfo-explicit"
printf 'key.bin\n%s\n' "$WORK/key.bin" >"$WORK/keyinfo-sequence"

if wants ts-explicit-iv; then
  ffmpeg -v error -i "$WORK/source.mp4" -c copy -f hls -hls_time 4 -hls_playlist_type vod \
    -hls_key_info_file "$WORK/keyinfo-explicit" -hls_segment_filename "$WWW/ts-explicit-iv/seg_%04d.ts" \
    "$WWW/ts-explicit-iv/index.m3u8"
  grep -q 'IV=0x' "$WWW/ts-explicit-iv/index.m3u8" || { echo "explicit-IV playlist has no IV" >&2; exit 1; }
fi
if wants ts-sequence-iv; then
  ffmpeg -v error -i "$WORK/source.mp4" -c copy -f hls -hls_time 4 -hls_playlist_type vod -start_number 7 \
    -hls_key_info_file "$WORK/keyinfo-sequence" -hls_segment_filename "$WWW/ts-sequence-iv/seg_%04d.ts" \
    "$WWW/ts-sequence-iv/index.m3u8"
  # ffmpeg writes each segment's sequence number as an explicit IV; without the
  # attribute the reader must derive the very same IV from the media sequence.
  sed -i 's/,IV=0x[0-9a-fA-F]*//' "$WWW/ts-sequence-iv/index.m3u8"
  if grep -q 'IV=' "$WWW/ts-sequence-iv/index.m3u8"; then echo "sequence-IV playlist has an IV" >&2; exit 1; fi
fi
if wants fmp4-single; then
  ffmpeg -v error -i "$WORK/source.mp4" -c copy -f hls -hls_time 4 -hls_playlist_type vod \
    -hls_segment_type fmp4 -hls_flags single_file -hls_segment_filename "$WWW/fmp4-single/stream.m4s" \
    "$WWW/fmp4-single/index.m3u8"
  grep -q 'EXT-X-MAP:.*BYTERANGE' "$WWW/fmp4-single/index.m3u8" || echo "note: the fMP4 playlist's map has no byte range"
fi
if wants fmp4-audio; then
  # The sound in a rendition of its own: video and audio each as fragmented
  # MP4 with its own init section, one master playlist naming both.
  ffmpeg -v error -i "$WORK/source.mp4" -map 0:v -map 0:a -c copy -f hls -hls_time 4 -hls_playlist_type vod \
    -hls_segment_type fmp4 -var_stream_map "v:0,agroup:aud a:0,agroup:aud,default:yes" \
    -master_pl_name master.m3u8 -hls_segment_filename "$WWW/fmp4-audio/s%v_%04d.m4s" "$WWW/fmp4-audio/s%v.m3u8"
  grep -q 'TYPE=AUDIO.*URI=' "$WWW/fmp4-audio/master.m3u8" || { echo "the master has no audio rendition" >&2; exit 1; }
fi

if wants ts-200 ts-100k; then
  # 200 one-second segments at a constant 6.2 Mbit/s: about 155 MB.
  echo "Making the 200-segment stream"
  ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=30" -t 200 -c:v libx264 -preset ultrafast -b:v 6200k \
    -minrate 6200k -maxrate 6200k -bufsize 2M -x264-params nal-hrd=cbr -g 30 -pix_fmt yuv420p -an -f mpegts \
    "$WORK/cbr.ts"
  ffmpeg -v error -i "$WORK/cbr.ts" -c copy -f hls -hls_time 1 -hls_playlist_type vod \
    -hls_segment_filename "$WWW/ts-200/seg_%04d.ts" "$WWW/ts-200/index.m3u8"
fi
if wants ts-100k; then
  # 100,000 segments: the same TS cut every 4 packets, so that the segments
  # joined are that TS again.
  echo "Making the 100,000-segment stream"
  head -c $((100000 * 752)) "$WORK/cbr.ts" >"$WORK/cut.ts"
  (cd "$WWW/ts-100k" && split -b 752 -d -a 6 --additional-suffix=.ts "$WORK/cut.ts" s)
  {
    printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n'
    seq -f 's%06g.ts' 0 99999 | awk '{ print "#EXTINF:0.002,"; print }'
    printf '#EXT-X-ENDLIST\n'
  } >"$WWW/ts-100k/index.m3u8"
  [ "$(find "$WWW/ts-100k" -name '*.ts' | wc -l)" = 100000 ] || { echo "the 100,000-segment cut went wrong" >&2; exit 1; }
fi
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
# The clear TS reference: the segments joined in playlist order.
joined_ts() { # joined_ts DIR -> sha256
  (cd "$1" && grep -v '^#' index.m3u8 | grep -v '^$' | xargs cat) | sha256sum | cut -d' ' -f1
}
declare -A REFERENCE
wants ts-explicit-iv && REFERENCE[ts-explicit-iv]=$(reference_ts "$WWW/ts-explicit-iv" explicit)
wants ts-sequence-iv && REFERENCE[ts-sequence-iv]=$(reference_ts "$WWW/ts-sequence-iv" sequence)
wants ts-200 && REFERENCE[ts-200]=$(joined_ts "$WWW/ts-200")
wants ts-100k && REFERENCE[ts-100k]=$(sha256sum "$WORK/cut.ts" | cut -d' ' -f1)
echo "Streams: $(du -sh "$WWW" | cut -f1) in $(find "$WWW" -name '*.ts' -o -name '*.m4s' | wc -l) media files"

# --- server ------------------------------------------------------------------
start_nginx "types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/iso.segment m4s; application/octet-stream bin; }" \
  "root $WWW;"
url_of() {
  case $1 in
    fmp4-audio) echo "$BASE/$1/master.m3u8" ;;
    *) echo "$BASE/$1/index.m3u8" ;;
  esac
}
curl -sSf -o /dev/null "$(url_of "${CASES[0]}")"
echo "nginx on $BASE (pid $NGINX_PID)"

# --- runs --------------------------------------------------------------------
FAILURES=0
declare -A WALL CHECK RSS CPU

# timed KEY COMMAND...: one timed run; appends "wall user+sys" to $WORK/KEY.times.
timed() {
  local key=$1
  shift
  sync
  if ! /usr/bin/time -f '%e %U %S' -o "$WORK/time.txt" "$@" >"$WORK/run.log" 2>&1; then
    echo "  $key: FAILED (exit code)"
    sed 's/^/    /' "$WORK/run.log" | tail -5
    FAILURES=$((FAILURES + 1))
    return 1
  fi
  tail -1 "$WORK/time.txt" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }' >>"$WORK/$key.times"
  if [[ $key == *-ours ]]; then
    sed -n 's/^VmHWM: *\([0-9]*\) kB/\1/p' "$WORK/run.log" >>"$WORK/$key.rss"
  fi
}

# best FILE: the line of the lowest wall time ("wall cpu").
best() { sort -n "$1" | head -1; }

PIN=()
[ -n "${BENCH_CPUS:-}" ] && PIN=(taskset -c "$BENCH_CPUS")
run_ours() { timed "$1-ours" "${PIN[@]}" "$BENCH" hls "$2" -o "$3"; }
run_ffmpeg() { timed "$1-ffmpeg" "${PIN[@]}" ffmpeg -v error -y -i "$2" -c copy "$3"; }
run_before() {
  [ -n "${BEFORE_BENCH:-}" ] || return 0
  rm -f "$3"
  timed "$1-before" "${PIN[@]}" "$BEFORE_BENCH" hls "$2" -o "$3" || true
  rm -f "$3"
}


for c in "${CASES[@]}"; do
  url=$(url_of "$c")
  ext=ts
  [[ $c == fmp4-* ]] && ext=mp4
  echo "$c"
  ours_ok=1
  for i in $(seq "$REPEAT"); do
    out="$WORK/out/ours.$ext"
    rm -f "$out" "$WORK/out/ffmpeg.$ext"
    # Alternating which goes first: the second of a pair meets a warmer cache.
    if [ $((i % 2)) = 1 ]; then
      run_ours "$c" "$url" "$out" || { ours_ok=0; break; }
      run_ffmpeg "$c" "$url" "$WORK/out/ffmpeg.$ext" || break
      run_before "$c" "$url" "$WORK/out/before.$ext"
    else
      run_before "$c" "$url" "$WORK/out/before.$ext"
      run_ffmpeg "$c" "$url" "$WORK/out/ffmpeg.$ext" || break
      run_ours "$c" "$url" "$out" || { ours_ok=0; break; }
    fi
  done
  rm -f "$WORK/out/ffmpeg.$ext"
  for who in ours ffmpeg before; do
    if [ -s "$WORK/$c-$who.times" ]; then
      read -r WALL[$c-$who] CPU[$c-$who] <<<"$(best "$WORK/$c-$who.times")"
    fi
  done
  [ -s "$WORK/$c-ours.rss" ] && RSS[$c]=$(sort -n "$WORK/$c-ours.rss" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }')

  # Checks of our last output, untimed.
  CHECK[$c]="-"
  if [ "$ours_ok" = 1 ] && [ -e "$WORK/out/ours.$ext" ]; then
    # The 100,000-segment TS was cut inside a frame: its bytes are its check.
    if [ "$c" = ts-100k ]; then
      CHECK[$c]="cut TS"
    elif ffmpeg -v error -xerror -i "$WORK/out/ours.$ext" -f null - >"$WORK/check.log" 2>&1; then
      CHECK[$c]="exit 0"
    else
      CHECK[$c]="FAILED"
      FAILURES=$((FAILURES + 1))
      sed 's/^/    /' "$WORK/check.log" | tail -5
    fi
    if [ -n "${REFERENCE[$c]:-}" ]; then
      if [ "$(sha256sum "$WORK/out/ours.$ext" | cut -d' ' -f1)" = "${REFERENCE[$c]}" ]; then
        CHECK[$c]="${CHECK[$c]}, bytes = reference"
      else
        CHECK[$c]="${CHECK[$c]}, bytes DIFFER"
        FAILURES=$((FAILURES + 1))
      fi
    fi
    if [ "$c" = fmp4-audio ]; then
      kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$WORK/out/ours.$ext" | sort | tr '\n' ' ')
      if [ "$kinds" = "audio video " ]; then
        CHECK[$c]="${CHECK[$c]}, audio + video"
      else
        CHECK[$c]="${CHECK[$c]}, streams: ${kinds:-none}"
        FAILURES=$((FAILURES + 1))
      fi
    fi
  fi
  rm -f "$WORK/out/ours.$ext"
  printf '  ours %ss  ffmpeg %ss  (best of %s)\n' "${WALL[$c-ours]:--}" "${WALL[$c-ffmpeg]:--}" "$REPEAT"
done

# --- table -------------------------------------------------------------------
echo
echo "load: $(uptime)"
printf '%-16s %9s %9s %9s %9s %9s %9s   %s\n' "HLS case" "ours s" "ffmpeg s" "wall o/f" "ours cpu" "ffm cpu" \
  "ours MiB" "checks of our output"
for c in "${CASES[@]}"; do
  printf '%-16s %9s %9s %9s %9s %9s %9s   %s\n' "$c" "${WALL[$c-ours]:--}" "${WALL[$c-ffmpeg]:--}" \
    "$(ratio "${WALL[$c-ours]:-}" "${WALL[$c-ffmpeg]:-}")" "${CPU[$c-ours]:--}" "${CPU[$c-ffmpeg]:--}" \
    "${RSS[$c]:--}" "${CHECK[$c]}"
done
if [ -n "${BEFORE_BENCH:-}" ]; then
  echo "before ($BEFORE_BENCH), in the same rounds:"
  for c in "${CASES[@]}"; do
    printf '%-16s %9s %9s %9s %9s\n' "$c" "${WALL[$c-before]:--}" "${WALL[$c-ffmpeg]:--}" \
      "$(ratio "${WALL[$c-before]:-}" "${WALL[$c-ffmpeg]:-}")" "${CPU[$c-before]:--}"
  done
fi
echo "targets: ts-200 wall ours/ffmpeg <= 0.5; ts-100k ours <= 13 s; every other case ours/ffmpeg <= 1.0;"
echo "         our peak resident memory <= 48 MiB; ffmpeg -v error -xerror exits 0 on our outputs"

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES run(s) or check(s) failed"
  exit 1
fi
