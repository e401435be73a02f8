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
# Then swarms behind a local tracker (its answers shaped like opentracker's:
# interval 1800 s, min interval 900 s): a libtorrent and an aria2c seed; three
# seeds (transmission, libtorrent, aria2c), each on its own loopback address,
# for 20 files of SWARM_MIB; and three ways of seeds leaving at 40 %: two of
# three killed and a fresh seed at a new address, all killed and a fresh one,
# all killed and one back at its old address after 5 s.
# uTP alone: ours and a libtorrent leecher from the libtorrent seed (ONLY=utp).
# Many files, only with ONLY=manyfiles: MANY_FILES (100000) files of 0 to 2 KiB
# from a libtorrent and an aria2c seed, each leecher under an open-file limit
# of NOFILE (20000); every file is checked byte for byte.
# A late seed: opentracker over UDP (interval about 1759 s, no min interval)
# learns of the seed only 5 s after the start, and the seed never dials out;
# the time to complete, ours beside aria2c's, best of ROUNDS alternating.
# A libtorrent seed with its default settings dialling 127.0.0.1:6881-6889
# every 5 s, the only source of a trackerless torrent: ours must take it in.
# Four seeds and a swarm of 40 mixed seeds (ONLY=mixed), with the loop's longest stall
# of ours beside every swarm case.
# FILES (5,000) files of FILES_MIB (256) in all from a libtorrent and an
# aria2c seed (ONLY=files); a complete torrent already on disk, checked and
# completed with no peer reachable (ONLY=existing); SILENT (150) peers that
# unchoke and never answer, then that never unchoke, listed before one honest
# seed (ONLY=silent).
# ONLY=transmission, libtorrent, utp, swarm, mixed, files, existing, silent, leave, late, dialin or manyfiles runs only that part
# (several, blank-separated: ONLY="swarm late dialin");
# CLIENTS=kestro leaves aria2c out (for sanitizer runs with KESTRO_BENCH).
# LOGS=DIR keeps each swarm run's leecher log there.
set -euo pipefail

REPO="$(cd "$(dirname "$0")/.." && pwd)"
SIZE_MIB="${SIZE_MIB:-256}"
ROUNDS="${ROUNDS:-2}"
ONLY="${ONLY:-}"
SWARM_MIB="${SWARM_MIB:-512}"
MANY_FILES="${MANY_FILES:-100000}"
NOFILE="${NOFILE:-20000}"
CLIENTS="${CLIENTS:-kestro aria2c}"
LOGS="${LOGS:-}"
BUILD="${BUILD:-/tmp/kestro-bench-build}"
# CPUS=13,14 pins ours and aria2c (never the seeds) to those processors.
PIN=()
[[ -z "${CPUS:-}" ]] || PIN=(taskset -c "$CPUS")

