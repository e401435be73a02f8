#!/usr/bin/env bash
# Media benchmark: ours against ffmpeg doing the same job, in one run.
#   bash bench/mp4_bench.sh [path/to/kestro-bench]   (SKIP_HLS=1 leaves out the HLS half)
# Makes its inputs with Debian's ffmpeg in a temporary folder (removed at the end),
# times each job (best of RUNS, inputs already in the page cache), prints
# ours/ffmpeg wall-time ratios, then checks that ffmpeg decodes our outputs
# without an error (outside the timed part). Exits non-zero when a check fails.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-${KESTRO_BENCH:-$here/build/bench/kestro-bench}}"
runs="${RUNS:-3}"
minutes="${MINUTES:-10}"
[[ -x "$bench" ]] || { echo "kestro-bench not found at $bench (build it, or pass its path)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Qt wants a private runtime folder; without one it warns on every start.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work/run}"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
ff=(ffmpeg -hide_banner -loglevel error -y)
frag=(-movflags +frag_keyframe+empty_moov+default_base_moof)

# Wall time of one command in seconds, best of $runs.
best_time() {
    local best="" t0 t1 t
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s.%N)
        "$@" >/dev/null
        t1=$(date +%s.%N)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
        if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    printf '%.3f' "$best"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

failures=0
check_decodes() {
    if ffmpeg -v error -xerror -i "$1" -f null - </dev/null; then
        echo "  decode check $(basename "$1"): ok"
    else
        echo "  decode check $(basename "$1"): FAILED"
        failures=$((failures + 1))
    fi
}

# ---- inputs -------------------------------------------------------------
# A 10-second low-motion 1080p piece is encoded once and repeated with -c copy,
# which keeps making the inputs well under a minute.
echo "making ${minutes}-minute inputs in $work ..."
seconds=$((minutes * 60))
"${ff[@]}" -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t 10 -c:v libx264 -preset ultrafast -qp 23 -g 60 \
    -pix_fmt yuv420p -an "${frag[@]}" "$work/piece.mp4"
"${ff[@]}" -stream_loop $((seconds / 10 - 1)) -i "$work/piece.mp4" -c copy "${frag[@]}" "$work/video.mp4"
rm "$work/piece.mp4"
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" -c:a aac -b:a 128k \
    -movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 2000000 "$work/audio.mp4"
"${ff[@]}" -i "$work/video.mp4" -i "$work/audio.mp4" -map 0:v -map 1:a -c copy "$work/plain.mp4"
ls -l "$work"/*.mp4 | awk '{printf "  %-12s %6.0f MiB\n", $NF, $5 / 1048576}' | sed "s|$work/||"
cat "$work"/*.mp4 >/dev/null

# ---- mux: fragmented video + fragmented audio into one fragmented MP4 ----
mux_ours=$(best_time "$bench" mux "$work/video.mp4" "$work/audio.mp4" "$work/mux_ours.mp4")
mux_ff=$(best_time "${ff[@]}" -i "$work/video.mp4" -i "$work/audio.mp4" -map 0:v -map 1:a -c copy "${frag[@]}" "$work/mux_ffmpeg.mp4")

# ---- m4a: first sound track of a plain MP4 into an M4A -------------------
m4a_ours=$(best_time "$bench" m4a "$work/plain.mp4" "$work/m4a_ours.m4a")
m4a_ff=$(best_time "${ff[@]}" -i "$work/plain.mp4" -map 0:a:0 -c copy "$work/m4a_ffmpeg.m4a")

echo
echo "job   ours(s)  ffmpeg(s)  ours/ffmpeg"
printf 'mux   %7s  %9s  %11s\n' "$mux_ours" "$mux_ff" "$(ratio "$mux_ours" "$mux_ff")"
printf 'm4a   %7s  %9s  %11s\n' "$m4a_ours" "$m4a_ff" "$(ratio "$m4a_ours" "$m4a_ff")"

echo
echo "checks (ffmpeg -v error -xerror -i OUT -f null -):"
check_decodes "$work/mux_ours.mp4"
check_decodes "$work/m4a_ours.m4a"

# ---- HLS: ours against ffmpeg on nginx-served AES-128 streams, same run ----
if [[ "${SKIP_HLS:-0}" != 1 ]]; then
    echo
    bash "$(dirname "$0")/hls_bench.sh" || failures=$((failures + 1))
fi
exit $((failures > 0))
