#!/usr/bin/env bash
# A long queue of small files: our controller (kestro-bench queue, five at a
# time) against aria2c -i LIST -j 5, on 1 KB files served by nginx on
# 127.0.0.1, in one run; and how our time grows with the queue's length.
#
#   bash bench/queue_bench.sh            1,000 and 4,000 files
#   COUNTS="500 1000 2000 4000" bash bench/queue_bench.sh
#
# Each count runs ROUNDS times (default 2), alternating which tool goes first;
# the best wall time of each is shown. KESTRO_BUILD_DIR is the build folder
# (default <repo>/build); BENCH_CPUS pins both tools, SERVER_CPUS nginx; the driver is built there when it is missing.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KESTRO_BUILD_DIR:-$REPO/build}
BENCH=$BUILD/bench/kestro-bench
COUNTS=${COUNTS:-1000 4000}
ROUNDS=${ROUNDS:-2}

. "$REPO/bench/lib/nginx.sh"
need_tool nginx nginx /usr/sbin/nginx
need_tool aria2 aria2c
install_needed
build_driver

make_work kestro-queue-bench
mkdir -p "$WORK/files"
chmod 755 "$WORK/files"
MOST=0
for n in $COUNTS; do [ "$n" -gt "$MOST" ] && MOST=$n; done
head -c 1024 /dev/urandom >"$WORK/files/f1.bin"
for i in $(seq 2 "$MOST"); do ln "$WORK/files/f1.bin" "$WORK/files/f$i.bin"; done
chmod 644 "$WORK/files/f1.bin"
start_nginx "default_type application/octet-stream;" "location /q/ { alias $WORK/files/; }"
echo "nginx on $BASE; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# wall SECONDS of a command, its output dropped.
wall() {
  local t0 t1
  t0=$(date +%s.%N)
  "${PIN[@]}" "$@" >/dev/null 2>"$WORK/err" || { echo "failed: $*" >&2; tail -5 "$WORK/err" >&2; return 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

run_ours() {
  rm -rf "$WORK/home"
  mkdir -p "$WORK/home"
  wall "$BENCH" queue --max-concurrent 5 --home "$WORK/home" $(cat "$WORK/list")
}
run_aria() {
  rm -rf "$WORK/aria"
  mkdir -p "$WORK/aria"
  wall aria2c -q -i "$WORK/list" -j 5 -d "$WORK/aria" --allow-overwrite=true --auto-file-renaming=false
}

declare -A OURS
printf '%8s %10s %10s %8s\n' files ours_s aria2c_s o/a
for n in $COUNTS; do
  seq 1 "$n" | sed "s|^|$BASE/q/f|; s|\$|.bin|" >"$WORK/list"
  ours="" aria=""
  for r in $(seq 1 "$ROUNDS"); do
    if [ $((r % 2)) = 1 ]; then
      ours=$(best "$ours" "$(run_ours)"); aria=$(best "$aria" "$(run_aria)")
    else
      aria=$(best "$aria" "$(run_aria)"); ours=$(best "$ours" "$(run_ours)")
    fi
  done
  OURS[$n]=$ours
  printf '%8d %10.3f %10.3f %8s\n' "$n" "$ours" "$aria" "$(ratio "$ours" "$aria")"
done
read -r -a counts <<<"$COUNTS"
first=${counts[0]} last=${counts[${#counts[@]} - 1]}
echo "ours: $last files take $(ratio "${OURS[$last]}" "${OURS[$first]}")x the time of $first (linear: $(ratio "$last" "$first"))"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "targets: 4,000 files o/a <= 1.2; 4,000 <= 4.5x the time of 1,000"