need=()
command -v transmission-cli >/dev/null || need+=(transmission-cli)
command -v aria2c >/dev/null || need+=(aria2)
command -v mktorrent >/dev/null || need+=(mktorrent)
command -v bc >/dev/null || need+=(bc)
[[ -x /usr/bin/time ]] || need+=(time)
/usr/bin/python3 -c 'import libtorrent' 2>/dev/null || need+=(python3-libtorrent)
if ((${#need[@]})); then
  apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi

source "$REPO/bench/torrent_common.sh"

mkdir -p "$WORK/seed"
head -c "$((SIZE_MIB * 1048576 + 4321))" /dev/urandom > "$WORK/seed/payload.bin"
mktorrent -l 18 -o "$WORK/t.torrent" "$WORK/seed/payload.bin" >/dev/null
SUM="$(sha256sum < "$WORK/seed/payload.bin" | cut -d' ' -f1)"

# A libtorrent leecher that speaks only uTP to one peer; exits once complete.
cat > "$WORK/lt_leech.py" <<'PY'
import sys, time, libtorrent as lt
torrent, folder, peer = sys.argv[1], sys.argv[2], sys.argv[3]
s = lt.session({"listen_interfaces": "127.0.0.1:0", "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False, "outgoing_interfaces": "127.0.0.1",
                "enable_outgoing_tcp": False, "enable_incoming_tcp": False})
h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder})
host, port = peer.rsplit(":", 1)
h.connect_peer((host, int(port)))
while not h.status().is_seeding:
    time.sleep(0.05)
PY

wait_for() { # file word seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "seed did not start: $(tail -c 300 "$1")" >&2; return 1
}

# Like wait_for, for a seed process: 0 once it says Seeding, 1 if it ended before.
seed_up() { # file pid seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do
    grep -q Seeding "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || { wait "$2" 2>/dev/null || true; return 1; }
    sleep 0.1
  done
  echo "seed did not start: $(tail -c 300 "$1")" >&2; return 1
}

now() { date +%s.%N; }

# Our driver has nothing to say on stderr; whatever it said is shown.
stderr_clean() { # file
  [[ ! -s "$1" ]] || echo "kestro-bench wrote to stderr: $(head -c 400 "$1")" >&2
}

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
  timed "${PIN[@]}" "$BENCH" torrent-peer "$WORK/t.torrent" "$1" -o "$out" > "$WORK/kestro.log"
  [[ "$(sha256sum < "$out/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "kestro output differs" >&2; exit 1; }
}

run_aria2() { # seed port
  local out="$WORK/out-aria2" tport t0 t1
  rm -rf "$out"; mkdir -p "$out"
  tport=$(free_port)
  /usr/bin/python3 "$TRACKER_PY" "$tport" "$1" > /dev/null 2>&1 &
  PIDS+=($!)
  sleep 0.5
  timed "${PIN[@]}" aria2c --no-conf --seed-time=0 --check-integrity=false --file-allocation=none --enable-dht=false \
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

wants() { [[ -z "$ONLY" || " $ONLY " == *" $1 "* ]]; }
# Cases too long for a plain run.
asked() { [[ " $ONLY " == *" $1 "* ]]; }

if wants transmission || wants libtorrent || wants utp; then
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
  /usr/bin/python3 "$SEED_PY" "$WORK/t.torrent" "$WORK/seed" "$LPORT" > "$WORK/lt.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/lt.log" Seeding 120

  echo "torrent of $SIZE_MIB MiB, 256 KiB pieces, one seed on 127.0.0.1, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  if wants transmission; then
    compare "127.0.0.1:$TPORT" "$TPORT"; report_compare transmission
  fi
  if wants libtorrent; then
    compare "127.0.0.1:$LPORT" "$LPORT"; LA=$AW; report_compare libtorrent
  fi
  if wants utp; then
    # uTP only, from the libtorrent seed: ours against libtorrent's own
    # leecher, and ours over TCP, ROUNDS each, the order alternating.
    UK=; UL=; UT=
    for ((round = 0; round < ROUNDS; round++)); do
      for step in 0 1 2; do
        case $(( (round + step) % 3 )) in
          0) rm -rf "$WORK/out-utp"; mkdir -p "$WORK/out-utp"
             timed "${PIN[@]}" "$BENCH" torrent-peer "$WORK/t.torrent" "127.0.0.1:$LPORT" -o "$WORK/out-utp" --utp-only > "$WORK/utp.log"
             [[ "$(sha256sum < "$WORK/out-utp/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "kestro uTP output differs" >&2; exit 1; }
             UK=$(min "$UK" "$SECONDS_TAKEN") ;;
          1) rm -rf "$WORK/out-ltutp"; mkdir -p "$WORK/out-ltutp"
             timed timeout 600 /usr/bin/python3 "$WORK/lt_leech.py" "$WORK/t.torrent" "$WORK/out-ltutp" "127.0.0.1:$LPORT"
             [[ "$(sha256sum < "$WORK/out-ltutp/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "libtorrent uTP output differs" >&2; exit 1; }
             UL=$(min "$UL" "$SECONDS_TAKEN") ;;
          2) rm -rf "$WORK/out-tcp"; mkdir -p "$WORK/out-tcp"
             timed "${PIN[@]}" "$BENCH" torrent-peer "$WORK/t.torrent" "127.0.0.1:$LPORT" -o "$WORK/out-tcp" --tcp-only > "$WORK/tcp.log"
             UT=$(min "$UT" "$SECONDS_TAKEN") ;;
        esac
      done
    done
    printf '%-13s kestro %6.2f s   libtorrent %6.2f s   ratio %.2f | kestro over TCP %6.2f s; load: %s\n' \
      "uTP" "$UK" "$UL" "$(echo "$UK / $UL" | bc -l)" "$UT" "$(cut -d' ' -f1-3 /proc/loadavg)"
  fi
fi

if [[ -z "$ONLY" ]]; then
  # The whole torrent service (kestro-bench torrent): peers through a tracker,
  # a magnet link's metadata first, against aria2c on the same libtorrent seed.
  TRPORT=$(free_port)
  /usr/bin/python3 "$TRACKER_PY" "$TRPORT" "$LPORT" > /dev/null 2>&1 &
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
    "${PIN[@]}" "$BENCH" torrent "$1" -o "$out" --limit 600 > "$WORK/service.log" 2> "$WORK/service.err"
    stderr_clean "$WORK/service.err"
    [[ "$(sha256sum < "$out/payload.bin" | cut -d' ' -f1)" == "$SUM" ]] || { echo "service output differs" >&2; exit 1; }
    SECONDS_TAKEN=$(sed -n 's/^seconds //p' "$WORK/service.log")
    METADATA_TAKEN=$(grep -o '"metadata_s":[0-9.]*' "$WORK/service.log" | tail -1 | cut -d: -f2 || true)
  }

  aria2_metadata() { # leaves SECONDS_TAKEN: time to the magnet's metadata
    local out="$WORK/out-aria2-meta" t0 t1
    rm -rf "$out"; mkdir -p "$out"
    t0=$(now)
    "${PIN[@]}" aria2c --no-conf --bt-metadata-only=true --bt-save-metadata=true --enable-dht=false --enable-dht6=false \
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
fi

# ----------------------------------------------------------------- swarms
# The swarm tracker: the seeds come from its seeds file (written here, dead
# seeds stay listed as on a real tracker), leechers from their announces; each
# asker gets everyone but itself.
cat > "$WORK/swarm_tracker.py" <<'PY'
import http.server, socket, struct, sys, urllib.parse
port, seeds_file = int(sys.argv[1]), sys.argv[2]
leechers = set()
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        me = (self.client_address[0], int(q.get("port", ["0"])[0]))
        if q.get("event", [""])[0] == "stopped" or int(q.get("left", ["0"])[0]) == 0:
            leechers.discard(me)
        else:
            leechers.add(me)
        seeds = [(h, int(p)) for h, p in (l.rsplit(":", 1) for l in open(seeds_file).read().split())]
        blob = b"".join(socket.inet_aton(h) + struct.pack(">H", p) for h, p in seeds + sorted(leechers) if (h, p) != me)
        body = b"d8:intervali1800e12:min intervali900e5:peers%d:" % len(blob) + blob + b"e"
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), H).serve_forever()
PY

