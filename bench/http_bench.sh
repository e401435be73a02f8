#!/usr/bin/env bash
# Compares our HTTP engine (kestro-bench http) with aria2c and curl on the same
# files, served by Debian's nginx on 127.0.0.1, in one run.
#
#   bash bench/http_bench.sh            1 GiB and 200 MiB files
#   QUICK=1 bash bench/http_bench.sh    64 MiB and 16 MiB, for a quick check
#   SIZES="256 32" bash bench/http_bench.sh
#
# SIZES is "BIG SMALL" in MiB: BIG is fetched unthrottled and at 4 MiB/s per
# connection, SMALL at 4 MiB/s and "mixed": every fifth connection of the
# server at 512 KiB/s, the others at 4 MiB/s (one slow path or mirror among
# fast ones). BIG is also fetched over TLS ("tls": nginx with a certificate of
# a CA made for the run; ours trusts it through a system bundle with the CA
# added, bind-mounted in a mount namespace of its own, aria2c through
# --ca-certificate). Each case runs ROUNDS times (default 2), alternating which tool
# goes first; the table shows the best wall time of each and our highest RSS.
# SPARSE_GIB (default 5) is a sparse file of that many GiB (no disk read on the
# server's side), fetched unthrottled ("sparse"); 0 leaves the case out.
# curl's one connection runs beside the unthrottled, TLS and sparse cases; CURL=1
# adds it to the throttled ones too (slow: minutes at 4 MiB/s).
# ONLY="mixed" (or fast, slow, tls, sparse, a list) runs only those cases.
# BENCH_CPUS pins ours and the peers to those cores, SERVER_CPUS nginx.
# KESTRO_BUILD_DIR is the build folder (default <repo>/build); the driver is
# built there when it is missing.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KESTRO_BUILD_DIR:-$REPO/build}
BENCH=$BUILD/bench/kestro-bench
CONNECTIONS=16
RATE=4m
SLOW_RATE=512k
ROUNDS=${ROUNDS:-2}
WITH_CURL=${CURL:-0}
SPARSE_GIB=${SPARSE_GIB:-5}

if [ "${QUICK:-0}" = 1 ]; then
  SIZES=${SIZES:-64 16}
else
  SIZES=${SIZES:-1024 200}
fi
read -r BIG_MIB SMALL_MIB <<<"$SIZES"
SMALL_MIB=${SMALL_MIB:-$BIG_MIB}

# --- tools -------------------------------------------------------------------
. "$REPO/bench/lib/nginx.sh"
need_tool nginx nginx /usr/sbin/nginx
need_tool aria2 aria2c
need_tool curl curl
need_tool time /usr/bin/time
need_tool coreutils sha256sum
need_tool openssl openssl
need_tool util-linux unshare
install_needed
build_driver
HAVE_OURS=1
if ! driver_has http; then
  HAVE_OURS=0
  echo "kestro-bench has no 'http' command yet: skipping ours, running aria2c and curl only."
fi

# --- files and server --------------------------------------------------------
make_work kestro-http-bench
mkdir -p "$WORK/files"
chmod 755 "$WORK/files"

echo "Making test files (${BIG_MIB} MiB and ${SMALL_MIB} MiB of random data)"
head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom >"$WORK/files/big.bin"
if [ "$SMALL_MIB" = "$BIG_MIB" ]; then
  ln "$WORK/files/big.bin" "$WORK/files/small.bin"
else
  head -c "$((SMALL_MIB * 1024 * 1024))" /dev/urandom >"$WORK/files/small.bin"
fi
FILES="big small"
if [ "$SPARSE_GIB" -gt 0 ]; then
  truncate -s "${SPARSE_GIB}G" "$WORK/files/sparse.bin"
  FILES="$FILES sparse"
fi
chmod 644 "$WORK/files/"*.bin
declare -A SOURCE_SHA
for f in $FILES; do
  SOURCE_SHA[$f]=$(sha256sum "$WORK/files/$f.bin" | cut -d' ' -f1)
done

