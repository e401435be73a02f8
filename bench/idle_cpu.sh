#!/usr/bin/env bash
# Processor time of the window: the program under Xvfb with nothing
# downloading, once with an empty list and once with 20 finished tasks, at
# the default size and then maximised; then at the default size with 20, 200
# and 2,000 tasks of which the newest failed and the rest finished; then with
# a paused download (paused by a press on its card), one waiting for its
# schedule and a failed one among 20, 200 and 2,000 tasks; then at the
# default size while one download and while eight run at 2 MiB/s each from a
# throttled nginx on 127.0.0.1, and while one runs with one queued behind it
# and a failed one among 200 tasks in all.
# Prints the cores used (CPU seconds of the program's processes over the
# measured span, not wall time) and the display server's share.
#
# The pointer rests outside the window, where a user leaves it while working
# elsewhere (xdotool moves it to a screen corner the window does not cover);
# a maximised window covers them all, and its lines say so.
#
# A queued task waits only while the running ones take every slot, so it is
# measured beside a running one; the window tests hold a queued one with
# nothing running.
#
#   bash bench/idle_cpu.sh [path/to/kestro] [seconds]
#
# Default program: build/app/kestro; default span: 20 s. IDLE_ONLY (any of
# start, still, paused, running) runs only those cases. Everything the
# program stores goes to a temporary HOME and XDG folders removed at the end.
# RUN_RATE (nginx limit_rate, default 2m) sets each download's speed.
set -euo pipefail

KESTRO=${1:-build/app/kestro}
SPAN=${2:-20}
SCREEN=${IDLE_SCREEN:-1920x1080}
SETTLE=${IDLE_SETTLE:-6}
RUN_RATE=${RUN_RATE:-2m}
# Where the first card's pause button stands in the window at the default size.
PAUSE_X=746
PAUSE_Y=357

[ -x "$KESTRO" ] || { echo "no program at $KESTRO (build it first)" >&2; exit 2; }
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/deps.sh)" >&2; exit 2; }
done
REPO=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib/nginx.sh
. "$REPO/bench/lib/nginx.sh"
need_tool nginx nginx /usr/sbin/nginx
install_needed

WORK=$(mktemp -d /tmp/kestro-idle.XXXXXX)
XVFB_PID=""
APP_PID=""
NGINX_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

HZ=$(getconf CLK_TCK)

# utime + stime of a process and all its descendants, in clock ticks.
tree_ticks() {
    local pid=$1 total=0 child
    if [ -r "/proc/$pid/stat" ]; then
        # Fields after the command name, which may hold blanks.
        local rest
        rest=$(sed 's/^.*) //' "/proc/$pid/stat")
        set -- $rest
        total=$(( ${12} + ${13} ))
    fi
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
        total=$(( total + $(tree_ticks "$child") ))
    done
    echo "$total"
}

# Cores used by the program and by Xvfb over SPAN seconds.
measure() {
    local label=$1 a0 x0 a1 x1 t0 t1
    a0=$(tree_ticks "$APP_PID"); x0=$(tree_ticks "$XVFB_PID"); t0=$(date +%s.%N)
    sleep "$SPAN"
    a1=$(tree_ticks "$APP_PID"); x1=$(tree_ticks "$XVFB_PID"); t1=$(date +%s.%N)
    awk -v l="$label" -v a=$((a1 - a0)) -v x=$((x1 - x0)) -v hz="$HZ" -v t0="$t0" -v t1="$t1" \
        -v p="$([ "${POINTER_OUT:-yes}" = yes ] && echo "" || echo "   pointer over the window")" \
        'BEGIN { s = t1 - t0; printf "  %-40s kestro %5.2f cores   Xvfb %5.2f cores   (%.1f s)%s\n", l, a / hz / s, x / hz / s, s, p }'
}

# A history of N finished tasks (completed, failed, cancelled): nothing to
# start, nothing to fetch. With "failed-first" the newest one is a failure.
write_history() {
    local docs=$1 n=${2:-20} first=${3:-} i status ext
    mkdir -p "$docs"
    {
        echo "["
        for i in $(seq "$n" -1 1); do
            case $((i % 4)) in
                0) status=completed; ext=mp4 ;;
                1) status=completed; ext=zip ;;
                2) status=error; ext=pdf ;;
                3) status=cancelled; ext=mp3 ;;
            esac
            [ "$first" = failed-first ] && { [ "$i" -eq "$n" ] && status=error || { [ $status = error ] && status=completed; }; }
            printf '  {"id": "task_%d", "url": "http://127.0.0.1:9/file-%d.%s", "type": "direct",' "$i" "$i" "$ext"
            printf ' "status": "%s", "progress": %s, "totalSize": "%d.5 MB", "addedAt": "2026-12-%02dT10:%02d:00.000",' \
                "$status" "$([ $status = completed ] && echo 100 || echo 12)" $((i % 400 * 25)) $((1 + i % 28)) $((i % 60))
            [ $status = error ] && printf ' "errorMessage": "Connection refused",'
            printf ' "info": {"id": "i%d", "title": "file-%d.%s", "isDirect": true}}' "$i" "$i" "$ext"
            [ "$i" -gt 1 ] && echo "," || echo
        done
        echo "]"
    } >"$docs/download_history.json"
}

