#!/usr/bin/env bash
# How long the event loop goes without turning while the torrent service
# works the disk: a SIZE_MIB (1024) torrent at full speed from a libtorrent
# seed on 127.0.0.1 (found through a one-answer tracker), then the same
# torrent started again after its file was touched, so that every piece the
# resume file claims is hashed again (once with the file in the system's
# cache, once with it dropped from there). kestro-bench's --stalls probe, a
# 5 ms timer, reports the longest lateness of each run without the time the
# thread waited for a processor, the part of it spent blocked in calls, and
# the lateness on the wall clock; the load is printed beside the figures. The seed and tracker are stopped by process id.
#   SIZE_MIB=1024 BUILD=/tmp/kestro-bench-build bash bench/stall_bench.sh
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
SIZE_MIB="${SIZE_MIB:-1024}"
BUILD="${BUILD:-/tmp/kestro-bench-build}"

need=()
command -v mktorrent >/dev/null || need+=(mktorrent)
/usr/bin/python3 -c 'import libtorrent' 2>/dev/null || need+=(python3-libtorrent)
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi

source "$REPO/bench/torrent_common.sh"

mkdir -p "$WORK/seed"
head -c "$((SIZE_MIB * 1048576))" /dev/urandom > "$WORK/seed/payload.bin"
SUM="$(sha256sum < "$WORK/seed/payload.bin" | cut -d' ' -f1)"

LPORT=$(free_port)
TRPORT=$(free_port)
mktorrent -l 20 -a "http://127.0.0.1:$TRPORT/announce" -o "$WORK/t.torrent" "$WORK/seed/payload.bin" >/dev/null
/usr/bin/python3 "$TRACKER_PY" "$TRPORT" "$LPORT" > /dev/null 2>&1 &
PIDS+=($!)
/usr/bin/python3 "$SEED_PY" "$WORK/t.torrent" "$WORK/seed" "$LPORT" > "$WORK/lt.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 100); do grep -q Seeding "$WORK/lt.log" 2>/dev/null && break; sleep 0.1; done
grep -q Seeding "$WORK/lt.log" || { echo "seed did not start: $(tail -c 300 "$WORK/lt.log")" >&2; exit 1; }

OUT="$WORK/out"
mkdir -p "$OUT"
run() { # label
  "$BENCH" torrent "$WORK/t.torrent" -o "$OUT" --limit 600 --stalls > "$WORK/run.log"
  local seconds longest blocked wall
  seconds=$(sed -n 's/^seconds //p' "$WORK/run.log")
  longest=$(grep -o '"longest_stall_ms":[0-9.]*' "$WORK/run.log" | tail -1 | cut -d: -f2)
  blocked=$(grep -o '"longest_blocked_ms":[0-9.]*' "$WORK/run.log" | tail -1 | cut -d: -f2)
  wall=$(grep -o '"longest_wall_stall_ms":[0-9.]*' "$WORK/run.log" | tail -1 | cut -d: -f2)
  [[ "$(sha256sum < "$OUT/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "$1: output differs" >&2; exit 1; }
  printf '%-32s %7.2f s   longest stall %6.1f ms, blocked %6.1f ms, wall %6.1f ms   load: %s\n' \
    "$1" "$seconds" "$longest" "$blocked" "$wall" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

echo "torrent of $SIZE_MIB MiB, 1 MiB pieces, one libtorrent seed on 127.0.0.1"
run "download at full speed"
touch "$OUT/payload.bin"
run "re-check of the touched file"
touch "$OUT/payload.bin"
# Out of the cache: the check reads the disk.
/usr/bin/python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.fdatasync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$OUT/payload.bin"
run "re-check, file not in the cache"