# A CA for this run and the server's certificate for 127.0.0.1.
mkdir -p "$WORK/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench-ca \
  -keyout "$WORK/tls/ca.key" -out "$WORK/tls/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 \
  -keyout "$WORK/tls/server.key" -out "$WORK/tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$WORK/tls/ext.cnf"
openssl x509 -req -in "$WORK/tls/server.csr" -CA "$WORK/tls/ca.pem" -CAkey "$WORK/tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$WORK/tls/ext.cnf" -out "$WORK/tls/server.pem" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$WORK/tls/ca.pem" >"$WORK/tls/bundle.crt"
chmod 644 "$WORK/tls/"*
TLS_PORT=$((20000 + RANDOM % 30000))

# $connection is the server's serial number of the connection: every fifth is slow.
start_nginx "default_type application/octet-stream;
  map \$connection \$mixed_rate { ~[05]\$ $SLOW_RATE; default $RATE; }" \
  "listen 127.0.0.1:$TLS_PORT ssl;
    ssl_certificate $WORK/tls/server.pem;
    ssl_certificate_key $WORK/tls/server.key;
    location /fast/ { alias $WORK/files/; }
    location /slow/ { alias $WORK/files/; limit_rate $RATE; }
    location /mixed/ { alias $WORK/files/; limit_rate \$mixed_rate; }"
curl -sSf -o /dev/null -r 0-0 "$BASE/fast/small.bin"
TLS_BASE="https://127.0.0.1:$TLS_PORT"
echo "nginx on $BASE and $TLS_BASE (pid $NGINX_PID)"

# --- runs --------------------------------------------------------------------
FAILURES=0
declare -A WALL CPU RSS

# run KEY FILE OUTPUT COMMAND...: times one download, then checks it untimed.
run() {
  local key=$1 file=$2 out=$3
  shift 3
  rm -f "$out"
  sync
  if ! "${PIN[@]}" /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" "$@" >"$WORK/run.log" 2>&1; then
    echo "  $key: FAILED (exit code)"
    sed 's/^/    /' "$WORK/run.log" | tail -5
    FAILURES=$((FAILURES + 1))
    return
  fi
  # Our driver may name the file from the server's headers and says so.
  if [ ! -e "$out" ]; then
    local saved
    saved=$(sed -n 's/^note: saved as //p' "$WORK/run.log" | tail -1)
    [ -n "$saved" ] && out=$saved
  fi
  local e u s m
  read -r e u s m < <(tail -1 "$WORK/time.txt")
  local cpu rss
  cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  rss=$((m / 1024))
  local sha=""
  [ -e "$out" ] && sha=$(sha256sum "$out" | cut -d' ' -f1)
  if [ "$sha" != "${SOURCE_SHA[$file]}" ]; then
    echo "  $key: FAILED (sha256 differs from the source)"
    FAILURES=$((FAILURES + 1))
  else
    printf '  %-28s wall %7.2f s  cpu %6.2f s  peak RSS %5d MiB  sha256 ok\n' "$key" "$e" "$cpu" "$rss"
    # Best wall (with its CPU) over the rounds; the highest RSS.
    if [ -z "${WALL[$key]:-}" ] || awk -v a="$e" -v b="${WALL[$key]}" 'BEGIN { exit !(a < b) }'; then
      WALL[$key]=$e
      CPU[$key]=$cpu
    fi
    if [ -z "${RSS[$key]:-}" ] || [ "$rss" -gt "${RSS[$key]}" ]; then RSS[$key]=$rss; fi
  fi
  rm -f "$out"
}

