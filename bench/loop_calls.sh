#!/usr/bin/env bash
# Which calls of the event loop's thread wait on the disk while downloads run
# at full speed: the real program in a window (Xvfb), three 1 GiB files from
# Python's http.server on 127.0.0.1 (which sends no ranges, so each goes as
# one stream), the loop's thread traced with strace for SECONDS. Prints the
# number of data writes made by the loop's thread itself and its longest
# calls; a sound build leaves the data and the lists to the kernel's workers.
# FROM_START=1 traces from the program's first call instead (the start-up's
# lock and desktop files, which a fresh home has it write, are seen too).
#   bash bench/loop_calls.sh [PROGRAM=build/app/kestro] [SECONDS=25]
set -euo pipefail
REPO="$(cd "$(dirname "$0")/.." && pwd)"
PROGRAM="$(realpath "${1:-$REPO/build/app/kestro}")"
SECONDS_TRACED="${2:-25}"
need=()
command -v strace >/dev/null || need+=(strace)
command -v Xvfb >/dev/null || need+=(xvfb)
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi

WORK="$(mktemp -d)"
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR/Documents" "$HOME_DIR/Downloads/Kestro" "$WORK/served"
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap finish EXIT
for n in a b c; do truncate -s 1G "$WORK/served/$n.bin"; done
PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
(cd "$WORK/served" && exec python3 -m http.server "$PORT" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
python3 - "$HOME_DIR" "$PORT" <<'PY'
import json, sys
home, port = sys.argv[1], sys.argv[2]
tasks = []
for i, n in enumerate("abc"):
    tasks.append({"id": "task_%d" % (i + 1), "url": "http://127.0.0.1:%s/%s.bin" % (port, n),
                  "info": {"id": n, "title": n, "isDirect": True, "isYouTube": False, "isSocialMedia": False,
                           "formats": [{"format_id": "direct", "ext": "bin"}]},
                  "formatSelector": "direct", "qualityLabel": "", "isAudioOnly": False,
                  "outputDir": home + "/Downloads/Kestro", "addedAt": "2026-01-01T10:00:0%d.000" % i,
                  "status": "downloading", "progress": 0, "totalSize": "", "priority": 5, "type": "http"})
json.dump(tasks, open(home + "/Documents/download_history.json", "w"))
PY
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r DISPLAY_NO <&3
CALLS=fsync,fdatasync,rename,renameat2,openat,write,pwrite64,unlink,ftruncate,flock
RUN=(env -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"
  XDG_DATA_HOME="$HOME_DIR/.local/share" XDG_RUNTIME_DIR="$HOME_DIR" DISPLAY=":$DISPLAY_NO")
if [[ -n "${FROM_START:-}" ]]; then
  # The loop's thread only: strace without -f follows none of the others.
  "${RUN[@]}" strace -T -e trace="$CALLS" -o "$WORK/trace" "$PROGRAM" >"$WORK/program.log" 2>&1 &
  STRACE_PID=$!
  pids=("$STRACE_PID" "${pids[@]}")
  sleep "$SECONDS_TRACED"
  PROG_PID="$(ps -o pid= --ppid "$STRACE_PID" | tr -d ' ')" # strace's child
  [[ -n "$PROG_PID" ]] && kill "$PROG_PID" 2>/dev/null || true
  wait "$STRACE_PID" 2>/dev/null || true
else
  "${RUN[@]}" "$PROGRAM" >"$WORK/program.log" 2>&1 &
  PROG_PID=$!
  pids=("$PROG_PID" "${pids[@]}")
  sleep 0.5
  # The loop's thread only: -p without -f.
  timeout "$SECONDS_TRACED" strace -T -e trace="$CALLS" -p "$PROG_PID" -o "$WORK/trace" 2>/dev/null || true
fi
[[ -n "${KEEP:-}" ]] && cp "$WORK/trace" "$KEEP"
# A downloaded block is 64 KiB or more; the program's own small files are not.
echo "writes of 64 KiB or more by the loop's thread: $(grep -cE '^(write|pwrite64)\(.*= ([0-9]{6,}|6[5-9][0-9]{3}) <' "$WORK/trace" || true)"
echo "flushes (fsync, fdatasync) by the loop's thread: $(grep -cE '^f(data)?sync\(' "$WORK/trace" || true)"
echo "renames by the loop's thread: $(grep -cE '^rename' "$WORK/trace" || true)"
echo "longest calls:"
awk -F'<' '{t=$NF; sub(/>.*/, "", t); printf "%.4f %s\n", t, substr($0, 1, 110)}' "$WORK/trace" | sort -rn | head -5
