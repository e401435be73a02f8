#!/usr/bin/env bash
# Site extractors end to end on loopback: local fakes of the pages and APIs of
# Vimeo (a video), Streamable (a clip), SoundCloud (a track) and Dailymotion
# (an HLS format) answer `kestro-bench analyze --host-map … --streams`; the
# stream addresses it prints are downloaded with `kestro-bench queue`, and
# ffprobe must read every file.
#   bench/analyze_streams.sh [BUILD_DIR]
set -euo pipefail
BUILD=${1:-build}
BENCH=$BUILD/bench/kestro-bench
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "needs ffmpeg and ffprobe"; exit 2; }
WORK=$(mktemp -d)
trap 'kill ${SERVER:-} 2>/dev/null || true; rm -rf "$WORK"' EXIT
MEDIA=$WORK/media
mkdir -p "$MEDIA/hls"

ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$MEDIA/video.mp4"
cp "$MEDIA/video.mp4" "$MEDIA/clip.mp4"
ffmpeg -loglevel error -f lavfi -i sine=frequency=660 -t 2 -c:a libmp3lame "$MEDIA/track.mp3"
ffmpeg -loglevel error -i "$MEDIA/video.mp4" -c copy -f hls -hls_time 1 -hls_list_size 0 \
  -hls_segment_filename "$MEDIA/hls/s%d.ts" "$MEDIA/hls/index.m3u8"

PORT_FILE=$WORK/port
python3 - "$MEDIA" "$PORT_FILE" <<'PY' &
import http.server, json, os, sys, urllib.parse
media, port_file = sys.argv[1], sys.argv[2]
base = None

def routes(host, path, query):
    m = base + "/media/"
    if host == "vimeo.com" and path == "/api/v2/video/1001.json":
        return "application/json", json.dumps([{"title": "Bench video", "duration": 2}])
    if host == "player.vimeo.com" and path == "/video/1001":
        config = {"request": {"files": {"progressive": [{"quality": "240p", "height": 240, "width": 320, "url": m + "video.mp4"}]}}}
        return "text/html", "<html><script>window.playerConfig = %s</script></html>" % json.dumps(config)
    if host == "api.streamable.com" and path == "/videos/bench1":
        return "application/json", json.dumps({"title": "Bench clip", "files": {"mp4": {"url": m + "clip.mp4", "height": 240}}})
    if host == "soundcloud.com" and path == "/":
        return "text/html", '<script crossorigin src="https://a-v2.sndcdn.com/assets/app-1.js"></script>'
    if host == "a-v2.sndcdn.com" and path == "/assets/app-1.js":
        return "application/javascript", 'x={client_id:"abcdefghijklmnopqrstuvwxyz012345"}'
    if host == "api-v2.soundcloud.com" and path == "/resolve" and query.get("client_id") == ["abcdefghijklmnopqrstuvwxyz012345"]:
        return "application/json", json.dumps({"id": 77, "title": "Bench track", "duration": 2000, "media": {"transcodings": [
            {"url": "https://api-v2.soundcloud.com/media/77/stream/progressive", "format": {"protocol": "progressive"}}]}})
    if host == "api-v2.soundcloud.com" and path == "/media/77/stream/progressive":
        return "application/json", json.dumps({"url": m + "track.mp3"})
    if host == "api.dailymotion.com" and path == "/video/x8bench":
        return "application/json", json.dumps({"title": "Bench HLS"})
    if host == "www.dailymotion.com" and path == "/player/metadata/video/x8bench":
        return "application/json", json.dumps({"qualities": {"auto": [{"type": "application/x-mpegURL", "url": m + "hls/index.m3u8"}]}})
    return None

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=os.path.dirname(media), **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        url = urllib.parse.urlsplit(self.path)
        if host == "127.0.0.1" and url.path.startswith("/media/"):
            return super().do_GET()
        found = routes(host, url.path, urllib.parse.parse_qs(url.query))
        if not found:
            self.send_error(404)
            return
        body = found[1].encode()
        self.send_response(200)
        self.send_header("Content-Type", found[0])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
base = "http://127.0.0.1:%d" % server.server_port
with open(port_file, "w") as f:
    f.write(str(server.server_port))
server.serve_forever()
PY
SERVER=$!
for _ in $(seq 50); do [ -s "$PORT_FILE" ] && break; sleep 0.1; done
PORT=$(cat "$PORT_FILE")
MAP=""
for h in vimeo.com player.vimeo.com api.streamable.com soundcloud.com a-v2.sndcdn.com api-v2.soundcloud.com \
         api.dailymotion.com www.dailymotion.com; do
  MAP="$MAP${MAP:+,}$h=http://127.0.0.1:$PORT"
done

URLS=()
for link in https://vimeo.com/1001 https://streamable.com/bench1 https://soundcloud.com/someone/bench-track \
            https://www.dailymotion.com/video/x8bench; do
  "$BENCH" analyze --host-map "$MAP" --streams "$link" > "$WORK/analyze.json"
  stream=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); f=d["formats"][0]; print(f["stream_url"]); sys.stderr.write("%s: %s %s referer=%s cookies=%s\n" % (sys.argv[2], f["format_id"], f["ext"], f["referer"], f["cookie_names"]))' "$WORK/analyze.json" "$link")
  URLS+=("$stream")
done

"$BENCH" queue --home "$WORK/home" "${URLS[@]}" > "$WORK/queue.log" || { cat "$WORK/queue.log"; echo "queue failed"; exit 1; }
FAIL=0
while IFS= read -r -d '' file; do
  if ffprobe -v error -show_entries format=format_name,duration -of csv=p=0 "$file" > "$WORK/probe" 2>&1; then
    echo "ok  $(basename "$file"): $(cat "$WORK/probe")"
  else
    echo "BAD $(basename "$file")"; FAIL=1
  fi
done < <(find "$WORK/home" -type f \( -name '*.mp4' -o -name '*.mp3' -o -name '*.ts' -o -name '*.m3u8' \) -print0)
COUNT=$(find "$WORK/home" -type f \( -name '*.mp4' -o -name '*.mp3' -o -name '*.ts' -o -name '*.m3u8' \) | wc -l)
[ "$COUNT" -eq 4 ] || { echo "expected 4 files, found $COUNT"; FAIL=1; }
exit $FAIL
