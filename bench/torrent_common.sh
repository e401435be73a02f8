# Sourced by the torrent benches: the driver built once, a work folder whose
# processes die with the script, and a free loopback port.
# Needs REPO and BUILD set; sets BENCH, WORK and PIDS, and TRACKER_PY and
# SEED_PY: a tracker that names one seed (aria2c and kestro-bench find the
# seed through it) and a libtorrent seed.

BENCH="${KESTRO_BENCH:-}"
if [[ -z "$BENCH" ]]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$BUILD" kestro-bench >/dev/null
  BENCH="$BUILD/bench/kestro-bench"
fi

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  # Children first: a run under /usr/bin/time is its child, and keeps the bench lock open.
  for pid in "${PIDS[@]}"; do pkill -9 -P "$pid" 2>/dev/null || true; { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

TRACKER_PY="$REPO/bench/one_answer_tracker.py"
SEED_PY="$REPO/bench/lt_seed.py"
