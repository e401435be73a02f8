#!/usr/bin/env bash
# A YouTube download end to end against Debian's peers, in one run: a fake of
# the site's watch page, player endpoint and streams on a loopback nginx that
# throttles each connection.
#
#   bash bench/youtube_bench.sh              200 MiB video part, 20 MiB audio part
#   QUICK=1 bash bench/youtube_bench.sh      40 MiB and 4 MiB
#
# Measured (best of ROUNDS, default 2, alternating which side goes first):
#   transfer: ours from the task's start to the join (fresh manifest, tail
#             probe, both parts) against aria2c -x4 -s4 -k8M for the two files;
#   whole:    ours to the finished MP4 against aria2c for both files followed
#             by ffmpeg -c copy joining them.
# Outside the timed part: the output has one H.264 and one AAC stream whose
# packet hashes equal the served parts', and the folder holds no working files.
# KESTRO_BUILD_DIR is the build folder (default <repo>/build).
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KESTRO_BUILD_DIR:-$REPO/build}
BENCH=$BUILD/bench/kestro-bench
RATE=${RATE:-12m}
ROUNDS=${ROUNDS:-2}
if [ "${QUICK:-0}" = 1 ]; then VIDEO_MIB=40; AUDIO_MIB=4; else VIDEO_MIB=200; AUDIO_MIB=20; fi
ID=dQw4w9WgXcQ

. "$REPO/bench/lib/nginx.sh"
need_tool nginx nginx /usr/sbin/nginx
need_tool aria2 aria2c
need_tool ffmpeg ffmpeg
need_tool curl curl
install_needed
build_driver
driver_has youtube || { echo "kestro-bench has no 'youtube' command" >&2; exit 2; }

make_work kestro-youtube-bench
export XDG_RUNTIME_DIR="$WORK/run"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
SITE=$WORK/site
mkdir -p "$SITE/youtubei/v1" "$SITE/v"
ff=(ffmpeg -hide_banner -loglevel error -y)
frag=(-movflags +frag_keyframe+empty_moov+default_base_moof)

# --- the parts ---------------------------------------------------------------
# Noise keeps H.264 from compressing: a 2-second piece, repeated with -c copy
# until the part has about the size asked.
echo "Making a ${VIDEO_MIB} MiB H.264 part and a ${AUDIO_MIB} MiB AAC part"
"${ff[@]}" -f lavfi -i "testsrc2=size=640x360:rate=30,noise=alls=40:allf=t" -t 2 -c:v libx264 -preset ultrafast \
  -qp 16 -g 30 -pix_fmt yuv420p -an "${frag[@]}" "$WORK/piece.mp4"
loops=$(( (VIDEO_MIB * 1048576 + $(stat -c %s "$WORK/piece.mp4") / 2) / $(stat -c %s "$WORK/piece.mp4") - 1 ))
((loops < 0)) && loops=0
"${ff[@]}" -stream_loop "$loops" -i "$WORK/piece.mp4" -c copy "${frag[@]}" "$SITE/v/video.mp4"
rm "$WORK/piece.mp4"
# Noise in AAC comes out at about 244 kbit/s.
audio_seconds=$((AUDIO_MIB * 1024 * 1024 * 8 / 244000))
"${ff[@]}" -f lavfi -i "anoisesrc=sample_rate=48000:amplitude=0.5" -t "$audio_seconds" -ac 2 -c:a aac -b:a 512k \
  "${frag[@]}" -frag_duration 2000000 "$SITE/v/audio.mp4"
VIDEO_SIZE=$(stat -c %s "$SITE/v/video.mp4")
AUDIO_SIZE=$(stat -c %s "$SITE/v/audio.mp4")
# A small muxed stream, for the site's first-stream check.
"${ff[@]}" -f lavfi -i "testsrc2=size=640x360:rate=30" -f lavfi -i "sine=frequency=440" -t 2 -c:v libx264 \
  -preset ultrafast -c:a aac -shortest "$SITE/v/muxed.mp4"
MUXED_SIZE=$(stat -c %s "$SITE/v/muxed.mp4")
echo "video $VIDEO_SIZE bytes, audio $AUDIO_SIZE bytes"

cp "$REPO/tests/youtube/fixtures/watch.html" "$SITE/watch"
printf '%s' ")]}'[[null,null,[[[\"a\",1,2,3,4,5,6,7,8,9,10,11,12,\"CgtJT1NWaXNpdG9y\"]]]]]" >"$SITE/sw.js_data"
chmod -R a+rX "$SITE"

