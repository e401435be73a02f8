# Shared by the benchmark scripts: installing missing tools, building the
# driver, a work folder that is removed on exit, and a throw-away nginx on
# 127.0.0.1. Source it after setting REPO, BUILD and BENCH.

NEED=()
# BENCH_CPUS (a taskset list such as "9,10") pins the tools compared; SERVER_CPUS
# pins the server. Unset: no pinning.
PIN=()
[ -n "${BENCH_CPUS:-}" ] && PIN=(taskset -c "$BENCH_CPUS")
SERVER_PIN=""
[ -n "${SERVER_CPUS:-}" ] && SERVER_PIN="taskset -c $SERVER_CPUS"
# need_tool PACKAGE COMMAND_OR_PATH...: queues PACKAGE when none of them is there.
need_tool() {
  local pkg=$1 c
  shift
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 && return 0
    [ -x "$c" ] && return 0
  done
  NEED+=("$pkg")
}

# install_needed: installs what need_tool queued; sets NGINX.
install_needed() {
  if [ ${#NEED[@]} -gt 0 ]; then
    local sudo="" made_policy=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${NEED[*]}"
    # Keep the package's own nginx service from starting on port 80.
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
      $sudo chmod +x /usr/sbin/policy-rc.d
      made_policy=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${NEED[@]}" >/dev/null
    if [ -n "$made_policy" ]; then $sudo rm -f /usr/sbin/policy-rc.d; fi
  fi
  NGINX=$(command -v nginx || echo /usr/sbin/nginx)
}

# build_driver: builds kestro-bench in $BUILD when it is missing.
build_driver() {
  [ -x "$BENCH" ] && return 0
  echo "Building kestro-bench in $BUILD"
  bash "$REPO/scripts/deps.sh"
  if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$REPO" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$BUILD" --target kestro-bench -j "$(nproc)"
}

# driver_has COMMAND: whether kestro-bench lists the sub-command.
driver_has() {
  local usage
  usage=$("$BENCH" 2>&1 || true)
  grep -qE "^[[:space:]]+$1([[:space:]]|\$)" <<<"$usage"
}

# make_work PREFIX: sets WORK to a fresh folder under /tmp (with nginx/tmp and
# out inside), removed with nginx stopped on exit.
make_work() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  NGINX_PID=""
  trap stop_and_clean EXIT
  trap 'exit 130' INT TERM
  # nginx drops to an unprivileged user when started as root: let it read the files.
  chmod 755 "$WORK"
  mkdir -p "$WORK/nginx/tmp" "$WORK/out"
}

stop_and_clean() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$NGINX_PID" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$WORK"
}

# start_nginx HTTP_LINES SERVER_LINES: starts nginx on a free port of
# 127.0.0.1 with the given lines in its http and server blocks; sets PORT,
# NGINX_PID and BASE.
start_nginx() {
  local http_lines=$1 server_lines=$2 candidate
  PORT=""
  for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 30000))
    cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  $http_lines
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$candidate;
    $server_lines
  }
}
CONF
    if $SERVER_PIN "$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/error.log" -c "$WORK/nginx/nginx.conf" 2>/dev/null; then
      PORT=$candidate
      break
    fi
  done
  if [ -z "$PORT" ]; then
    echo "nginx did not start:" >&2
    cat "$WORK/nginx/error.log" >&2 || true
    exit 1
  fi
  for _ in $(seq 50); do [ -s "$WORK/nginx/nginx.pid" ] && break; sleep 0.1; done
  NGINX_PID=$(cat "$WORK/nginx/nginx.pid")
  BASE="http://127.0.0.1:$PORT"
}

# ratio A B: A/B with two decimals, "-" when either is missing.
ratio() {
  if [ -n "${1:-}" ] && [ -n "${2:-}" ]; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; else echo "-"; fi
}
