#!/usr/bin/env bash
# Regenerates the small MP4 fixtures of these tests with Debian's ffmpeg.
# The committed files are what the tests use; run this only to remake them.
set -euo pipefail
out="$(dirname "$0")/fixtures"
mkdir -p "$out"
ff=(ffmpeg -hide_banner -loglevel error -y -bitexact)
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264; then
    vcodec=(-c:v libx264 -preset ultrafast -tune zerolatency -g 15 -pix_fmt yuv420p)
else
    vcodec=(-c:v mpeg4 -g 15 -q:v 10)
fi

# Fragmented, video only, 3 s at 15 fps; fragments start at every keyframe (1 s).
# default_base_moof: the track fragments carry no absolute base offset.
"${ff[@]}" -f lavfi -i testsrc=size=160x90:rate=15 -t 3 "${vcodec[@]}" -an \
    -movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000 \
    "$out/video_frag.mp4"

# Fragmented AAC, 3 s, half-second fragments; without default_base_moof ffmpeg
# writes an absolute base_data_offset in every tfhd, which the join must move.
"${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=22050 -t 3 -c:a aac -b:a 24k -ac 1 \
    -movflags +empty_moov -frag_duration 500000 \
    "$out/audio_frag.mp4"

# Plain MP4, video track first and AAC second, 2 s.
"${ff[@]}" -f lavfi -i testsrc=size=160x90:rate=10 -f lavfi -i sine=frequency=660:sample_rate=22050 -t 2 \
    "${vcodec[@]}" -c:a aac -b:a 24k -ac 1 -map 0:v -map 1:a \
    "$out/plain_av.mp4"

ls -l "$out"