start_nginx "default_type application/octet-stream;
  log_format ranges '\$http_range \$body_bytes_sent';" \
  "root $SITE;
    error_page 405 =200 \$uri;
    location = /watch { default_type text/html; }
    location = /youtubei/v1/player { default_type application/json; }
    location /v/ { limit_rate $RATE; }
    location /slow/ { alias $SITE/v/; limit_rate 2m; access_log $WORK/slow.log ranges; }"
write_player() { # write_player STREAM_FOLDER
cat >"$SITE/youtubei/v1/player" <<JSON
{"playabilityStatus":{"status":"OK"},"streamingData":{
 "formats":[{"itag":18,"url":"$BASE/v/muxed.mp4","contentLength":"$MUXED_SIZE","mimeType":"video/mp4; codecs=\"avc1.42001E, mp4a.40.2\"","bitrate":500000,"width":640,"height":360,"qualityLabel":"360p","fps":30}],
 "adaptiveFormats":[
  {"itag":137,"url":"$BASE/$1/video.mp4","contentLength":"$VIDEO_SIZE","mimeType":"video/mp4; codecs=\"avc1.640028\"","bitrate":4000000,"width":1920,"height":1080,"qualityLabel":"1080p","fps":30},
  {"itag":140,"url":"$BASE/$1/audio.mp4","contentLength":"$AUDIO_SIZE","mimeType":"audio/mp4; codecs=\"mp4a.40.2\"","bitrate":131072}
 ]}}
JSON
chmod a+r "$SITE/youtubei/v1/player"
}
write_player v
curl -sSf -o /dev/null "$BASE/watch"
echo "nginx on $BASE (pid $NGINX_PID), $RATE per connection"
HOSTS="www.youtube.com=$BASE,music.youtube.com=$BASE"
URL="https://www.youtube.com/watch?v=$ID"