# N queued downloads of the throttled server, which start-up runs at once,
# each on one connection so that each goes at RUN_RATE. With a limit below N
# the others wait queued; with ROWS, the history of write_history comes after.
write_running() {
    local home=$1 n=$2 limit=${3:-8} rows=${4:-0} waits=${5:-} docs=$1/Documents dl=$1/Downloads i status
    mkdir -p "$docs" "$dl" "$home/.config/kestro"
    printf '[General]\nmaxConcurrent=%d\nconnectionsPerDownload=1\ndownloadDir=%s\nkestro_guide_seen=true\n' "$limit" "$dl" \
        >"$home/.config/kestro/preferences.ini"
    [ "$rows" -gt 0 ] && write_history "$WORK/rows" "$rows" failed-first
    {
        echo "["
        for i in $(seq "$n" -1 1); do
            status='"queued"'
            [ "$waits" = scheduled ] && [ "$i" -eq 1 ] && status='"scheduled", "scheduledAt": "2099-01-01T10:00:00.000"'
            printf '  {"id": "task_%d", "url": "%s/slow/run-%d.bin", "type": "http", "status": %s,' "$i" "$BASE" "$i" "$status"
            printf ' "progress": 0, "outputDir": "%s", "addedAt": "2026-12-01T10:%02d:00.000",' "$dl" "$i"
            printf ' "info": {"id": "r%d", "title": "run-%d.bin", "isDirect": true,' "$i" "$i"
            printf ' "formats": [{"format_id": "direct", "ext": "bin"}]}}'
            [ "$i" -gt 1 ] || [ "$rows" -gt 0 ] && echo "," || echo
        done
        [ "$rows" -gt 0 ] && sed -e '1d' -e 's/"task_\([0-9]*\)"/"task_1\1"/' "$WORK/rows/download_history.json"
        [ "$rows" -gt 0 ] || echo "]"
    } >"$docs/download_history.json"
}

# The first-run guide would cover the home screen.
seen_guide() {
    mkdir -p "$1/.config/kestro" "$1/Downloads"
    printf '[General]\nkestro_guide_seen=true\ndownloadDir=%s\n' "$1/Downloads" >"$1/.config/kestro/preferences.ini"
}

start_xvfb() {
    local fifo="$WORK/display"
    mkfifo "$fifo"
    Xvfb -displayfd 4 -screen 0 "${SCREEN}x24" -nolisten tcp -noreset 4>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    local n
    read -r n <"$fifo"
    export DISPLAY=":$n"
}

# Starts the program with its own HOME; waits for its window, then SETTLE
# seconds (or the second argument) for the start to end.
start_app() {
    local home=$1 settle=${2:-$SETTLE}
    mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$home/run"
    chmod 700 "$home/run"
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
        DBUS_SESSION_BUS_ADDRESS=disabled: QTWEBENGINE_DISABLE_SANDBOX=1 \
        "$KESTRO" >"$home/log" 2>&1 &
    APP_PID=$!
    WID=""
    for _ in $(seq 1 100); do
        WID=$(xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null | head -n1 || true)
        [ -n "$WID" ] && break
        sleep 0.2
    done
    [ -n "$WID" ] || { echo "the window did not appear; log:" >&2; cat "$home/log" >&2; exit 1; }
    sleep "$settle" # the start screen hands over, entrances finish
    pointer_away
}

