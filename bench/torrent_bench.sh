#!/usr/bin/env bash
# Torrent download time of kestro-bench against aria2c, from one fresh
# transmission-cli seed and from a libtorrent seed, for a 256 MiB torrent.
# Everything runs on 127.0.0.1; the seeds are stopped by process id.
# Each client runs ROUNDS times per seed, the order alternating (kestro first,
# then aria2c first, ...); the best wall time, CPU time (user + system) and
# peak RSS of each are printed with the ratio kestro / aria2c (lower is
# better). Then the whole torrent service: a .torrent and a magnet link
# through a tracker, and the time to a magnet link's metadata.
#   SIZE_MIB=256 ROUNDS=2 BUILD=/tmp/kestro-bench-build bash bench/torrent_bench.sh
# ONLY=libtorrent (or transmission) runs only that seed's comparison.
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
SIZE_MIB="${SIZE_MIB:-256}"
ROUNDS="${ROUNDS:-2}"
ONLY="${ONLY:-}"
BUILD="${BUILD:-/tmp/kestro-bench-build}"

need=()
command -v transmission-cli >/dev/null || need+=(transmission-cli)
command -v aria2c >/dev/null || need+=(aria2)
command -v mktorrent >/dev/null || need+=(mktorrent)
/usr/bin/python3 -c 'import libtorrent' 2>/dev/null || need+=(python3-libtorrent)
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi

BENCH="${KESTRO_BENCH:-}"
if [[ -z "$BENCH" ]]; then
  cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$BUILD" kestro-bench >/dev/null
  BENCH="$BUILD/bench/kestro-bench"
fi

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do { kill -9 "$pid" && wait "$pid"; } 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

mkdir -p "$WORK/seed"
head -c "$((SIZE_MIB * 1048576 + 4321))" /dev/urandom > "$WORK/seed/payload.bin"
mktorrent -l 18 -o "$WORK/t.torrent" "$WORK/seed/payload.bin" >/dev/null
SUM="$(sha256sum < "$WORK/seed/payload.bin" | cut -d' ' -f1)"

# aria2c finds its peer through this one-answer tracker: it names the seed.
cat > "$WORK/tracker.py" <<'PY'
import http.server, socket, struct, sys
seed_port = int(sys.argv[2])
body = b"d8:intervali600e5:peers6:" + socket.inet_aton("127.0.0.1") + struct.pack(">H", seed_port) + b"e"
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY

cat > "$WORK/lt_seed.py" <<'PY'
import sys, time, libtorrent as lt
torrent, folder, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = lt.session({"listen_interfaces": "127.0.0.1:%d" % port, "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False, "outgoing_interfaces": "127.0.0.1"})
h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder, "flags": lt.torrent_flags.seed_mode})
while not h.status().is_seeding:
    time.sleep(0.1)
print("Seeding", flush=True)
while True:
    time.sleep(1)
PY

wait_for() { # file word seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "seed did not start: $(tail -c 300 "$1")" >&2; return 1
}

now() { date +%s.%N; }

# Runs a command under /usr/bin/time: leaves SECONDS_TAKEN (wall), CPU_TAKEN
# (user + system seconds) and RSS_KIB (peak resident set).
timed() {
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" "$@"
  local w u s m
  read -r w u s m < <(tail -n 1 "$WORK/time.txt")
  SECONDS_TAKEN=$w; CPU_TAKEN=$(echo "$u + $s" | bc); RSS_KIB=$m
}