wait_port() { # address port seconds
  for _ in $(seq 1 $(( $3 * 10 ))); do (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0; sleep 0.1; done
  echo "nothing listens on $1:$2" >&2; return 1
}

# Seeds of $SWARM_DIR/seed for $SWARM_TORRENT: each leaves SEED_PID and adds
# its address to the tracker's seeds file.
start_seed() { # kind address port
  local log="$WORK/seed-$1-$2.log"
  case "$1" in
    libtorrent)
      /usr/bin/python3 "$SEED_PY" "$SWARM_TORRENT" "$SWARM_DIR/seed" "$3" "$2" > "$log" 2>&1 &
      SEED_PID=$!; PIDS+=($!); wait_for "$log" Seeding 120 ;;
    transmission)
      # transmission-cli now and then quits before it seeds (a lost race at
      # start-up); such a seed is started again, three tries in all, each
      # from a fresh folder: the resume file the one that quit left says
      # nothing is had, and the next one would wait at 0 % for ever.
      local g="$WORK/tr-$2" try
      for try in 1 2 3; do
        rm -rf "$g"; mkdir -p "$g"
        cat > "$g/settings.json" <<JSON
{"dht-enabled": false, "lpd-enabled": false, "pex-enabled": false, "port-forwarding-enabled": false,
 "bind-address-ipv4": "$2", "peer-port": $3, "utp-enabled": true, "encryption": 0, "rpc-enabled": false,
 "ratio-limit-enabled": false, "idle-seeding-limit-enabled": false}
JSON
        transmission-cli -g "$g" -w "$SWARM_DIR/seed" -p "$3" -et -M "$SWARM_TORRENT" > "$log" 2>&1 &
        SEED_PID=$!; PIDS+=($!)
        seed_up "$log" "$SEED_PID" 300 && break
        (( try < 3 )) || { echo "transmission seed at $2 quit three times: $(tail -c 300 "$log")" >&2; return 1; }
        echo "transmission seed at $2 quit at start ($(tail -c 160 "$log" | tr -s "\r\n" " ")); started again" >&2
      done ;;
    aria2c)
      aria2c --no-conf --seed-ratio=0.0 --seed-time=100000 --bt-seed-unverified=true --check-integrity=false \
        --file-allocation=none --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false \
        --interface="$2" --disable-ipv6=true --listen-port="$3" --console-log-level=warn --summary-interval=0 \
        -d "$SWARM_DIR/seed" "$SWARM_TORRENT" > "$log" 2>&1 &
      SEED_PID=$!; PIDS+=($!) ;;
  esac
  wait_port "$2" "$3" 60
  grep -qx "$2:$3" "$WORK/seeds" 2>/dev/null || echo "$2:$3" >> "$WORK/seeds"
}

stop_pid() { { kill -9 "$1" && wait "$1"; } 2>/dev/null || true; }

# Content for the swarm cases: FILES files of MIB in all under $SWARM_DIR/seed/NAME,
# its torrent naming the swarm tracker; leaves SWARM_SUM (sha256 of the tree).
make_swarm() { # name files mib
  SWARM_DIR="$WORK/$1"; rm -rf "$SWARM_DIR"; mkdir -p "$SWARM_DIR/seed/$1"
  local each=$(( $3 * 1048576 / $2 )) k
  for ((k = 0; k < $2; k++)); do head -c "$((each + k * 1237))" /dev/urandom > "$SWARM_DIR/seed/$1/part-$k.bin"; done
  SWARM_TORRENT="$SWARM_DIR/t.torrent"
  mktorrent -l 18 -a "$SWARM_TRACKER" -o "$SWARM_TORRENT" "$SWARM_DIR/seed/$1" >/dev/null
  SWARM_NAME=$1
  SWARM_SUM=$(tree_sum "$SWARM_DIR/seed/$1")
}
tree_sum() { (cd "$1" && find . -type f ! -name '*.aria2' | sort | xargs sha256sum) | sha256sum | cut -d' ' -f1; }