now() { date +%s.%N; }
# Our run: sets OURS_TRANSFER, OURS_WHOLE and OURS_FILE.
run_ours() {
  local home=$WORK/home-ours log=$WORK/ours.log
  rm -rf "$home"
  "$BENCH" youtube --home "$home" --host-map "$HOSTS" --preset 1080 "$URL" >"$log"
  # From the task's first "downloading" line to "merging", and to "completed".
  read -r OURS_TRANSFER OURS_WHOLE < <(awk '
    $3 == "downloading" && !s { s = $1 }
    $3 == "merging" && !m { m = $1 }
    $3 == "completed" { c = $1 }
    END { printf "%.3f %.3f\n", m - s, c - s }' "$log")
  OURS_FILE=$(sed -n 's/^file: //p' "$log")
  OURS_DIR=$(dirname "$OURS_FILE")
}
# aria2c for both files, then ffmpeg's join: sets PEER_TRANSFER and PEER_WHOLE.
run_peers() {
  local out=$WORK/peers t0 t1 t2
  rm -rf "$out"
  mkdir -p "$out"
  t0=$(now)
  for f in video audio; do
    aria2c -q -x4 -s4 -k8M --file-allocation=none --allow-overwrite=true -d "$out" -o "$f.mp4" "$BASE/v/$f.mp4"
  done
  t1=$(now)
  "${ff[@]}" -i "$out/video.mp4" -i "$out/audio.mp4" -map 0:v -map 1:a -c copy "$out/joined.mp4"
  t2=$(now)
  PEER_TRANSFER=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  PEER_WHOLE=$(awk -v a="$t0" -v b="$t2" 'BEGIN { printf "%.3f", b - a }')
}
better() { awk -v a="$1" -v b="${2:-}" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

BEST_OT="" BEST_OW="" BEST_PT="" BEST_PW=""
for ((r = 0; r < ROUNDS; r++)); do
  if ((r % 2 == 0)); then run_ours; run_peers; else run_peers; run_ours; fi
  echo "round $((r + 1)): ours transfer ${OURS_TRANSFER}s whole ${OURS_WHOLE}s; aria2c ${PEER_TRANSFER}s, +ffmpeg ${PEER_WHOLE}s"
  BEST_OT=$(better "$OURS_TRANSFER" "$BEST_OT"); BEST_OW=$(better "$OURS_WHOLE" "$BEST_OW")
  BEST_PT=$(better "$PEER_TRANSFER" "$BEST_PT"); BEST_PW=$(better "$PEER_WHOLE" "$BEST_PW")
done

# --- checks, outside the timed part --------------------------------------------
FAILURES=0
check() { if eval "$2"; then echo "  $1: ok"; else echo "  $1: FAILED"; FAILURES=$((FAILURES + 1)); fi; }
hash_of() { ffmpeg -v error -i "$1" -map "0:$2" -c copy -f streamhash -hash sha256 - | cut -d, -f3; }
codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$OURS_FILE" | tr '\n' ' ')
echo "checks of $OURS_FILE:"
check "one H.264 and one AAC stream ($codecs)" '[ "$codecs" = "h264 aac " ]'
check "video packets equal the served part's" '[ "$(hash_of "$OURS_FILE" v)" = "$(hash_of "$SITE/v/video.mp4" v)" ]'
check "audio packets equal the served part's" '[ "$(hash_of "$OURS_FILE" a)" = "$(hash_of "$SITE/v/audio.mp4" a)" ]'
left=$(ls -A "$OURS_DIR" | grep -v -x "$(basename "$OURS_FILE")" || true)
check "no working files left" '[ -z "$left" ]'

# An audio-only run gives an .m4a with one AAC stream.
home=$WORK/home-audio
"$BENCH" youtube --home "$home" --host-map "$HOSTS" --audio "$URL" >"$WORK/audio.log" || true
m4a=$(sed -n 's/^file: //p' "$WORK/audio.log")
check "audio only: an .m4a of one AAC stream" '[ "${m4a##*.}" = m4a ] && [ "$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$m4a")" = aac ]'
check "audio only: no working files" '[ -z "$(find "$home/Downloads" -type f ! -name "*.m4a")" ]'

# A kill -9 half-way through the video part, then a restart: the finished
# ranges are not fetched again (what the killed ranges had is, at most 4 × 8 MiB).
write_player slow
home=$WORK/home-resume
: >"$WORK/slow.log"
"$BENCH" youtube --home "$home" --host-map "$HOSTS" --preset 1080 "$URL" >"$WORK/resume1.log" &
pid=$!
for _ in $(seq 600); do
  awk '$3 == "downloading" && $4 >= 40 { found = 1 } END { exit !found }' "$WORK/resume1.log" && break
  sleep 0.1
done
kill -9 "$pid"; wait "$pid" 2>/dev/null || true
"$BENCH" youtube --home "$home" --host-map "$HOSTS" --preset 1080 "$URL" >"$WORK/resume2.log" || true
resumed=$(sed -n 's/^file: //p' "$WORK/resume2.log")
sent=$(awk '{ s += $2 } END { print s + 0 }' "$WORK/slow.log")
check "resume after kill -9: the file is whole" '[ -n "$resumed" ] && [ "$(hash_of "$resumed" v)" = "$(hash_of "$SITE/v/video.mp4" v)" ]'
check "resume after kill -9: $sent bytes sent for $((VIDEO_SIZE + AUDIO_SIZE))" '[ "$sent" -le $((VIDEO_SIZE + AUDIO_SIZE + 4 * 8388608)) ]'

# An unplayable video: its translated error, and no file.
printf '%s' '{"playabilityStatus":{"status":"ERROR","reason":"This video is unavailable"}}' >"$SITE/youtubei/v1/player"
home=$WORK/home-unplayable
"$BENCH" youtube --home "$home" --host-map "$HOSTS" --preset 1080 "$URL" >"$WORK/unplayable.log" && status=0 || status=$?
check "unplayable: exits non-zero with \"$(tail -1 "$WORK/unplayable.log")\"" '[ "$status" -ne 0 ] && grep -qx "Video not available in your region" "$WORK/unplayable.log"'
check "unplayable: no file" '[ -z "$(find "$home/Downloads" -type f 2>/dev/null)" ]'

echo
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %10s %10s %8s %8s\n' case ours peers ratio target
printf '%-10s %9ss %9ss %8s %8s\n' transfer "$BEST_OT" "$BEST_PT" "$(ratio "$BEST_OT" "$BEST_PT")" "<=1.05"
printf '%-10s %9ss %9ss %8s %8s\n' whole "$BEST_OW" "$BEST_PW" "$(ratio "$BEST_OW" "$BEST_PW")" "<=1.00"
exit $((FAILURES > 0))