run_ours() {
  [ "$HAVE_OURS" = 1 ] || return 0
  if [[ "$3" == https://* ]]; then
    run "$1-ours" "$2" "$WORK/out/ours.bin" unshare -m sh -c \
      'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' "$WORK/tls/bundle.crt" \
      "$BENCH" http "$3" -o "$WORK/out/ours.bin" -c "$CONNECTIONS"
    return
  fi
  run "$1-ours" "$2" "$WORK/out/ours.bin" "$BENCH" http "$3" -o "$WORK/out/ours.bin" -c "$CONNECTIONS"
}
run_aria2c() {
  run "$1-aria2c" "$2" "$WORK/out/aria2c.bin" \
    aria2c --no-conf -q -x"$CONNECTIONS" -s"$CONNECTIONS" -k1M --file-allocation=trunc --ca-certificate="$WORK/tls/ca.pem" \
    --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o aria2c.bin "$3"
}

CASES=("big fast ${BIG_MIB}MiB unthrottled" "big slow ${BIG_MIB}MiB at 4MiB/s/conn" "small slow ${SMALL_MIB}MiB at 4MiB/s/conn"
  "small mixed ${SMALL_MIB}MiB 1/5 conns at 512KiB/s" "big tls ${BIG_MIB}MiB over TLS")
[ "$SPARSE_GIB" -gt 0 ] && CASES+=("sparse sparse ${SPARSE_GIB}GiB sparse, unthrottled")
if [ -n "${ONLY:-}" ]; then
  KEPT=()
  for c in "${CASES[@]}"; do
    read -r file loc label <<<"$c"
    [[ " $ONLY " == *" $loc "* ]] && KEPT+=("$c")
  done
  CASES=("${KEPT[@]}")
fi
for c in "${CASES[@]}"; do
  read -r file loc label <<<"$c"
  url="$BASE/$loc/$file.bin"
  [ "$loc" = tls ] && url="$TLS_BASE/fast/$file.bin"
  [ "$loc" = sparse ] && url="$BASE/fast/$file.bin"
  with_curl=$WITH_CURL
  [[ " fast tls sparse " == *" $loc "* ]] && with_curl=1
  echo "$label"
  for round in $(seq "$ROUNDS"); do
    # Each tool goes first in turn.
    tools=(ours aria2c)
    [ "$with_curl" = 1 ] && tools+=(curl)
    shift_by=$(((round - 1) % ${#tools[@]}))
    tools=("${tools[@]:$shift_by}" "${tools[@]:0:$shift_by}")
    for tool in "${tools[@]}"; do
      case $tool in
        ours) run_ours "$file-$loc" "$file" "$url" ;;
        aria2c) run_aria2c "$file-$loc" "$file" "$url" ;;
        curl) run "$file-$loc-curl" "$file" "$WORK/out/curl.bin" curl -sSf --cacert "$WORK/tls/ca.pem" \
          -o "$WORK/out/curl.bin" "$url" ;;
      esac
    done
  done
done

# --- table -------------------------------------------------------------------
echo
printf '%-34s %8s %8s %8s %9s %9s %9s %9s %8s\n' "case (${CONNECTIONS} connections)" "ours s" "aria2c s" "curl s" \
  "wall o/a" "cpu o/a" "wall o/c" "cpu o/c" "RSS MiB"
for c in "${CASES[@]}"; do
  read -r file loc label <<<"$c"
  k=$file-$loc
  printf '%-34s %8s %8s %8s %9s %9s %9s %9s %8s\n' "$label" "${WALL[$k-ours]:--}" "${WALL[$k-aria2c]:--}" \
    "${WALL[$k-curl]:--}" "$(ratio "${WALL[$k-ours]:-}" "${WALL[$k-aria2c]:-}")" \
    "$(ratio "${CPU[$k-ours]:-}" "${CPU[$k-aria2c]:-}")" "$(ratio "${WALL[$k-ours]:-}" "${WALL[$k-curl]:-}")" \
    "$(ratio "${CPU[$k-ours]:-}" "${CPU[$k-curl]:-}")" "${RSS[$k-ours]:--}"
done
echo "targets: mixed wall o/a <= 1.1; throttled wall o/a <= 1.0; unthrottled wall o/a <= 0.6, cpu o/a <= 0.8,"
echo "  wall o/c <= 0.9; TLS wall o/a <= 0.9; sparse wall o/c <= 1.0; ours RSS <= 48 MiB"
echo "cpu is user + sys of the best wall's run"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$FAILURES" -gt 0 ]; then
  echo "$FAILURES run(s) failed"
  exit 1
fi