# Each run leaves its time in SECONDS_TAKEN (no command substitution, so the
# background helpers never hold a pipe open).
run_kestro() { # address
  local out="$WORK/out-kestro" t0 t1
  rm -rf "$out"; mkdir -p "$out"
  timed "$BENCH" torrent-peer "$WORK/t.torrent" "$1" -o "$out" > "$WORK/kestro.log"
  [[ "$(sha256sum < "$out/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "kestro output differs" >&2; exit 1; }
}

run_aria2() { # seed port
  local out="$WORK/out-aria2" tport t0 t1
  rm -rf "$out"; mkdir -p "$out"
  tport=$(free_port)
  /usr/bin/python3 "$WORK/tracker.py" "$tport" "$1" > /dev/null 2>&1 &
  PIDS+=($!)
  sleep 0.5
  timed aria2c --no-conf --seed-time=0 --check-integrity=false --file-allocation=none --enable-dht=false \
    --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false --interface=127.0.0.1 \
    --disable-ipv6=true --listen-port="$(free_port)" --bt-tracker="http://127.0.0.1:$tport/announce" \
    --console-log-level=warn --summary-interval=0 -d "$out" "$WORK/t.torrent" > "$WORK/aria2.log"
  [[ "$(sha256sum < "$out/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "aria2c output differs" >&2; exit 1; }
}

min() { if [[ -z "$1" ]] || (( $(echo "$2 < $1" | bc) )); then echo "$2"; else echo "$1"; fi; }

# ROUNDS runs of each client against one seed, alternating which goes first;
# leaves the best of each in KW KC KR (kestro) and AW AC AR (aria2c).
compare() { # address port
  KW=; KC=; KR=; AW=; AC=; AR=
  local round first
  for ((round = 0; round < ROUNDS; round++)); do
    for first in 0 1; do
      if (( (round + first) % 2 == 0 )); then
        run_kestro "$1"; KW=$(min "$KW" "$SECONDS_TAKEN"); KC=$(min "$KC" "$CPU_TAKEN"); KR=$(min "$KR" "$RSS_KIB")
      else
        run_aria2 "$2"; AW=$(min "$AW" "$SECONDS_TAKEN"); AC=$(min "$AC" "$CPU_TAKEN"); AR=$(min "$AR" "$RSS_KIB")
      fi
    done
  done
}

report() { # seed kestro aria2
  printf '%-13s kestro %7.2f s   aria2c %7.2f s   ratio %.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}

report_compare() { # seed; after compare
  printf '%-13s wall kestro %6.2f s aria2c %6.2f s ratio %.2f | cpu kestro %5.2f s aria2c %5.2f s ratio %.2f | peak rss kestro %4d MiB aria2c %4d MiB\n' \
    "$1" "$KW" "$AW" "$(echo "$KW / $AW" | bc -l)" "$KC" "$AC" "$(echo "$KC / $AC" | bc -l)" $((KR / 1024)) $((AR / 1024))
}

# A fresh transmission-cli seed, used by both clients.
TPORT=$(free_port)
mkdir -p "$WORK/tr"
cat > "$WORK/tr/settings.json" <<JSON
{"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "port-forwarding-enabled": false,
 "bind-address-ipv4": "127.0.0.1", "bind-address-ipv6": "::1", "peer-port": $TPORT, "utp-enabled": true,
 "encryption": 0, "rpc-enabled": false, "ratio-limit-enabled": false, "idle-seeding-limit-enabled": false}
JSON
transmission-cli -g "$WORK/tr" -w "$WORK/seed" -p "$TPORT" -et -M "$WORK/t.torrent" > "$WORK/tr.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/tr.log" Seeding 120

LPORT=$(free_port)
/usr/bin/python3 "$WORK/lt_seed.py" "$WORK/t.torrent" "$WORK/seed" "$LPORT" > "$WORK/lt.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/lt.log" Seeding 120

echo "torrent of $SIZE_MIB MiB, 256 KiB pieces, one seed on 127.0.0.1, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -z "$ONLY" || "$ONLY" == transmission ]]; then
  compare "127.0.0.1:$TPORT" "$TPORT"; report_compare transmission
fi
if [[ -z "$ONLY" || "$ONLY" == libtorrent ]]; then
  compare "127.0.0.1:$LPORT" "$LPORT"; LA=$AW; report_compare libtorrent
fi
[[ -z "$ONLY" ]] || exit 0

# The whole torrent service (kestro-bench torrent): peers through a tracker,
# a magnet link's metadata first, against aria2c on the same libtorrent seed.
TRPORT=$(free_port)
/usr/bin/python3 "$WORK/tracker.py" "$TRPORT" "$LPORT" > /dev/null 2>&1 &
PIDS+=($!)
TRACKER="http://127.0.0.1:$TRPORT/announce"
# The same info dictionary with a tracker named beside it: the same info-hash.
mktorrent -l 18 -a "$TRACKER" -o "$WORK/tracked.torrent" "$WORK/seed/payload.bin" >/dev/null
HASH="$(/usr/bin/python3 -c 'import sys, libtorrent as lt; print(lt.torrent_info(sys.argv[1]).info_hash())' "$WORK/t.torrent")"
MAGNET="magnet:?xt=urn:btih:$HASH&tr=$TRACKER"
sleep 0.5

run_service() { # FILE|MAGNET; leaves SECONDS_TAKEN and METADATA_TAKEN
  local out="$WORK/out-service"
  rm -rf "$out"; mkdir -p "$out"
  "$BENCH" torrent "$1" -o "$out" --limit 600 > "$WORK/service.log"
  [[ "$(sha256sum < "$out/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "service output differs" >&2; exit 1; }
  SECONDS_TAKEN=$(sed -n 's/^seconds //p' "$WORK/service.log")
  METADATA_TAKEN=$(grep -o '"metadata_s":[0-9.]*' "$WORK/service.log" | tail -1 | cut -d: -f2 || true)
}

aria2_metadata() { # leaves SECONDS_TAKEN: time to the magnet's metadata
  local out="$WORK/out-aria2-meta" t0 t1
  rm -rf "$out"; mkdir -p "$out"
  t0=$(now)
  aria2c --no-conf --bt-metadata-only=true --bt-save-metadata=true --enable-dht=false --enable-dht6=false \
    --bt-enable-lpd=false --enable-peer-exchange=false --interface=127.0.0.1 --disable-ipv6=true \
    --listen-port="$(free_port)" --console-log-level=warn --summary-interval=0 -d "$out" "$MAGNET" > "$WORK/aria2-meta.log"
  t1=$(now)
  SECONDS_TAKEN=$(echo "$t1 - $t0" | bc)
}

run_service "$WORK/tracked.torrent"; SK=$SECONDS_TAKEN
run_service "$MAGNET"; SMK=$SECONDS_TAKEN; SMM=$METADATA_TAKEN
aria2_metadata; AM=$SECONDS_TAKEN
report "service"    "$SK" "$LA"
report "svc magnet" "$SMK" "$LA"
printf '%-13s kestro %7.3f s   aria2c %7.2f s   ratio %.3f\n' "metadata" "$SMM" "$AM" "$(echo "$SMM / $AM" | bc -l)"