# The pointer rests outside the window (a screen corner it does not cover),
# as it does while the user works elsewhere; a maximised window covers every
# corner, so there it rests over the window's bottom corner.
pointer_away() {
    local geo x y w h
    geo=$(xdotool getwindowgeometry "$WID")
    read -r x y < <(awk '/Position/ { split($2, a, ","); print a[1], a[2] }' <<<"$geo")
    read -r w h < <(awk '/Geometry/ { split($2, a, "x"); print a[1], a[2] }' <<<"$geo")
    if [ "$x" -gt 0 ] || [ "$y" -gt 0 ]; then
        xdotool mousemove 0 0
    else
        xdotool mousemove $((${SCREEN%x*} - 1)) $((${SCREEN#*x} - 1))
    fi
    POINTER=$(xdotool getmouselocation | awk '{ split($1, a, ":"); split($2, b, ":"); print a[2] "," b[2] }')
    POINTER_OUT=yes
    read -r px py < <(tr , ' ' <<<"$POINTER")
    [ "$px" -ge "$x" ] && [ "$px" -lt $((x + w)) ] && [ "$py" -ge "$y" ] && [ "$py" -lt $((y + h)) ] && POINTER_OUT=no
    return 0
}

# Presses the pause button of the first card (the running download) at the
# default size and puts the pointer away again.
pause_first_card() {
    local x y
    read -r x y < <(xdotool getwindowgeometry "$WID" | awk '/Position/ { split($2, a, ","); print a[1], a[2] }')
    [ -n "${IDLE_SHOT:-}" ] && import -window root "$IDLE_SHOT"
    xdotool mousemove $((x + PAUSE_X)) $((y + PAUSE_Y)) click 1
    sleep 1
    pointer_away
}

stop_app() {
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""
}

# The window's size, "WxH".
window_size() {
    xdotool getwindowgeometry "$WID" | awk '/Geometry/ { print $2 }'
}

# One measure of the program over the home $1, whose list fetches: labelled
# $2 and the window's size; then how much was fetched by its end. The home
# goes afterwards.
measure_fetching() {
    local home=$1 got
    start_app "$home"
    measure "$2, default $(window_size)"
    got=$(du -sm "$home/Downloads" | cut -f1)
    echo "    ($got MiB fetched by the end)"
    stop_app
    rm -rf "$home"
}

start_xvfb
echo "idle CPU: $KESTRO, screen $SCREEN, ${SPAN} s a measure"
echo "  load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

ONLY=${IDLE_ONLY:-start still paused running}
wants() { [[ " $ONLY " == *" $1 "* ]]; }

wants start && for list in empty 20-tasks; do
    home="$WORK/home-$list"
    [ "$list" = 20-tasks ] && write_history "$home/Documents"
    seen_guide "$home"
    start_app "$home"
    measure "$list, default size $(window_size)"
    # No window manager: maximising is taking the whole screen.
    xdotool windowmove "$WID" 0 0 windowsize "$WID" "${SCREEN%x*}" "${SCREEN#*x}"
    sleep 2
    pointer_away
    measure "$list, maximised $SCREEN"
    stop_app
done

# Nothing changes, however long the list and whatever its rows show.
wants still && for n in 20 200 2000; do
    home="$WORK/home-still-$n"
    write_history "$home/Documents" "$n" failed-first
    seen_guide "$home"
    # A long history takes a while to load and lay out on a busy machine.
    start_app "$home" $((SETTLE + 4 + n / 250))
    measure "$n tasks, newest failed, $(window_size)"
    stop_app
    rm -rf "$home"
done

if wants paused || wants running; then
# Sparse files: the server reads zeros, the disk holds what was fetched.
mkdir -p "$WORK/files" "$WORK/nginx/tmp"
chmod 755 "$WORK" "$WORK/files"
truncate -s 1G "$WORK/files/big.bin"
for i in $(seq 1 8); do ln "$WORK/files/big.bin" "$WORK/files/run-$i.bin"; done
chmod 644 "$WORK/files/"*.bin
start_nginx "default_type application/octet-stream;" "location /slow/ { alias $WORK/files/; limit_rate $RUN_RATE; }"
# A paused download (paused by a press on its card's button), one that waits
# for its time and a failed one, among 20, 200 and 2,000 tasks: nothing
# moves. (A queued download with nothing running starts at once, so the
# waiting one here waits for its schedule; the window tests hold a queued
# one with nothing running.)
wants paused && for n in 20 200 2000; do
    home="$WORK/home-paused-$n"
    write_running "$home" 2 1 $((n - 2)) scheduled
    start_app "$home" $((SETTLE + 4 + n / 250))
    pause_first_card
    sleep 3 # the pause settles, the card's figures clear
    got0=$(du -sk "$home/Downloads" | cut -f1)
    measure "paused + waiting + failed; $n tasks"
    got1=$(du -sk "$home/Downloads" | cut -f1)
    [ "$got1" -gt $((got0 + 64)) ] && echo "    (the download did not pause: $got0 KiB, then $got1 KiB)"
    stop_app
    rm -rf "$home"
done
wants running && for n in 1 8; do
    home="$WORK/home-run-$n"
    write_running "$home" "$n"
    measure_fetching "$home" "$n running at $RUN_RATE/s"
done
# One running, one queued behind it and one failed among 200.
if wants running; then
home="$WORK/home-run-mixed"
write_running "$home" 2 1 198
measure_fetching "$home" "1 at $RUN_RATE/s + queued + failed; 200 tasks"
fi
fi
echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