# One leecher in the background: leaves LEECH_PID; leech_end waits for it and
# leaves SECONDS_TAKEN CPU_TAKEN RSS_KIB, checking what it wrote.
leech_start() { # client
  LEECH_OUT="$WORK/out-swarm-$1"; rm -rf "$LEECH_OUT"; mkdir -p "$LEECH_OUT"
  local limit=()
  [[ -z "${LEECH_NOFILE:-}" ]] || limit=(prlimit --nofile="$LEECH_NOFILE:$LEECH_NOFILE" --)
  if [[ "$1" == kestro ]]; then
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/leech-time.txt" "${limit[@]}" \
      "${PIN[@]}" "$BENCH" torrent "$SWARM_TORRENT" -o "$LEECH_OUT" --limit "${LEECH_LIMIT:-600}" --peers --stalls > "$WORK/leech-kestro.log" 2> "$WORK/leech-kestro.err" &
  else
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/leech-time.txt" "${limit[@]}" \
      "${PIN[@]}" aria2c --no-conf --seed-time=0 --check-integrity=false --file-allocation=none --enable-dht=false \
      --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false --interface=127.0.0.1 \
      --disable-ipv6=true --listen-port="$(free_port)" --bt-stop-timeout="${LEECH_LIMIT:-600}" \
      --console-log-level=warn --summary-interval=0 -d "$LEECH_OUT" "$SWARM_TORRENT" > "$WORK/leech-aria2c.log" 2>&1 &
  fi
  LEECH_PID=$!; PIDS+=($!)
}
leech_end() { # client; with LEECH_MAY_FAIL set, a client that gives up leaves SECONDS_TAKEN empty
  if ! wait "$LEECH_PID"; then
    if [[ -n "${LEECH_MAY_FAIL:-}" ]]; then SECONDS_TAKEN=; return 0; fi
    echo "$1 failed: $(head -n 1 "$WORK/leech-time.txt"); $(tail -c 400 "$WORK/leech-$1.log")" >&2; exit 1
  fi
  local w u s m
  read -r w u s m < <(tail -n 1 "$WORK/leech-time.txt")
  SECONDS_TAKEN=$w; CPU_TAKEN=$(echo "$u + $s" | bc); RSS_KIB=$m
  STALL_MS=
  [[ "$1" != kestro ]] || STALL_MS=$(grep -o '"longest_stall_ms":[0-9.]*' "$WORK/leech-kestro.log" | tail -1 | cut -d: -f2)
  [[ -z "$LOGS" ]] || cp "$WORK/leech-$1.log" "$LOGS/${SWARM_LABEL:-run}-$1-$SECONDS_TAKEN.log"
  [[ "$1" != kestro ]] || stderr_clean "$WORK/leech-kestro.err"
  [[ "$(tree_sum "$LEECH_OUT/$SWARM_NAME")" == "$SWARM_SUM" ]] || { echo "$1 output differs" >&2; exit 1; }
}
# Waits until the leecher holds FRACTION of the torrent on disk.
leech_reaches() { # fraction total-bytes
  local want
  want=$(echo "$2 * $1 / 1" | bc)
  while kill -0 "$LEECH_PID" 2>/dev/null; do
    (( $(du -s -B1 "$LEECH_OUT" | cut -f1) >= want )) && return 0
    sleep 0.1
  done
}

# Seeds on their own loopback addresses; SEEDS holds "kind address port" triples.
start_seeds() {
  : > "$WORK/seeds"
  SEED_PIDS=()
  local i
  for ((i = 0; i < ${#SEEDS[@]}; i += 3)); do
    start_seed "${SEEDS[i]}" "${SEEDS[i + 1]}" "${SEEDS[i + 2]}"; SEED_PIDS+=("$SEED_PID")
  done
}
stop_seeds() { local p; for p in "${SEED_PIDS[@]}"; do stop_pid "$p"; done; }

# What happens at 40 %: none, two (two of three killed, a fresh seed at a new
# address), all (all killed, a fresh one), back (all killed, the libtorrent
# seed back at its old address and port after 5 s).
swarm_run() { # client leave
  local total
  [[ "$2" == none ]] || start_seeds
  total=$(du -s -B1 --apparent-size "$SWARM_DIR/seed/$SWARM_NAME" | cut -f1)
  leech_start "$1"
  case "$2" in
    two) leech_reaches 0.4 "$total"; stop_pid "${SEED_PIDS[0]}"; stop_pid "${SEED_PIDS[2]}"
         start_seed libtorrent 127.0.0.9 "$(free_port)"; SEED_PIDS+=("$SEED_PID") ;;
    all) leech_reaches 0.4 "$total"; stop_seeds
         start_seed libtorrent 127.0.0.9 "$(free_port)"; SEED_PIDS+=("$SEED_PID") ;;
    back) leech_reaches 0.4 "$total"; stop_seeds; sleep 5
         start_seed libtorrent "${SEEDS[4]}" "${SEEDS[5]}"; SEED_PIDS+=("$SEED_PID") ;;
  esac
  leech_end "$1"
  [[ "$2" == none ]] || stop_seeds
}

# ROUNDS runs of each client, alternating which goes first; prints the best
# of each, and each of ours (no run more than 1.5x the median, says the target).
swarm_case() { # label leave
  local round first client runs=() stalls=()
  SWARM_LABEL=${1// /-}
  KW=; KC=; KR=; KS=; AW=; AC=; AR=; AFAILED=
  for ((round = 0; round < ROUNDS; round++)); do
    for first in 0 1; do
      if (( (round + first) % 2 == 0 )); then client=kestro; else client=aria2c; fi
      [[ " $CLIENTS " == *" $client "* ]] || continue
      swarm_run "$client" "$2"
      # A client that gave up (LEECH_MAY_FAIL) is shown as such.
      if [[ -z "$SECONDS_TAKEN" ]]; then
        [[ $client == kestro ]] && runs+=("none") || AFAILED=1
        continue
      fi
      if [[ $client == kestro ]]; then
        KW=$(min "$KW" "$SECONDS_TAKEN"); KC=$(min "$KC" "$CPU_TAKEN"); KR=$(min "$KR" "$RSS_KIB"); runs+=("$SECONDS_TAKEN")
        KS=$(min "$KS" "${STALL_MS:-0}"); stalls+=("${STALL_MS:-?}")
      else
        AW=$(min "$AW" "$SECONDS_TAKEN"); AC=$(min "$AC" "$CPU_TAKEN"); AR=$(min "$AR" "$RSS_KIB")
      fi
    done
  done
  if [[ -n "$AW" && -n "$KW" ]]; then
    report_compare "$1"
  else
    echo "$1 wall kestro ${KW:-} s aria2c ${AW:-} s | cpu kestro ${KC:-} s aria2c ${AC:-} s | peak rss kestro $((${KR:-0} / 1024)) MiB aria2c $((${AR:-0} / 1024)) MiB"
  fi
  [[ -z "$AFAILED" ]] || echo "$1: aria2c did not complete within ${LEECH_LIMIT:-600} s in at least one run"
  echo "$1 kestro runs: ${runs[*]:-} s; the loop's longest stall ${KS:-?} ms (runs: ${stalls[*]:-} ms); load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

if wants swarm || wants mixed || wants files || wants existing || wants silent || wants leave || wants late || asked manyfiles; then
  STPORT=$(free_port)
  : > "$WORK/seeds"
  /usr/bin/python3 "$WORK/swarm_tracker.py" "$STPORT" "$WORK/seeds" > /dev/null 2>&1 &
  PIDS+=($!)
  SWARM_TRACKER="http://127.0.0.1:$STPORT/announce"
  wait_port 127.0.0.1 "$STPORT" 10
fi

if wants swarm; then
  make_swarm two 1 "$SIZE_MIB"
  SEEDS=(libtorrent 127.0.0.2 "$(free_port)" aria2c 127.0.0.3 "$(free_port)")
  start_seeds
  echo "swarm: libtorrent and aria2c seeds, $SIZE_MIB MiB, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  swarm_case "swarm 2 seeds" none
  stop_seeds
  make_swarm three 20 "$SWARM_MIB"
  SEEDS=(transmission 127.0.0.2 "$(free_port)" libtorrent 127.0.0.3 "$(free_port)" aria2c 127.0.0.4 "$(free_port)")
  start_seeds
  echo "swarm: transmission, libtorrent and aria2c seeds, 20 files, $SWARM_MIB MiB; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  swarm_case "swarm 3 seeds" none
  stop_seeds
fi

if wants mixed; then
  # Four seeds of three kinds, then a swarm of MIXED_PEERS (40): a tenth
  # transmission seeds, the rest libtorrent and aria2c seeds in turn, each on
  # its own loopback address; 20 files of SWARM_MIB.
  make_swarm mixed 20 "$SWARM_MIB"
  SEEDS=(transmission 127.0.0.2 "$(free_port)" libtorrent 127.0.0.3 "$(free_port)" aria2c 127.0.0.4 "$(free_port)"
    libtorrent 127.0.0.5 "$(free_port)")
  start_seeds
  echo "swarm: four seeds (transmission, 2 libtorrent, aria2c), 20 files, $SWARM_MIB MiB, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  swarm_case "swarm 4 seeds" none
  stop_seeds
  SEEDS=()
  for ((k = 0; k < ${MIXED_PEERS:-40}; k++)); do
    if (( k % 10 == 0 )); then kind=transmission; elif (( k % 2 )); then kind=libtorrent; else kind=aria2c; fi
    SEEDS+=("$kind" "127.0.1.$((k + 10))" "$(free_port)")
  done
  start_seeds
  echo "swarm: ${MIXED_PEERS:-40} mixed seeds (transmission, libtorrent, aria2c), 20 files, $SWARM_MIB MiB, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  swarm_case "swarm ${MIXED_PEERS:-40} mixed" none
  stop_seeds
fi

if wants files; then
  # FILES (5,000) files of 0 to about 2 x FILES_MIB / FILES bytes, FILES_MIB
  # (256) in all, 100 a folder, 256 KiB pieces; libtorrent and aria2c seeds.
  SWARM_DIR="$WORK/files"; SWARM_NAME=files; rm -rf "$SWARM_DIR"; mkdir -p "$SWARM_DIR/seed/files"
  /usr/bin/python3 - "$SWARM_DIR/seed/files" "${FILES:-5000}" "${FILES_MIB:-256}" <<'PY'
import os, sys
root, n, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
top = 2 * mib * 1048576 // n
for k in range(n):
    folder = os.path.join(root, "d%02d" % (k // 100))
    if k % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    size = 0 if k % 50 == 7 else (k * 7919) % (top + 1)
    with open(os.path.join(folder, "f%05d.bin" % k), "wb") as f:
        f.write(os.urandom(size))
PY
  SWARM_TORRENT="$SWARM_DIR/t.torrent"
  mktorrent -l 18 -a "$SWARM_TRACKER" -o "$SWARM_TORRENT" "$SWARM_DIR/seed/files" >/dev/null
  SWARM_SUM=$(tree_sum "$SWARM_DIR/seed/files")
  SEEDS=(libtorrent 127.0.0.2 "$(free_port)" aria2c 127.0.0.3 "$(free_port)")
  start_seeds
  echo "files: ${FILES:-5000} files, $(du -s -B1 --apparent-size "$SWARM_DIR/seed/files" | cut -f1) bytes, 256 KiB pieces; libtorrent and aria2c seeds, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  swarm_case "${FILES:-5000} files" none
  stop_seeds
fi

if wants existing; then
  # A complete torrent of 20 files already in the folder, no resume file
  # beside it: the tracker names only an address where nothing listens, so a
  # client that completes fetched 0 bytes. Each file's change time must stay
  # as it was (nothing written over). aria2c checks with -V.
  make_swarm existing 20 "$SIZE_MIB"
  echo "127.0.0.1:$(free_port)" > "$WORK/seeds"
  existing_run() { # client; leaves SECONDS_TAKEN CPU_TAKEN RSS_KIB
    local out="$WORK/out-existing-$1" before
    rm -rf "$out"; mkdir -p "$out"; cp -a "$SWARM_DIR/seed/existing" "$out/"
    before=$(find "$out/existing" -type f -printf '%C@ %s %p\n' | sort | sha256sum)
    if [[ $1 == kestro ]]; then
      timed "${PIN[@]}" "$BENCH" torrent "$SWARM_TORRENT" -o "$out" --limit 120 > "$WORK/existing-kestro.log" 2> "$WORK/existing-kestro.err"
      stderr_clean "$WORK/existing-kestro.err"
    else
      timed "${PIN[@]}" timeout 300 aria2c --no-conf -V --seed-time=0 --file-allocation=none --enable-dht=false --enable-dht6=false \
        --bt-enable-lpd=false --enable-peer-exchange=false --interface=127.0.0.1 --disable-ipv6=true \
        --listen-port="$(free_port)" --console-log-level=warn --summary-interval=0 -d "$out" "$SWARM_TORRENT" > "$WORK/existing-aria2c.log"
    fi
    [[ "$(find "$out/existing" -type f -printf '%C@ %s %p\n' | sort | sha256sum)" == "$before" ]] \
      || { echo "$1 wrote over the files it found" >&2; exit 1; }
    [[ "$(tree_sum "$out/existing")" == "$SWARM_SUM" ]] || { echo "$1 existing output differs" >&2; exit 1; }
  }
  KW=; KC=; KR=; AW=; AC=; AR=
  for ((round = 0; round < ROUNDS; round++)); do
    for first in 0 1; do
      if (( (round + first) % 2 == 0 )); then
        existing_run kestro; KW=$(min "$KW" "$SECONDS_TAKEN"); KC=$(min "$KC" "$CPU_TAKEN"); KR=$(min "$KR" "$RSS_KIB")
      else
        existing_run aria2c; AW=$(min "$AW" "$SECONDS_TAKEN"); AC=$(min "$AC" "$CPU_TAKEN"); AR=$(min "$AR" "$RSS_KIB")
      fi
    done
  done
  echo "existing: $SIZE_MIB MiB in 20 files complete on disk, no peer reachable: 0 bytes fetched, nothing written over; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  report_compare "existing"
fi

if wants silent; then
  # SILENT (150) peers listed before one honest libtorrent seed of 64 MiB:
  # first peers that unchoke and never answer, then peers that never unchoke.
  make_swarm silent 1 64
  pieces=$(( ($(stat -c %s "$SWARM_DIR/seed/silent/part-0.bin") + 262143) / 262144 ))
  SILENT_SEED_PORT=$(free_port)
  for mode in unchoke choke; do
    /usr/bin/python3 "$REPO/bench/silent_peers.py" "${SILENT:-150}" "$pieces" "$mode" "$WORK/silent.txt" > "$WORK/silent.log" 2>&1 &
    SILENT_PID=$!; PIDS+=($!)
    wait_for "$WORK/silent.log" Listening 30
    cp "$WORK/silent.txt" "$WORK/seeds"
    SEEDS=(libtorrent 127.0.0.5 "$SILENT_SEED_PORT")
    start_seed libtorrent 127.0.0.5 "$SILENT_SEED_PORT"; SEED_PIDS=("$SEED_PID")
    echo "silent: ${SILENT:-150} peers that $([[ $mode == unchoke ]] && echo "unchoke and never answer" || echo "never unchoke") listed before one libtorrent seed, 64 MiB, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
    LEECH_LIMIT=120 LEECH_MAY_FAIL=1 swarm_case "${SILENT:-150} silent, $mode" none
    stop_seeds; stop_pid "$SILENT_PID"
  done
fi

if wants leave; then
  make_swarm leave 20 "$SWARM_MIB"
  SEEDS=(transmission 127.0.0.2 "$(free_port)" libtorrent 127.0.0.3 "$(free_port)" aria2c 127.0.0.4 "$(free_port)")
  echo "seeds leave at 40 %: 20 files, $SWARM_MIB MiB, best of $ROUNDS alternating; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  swarm_case "two leave" two
  swarm_case "all leave" all
  swarm_case "one back" back
fi

if wants late; then
  # opentracker over UDP (its HTTP answer carries a min interval of about 880 s,
  # its UDP answer none); the seed is told to it from 127.0.0.5 at 5 s by one
  # scripted announce and has no tracker itself, so it never dials anyone.
  command -v opentracker >/dev/null || { apt-get update -qq && apt-get install -y -qq opentracker; }
  cat > "$WORK/udp_announce.py" <<'PY'
import hashlib, os, socket, struct, sys
tracker_port, torrent, address, port = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
import libtorrent as lt
info_hash = bytes.fromhex(str(lt.torrent_info(torrent).info_hash()))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((address, 0)); s.settimeout(5)
s.sendto(struct.pack(">QII", 0x41727101980, 0, 7), ("127.0.0.1", tracker_port))
action, tid, conn = struct.unpack(">IIQ", s.recv(16))
s.sendto(struct.pack(">QII20s20sQQQIIIiH", conn, 1, 8, info_hash, b"-LT0000-" + os.urandom(12), 0, 0, 0, 2, 0, 9, 50, port),
         ("127.0.0.1", tracker_port))
action, tid, interval = struct.unpack(">III", s.recv(20)[:12])
print("announced; interval", interval, flush=True)
PY
  make_swarm late 1 64
  late_run() { # client; leaves SECONDS_TAKEN
    local tport sport tracker_pid seed_pid
    tport=$(free_port); sport=$(free_port)
    rm -f "$SWARM_DIR/late.torrent"
    mktorrent -l 18 -a "udp://127.0.0.1:$tport/announce" -o "$SWARM_DIR/late.torrent" "$SWARM_DIR/seed/late" >/dev/null
    SWARM_TORRENT="$SWARM_DIR/late.torrent"
    # Debian's opentracker tracks only what its whitelist names; it reads the
    # list inside the folder it changes its root to, as nobody.
    mkdir -p "$WORK/ot"; chmod 755 "$WORK" "$WORK/ot"
    /usr/bin/python3 -c 'import sys, libtorrent as lt; print(lt.torrent_info(sys.argv[1]).info_hash())' "$SWARM_TORRENT" > "$WORK/ot/whitelist"
    opentracker -i 127.0.0.1 -p "$tport" -P "$tport" -d "$WORK/ot" -w /whitelist > "$WORK/opentracker.log" 2>&1 &
    tracker_pid=$!; PIDS+=($!)
    wait_port 127.0.0.1 "$tport" 10
    cat > "$WORK/lt_quiet_seed.py" <<'PY'
import sys, time, libtorrent as lt
torrent, folder, port, address = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
s = lt.session({"listen_interfaces": "%s:%d" % (address, port), "outgoing_interfaces": address, "enable_dht": False,
                "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False})
h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder, "flags": lt.torrent_flags.seed_mode})
h.replace_trackers([])
print("Seeding", flush=True)
while True:
    time.sleep(1)
PY
    /usr/bin/python3 "$WORK/lt_quiet_seed.py" "$SWARM_TORRENT" "$SWARM_DIR/seed" "$sport" 127.0.0.5 > "$WORK/late-seed.log" 2>&1 &
    seed_pid=$!; PIDS+=($!)
    wait_for "$WORK/late-seed.log" Seeding 60
    leech_start "$1"
    sleep 5
    /usr/bin/python3 "$WORK/udp_announce.py" "$tport" "$SWARM_TORRENT" 127.0.0.5 "$sport" > "$WORK/late-announce.log" 2>&1
    leech_end "$1"
    stop_pid "$seed_pid"; stop_pid "$tracker_pid"
  }
  # Each client gets LATE_LIMIT seconds without progress, then counts as not finding the seed.
  KW=; AW=; runs=()
  for ((round = 0; round < ROUNDS; round++)); do
    for first in 0 1; do
      if (( (round + first) % 2 == 0 )); then client=kestro; else client=aria2c; fi
      [[ " $CLIENTS " == *" $client "* ]] || continue
      LEECH_LIMIT=${LATE_LIMIT:-240} LEECH_MAY_FAIL=1 late_run "$client"
      runs+=("$client ${SECONDS_TAKEN:-none}"); echo "late seed, $client: ${SECONDS_TAKEN:-not found within ${LATE_LIMIT:-240}} s"
      [[ -n "$SECONDS_TAKEN" ]] || continue
      if [[ $client == kestro ]]; then KW=$(min "$KW" "$SECONDS_TAKEN"); else AW=$(min "$AW" "$SECONDS_TAKEN"); fi
    done
  done
  echo "late seed (told to opentracker over UDP at 5 s; $(cat "$WORK/late-announce.log")): best kestro ${KW:-none} s aria2c ${AW:-none} s (target: kestro within 70 s); runs: ${runs[*]}; load: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if wants dialin; then
  # libtorrent as it ships (encryption enabled, uTP first), dialling only.
  cat > "$WORK/lt_dial.py" <<'PY'
import sys, time, libtorrent as lt
torrent, folder = sys.argv[1], sys.argv[2]
s = lt.session({"listen_interfaces": "127.0.0.6:0", "outgoing_interfaces": "127.0.0.6", "enable_dht": False,
                "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False})
h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder, "flags": lt.torrent_flags.seed_mode})
h.replace_trackers([])
# One port a round: libtorrent keeps one address per IP, so nine ports given
# at once would leave it dialling only the last.
round = 0
while True:
    h.connect_peer(("127.0.0.1", 6881 + round % 9))
    round += 1
    time.sleep(5)
PY
  SWARM_DIR="$WORK/dialin"; SWARM_NAME=dialin; rm -rf "$SWARM_DIR"; mkdir -p "$SWARM_DIR/seed/dialin"
  head -c 67108864 /dev/urandom > "$SWARM_DIR/seed/dialin/payload.bin"
  SWARM_TORRENT="$SWARM_DIR/t.torrent"
  mktorrent -l 18 -o "$SWARM_TORRENT" "$SWARM_DIR/seed/dialin" >/dev/null
  SWARM_SUM=$(tree_sum "$SWARM_DIR/seed/dialin")
  /usr/bin/python3 "$WORK/lt_dial.py" "$SWARM_TORRENT" "$SWARM_DIR/seed" > "$WORK/lt-dial.log" 2>&1 &
  DIAL_PID=$!; PIDS+=($!)
  LEECH_LIMIT=${DIALIN_LIMIT:-150} leech_start kestro
  LEECH_MAY_FAIL=1 leech_end kestro
  stop_pid "$DIAL_PID"
  if [[ -n "$SECONDS_TAKEN" ]]; then
    echo "libtorrent seed dialling in (64 MiB, no tracker): kestro $SECONDS_TAKEN s, cpu $CPU_TAKEN s, peak rss $((RSS_KIB / 1024)) MiB; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  else
    echo "libtorrent seed dialling in (64 MiB, no tracker): kestro did not complete within ${DIALIN_LIMIT:-150} s: $(tail -n 1 "$WORK/leech-kestro.log" | cut -c1-200); load: $(cut -d' ' -f1-3 /proc/loadavg)"
  fi
fi

if asked manyfiles; then
  SWARM_DIR="$WORK/many"; SWARM_NAME=many; rm -rf "$SWARM_DIR"; mkdir -p "$SWARM_DIR/seed/many"
  # Sizes 0 to 2048 bytes in a fixed pattern (one in 50 empty), 1,000 files a folder.
  /usr/bin/python3 - "$SWARM_DIR/seed/many" "$MANY_FILES" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for k in range(n):
    folder = os.path.join(root, "d%03d" % (k // 1000))
    if k % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    size = 0 if k % 50 == 7 else (k * 7919) % 2049
    with open(os.path.join(folder, "f%06d.bin" % k), "wb") as f:
        f.write(os.urandom(size))
PY
  SWARM_TORRENT="$SWARM_DIR/t.torrent"
  mktorrent -l 16 -a "$SWARM_TRACKER" -o "$SWARM_TORRENT" "$SWARM_DIR/seed/many" >/dev/null
  SWARM_SUM=$(tree_sum "$SWARM_DIR/seed/many")
  SEEDS=(libtorrent 127.0.0.2 "$(free_port)" aria2c 127.0.0.3 "$(free_port)")
  start_seeds
  echo "many files: $MANY_FILES files, $(du -s -B1 --apparent-size "$SWARM_DIR/seed/many" | cut -f1) bytes, 64 KiB pieces, open files at most $NOFILE; libtorrent and aria2c seeds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  LEECH_NOFILE=$NOFILE swarm_case "many files" none
  stop_seeds
fi
