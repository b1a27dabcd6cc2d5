#!/usr/bin/env bash
# Responsiveness: the longest time the installer's UI thread does not answer during a whole
# install of the ~200 MB package of install.sh (from a loopback nginx without a rate limit into
# a folder holding an old client and its picture cache, until the program ends), seen from
# outside as a window manager sees it: ping_probe sends the window _NET_WM_PING every 10 ms and
# times each answer; a ping left open when the window goes counts until then. GTK answers the
# ping from its main loop, wine from the thread that owns the window, so a busy or sleeping UI
# thread shows as a stall. Prints each stall over 50 ms with its start after the Install press
# and a label from the installer's own log (--log): the last line written before the stall
# began, and the first written while it lasted. Last, the longest from the press on, over all
# rounds. Goals: <= 50 ms natively, <= 100 ms under wine64.
#   bench/app/responsiveness.sh BUILD [WIN64_BUILD] [ROUNDS]
# BUILD: a Linux Release build (-DQV_BUILD_BENCH=ON), configured again with this run's package
# address and digest (only the installer is linked anew), as install.sh does. WIN64_BUILD: an
# x86_64 MinGW build with its tests (the usual build/win64); its test flavour, which takes the
# address, digest and folder from the environment, is measured under wine64 the same way.
# QV_BENCH_LOGS=DIR keeps each round's installer log and probe output there. QV_BENCH_WM=twm
# runs that window manager on the screen, as a desktop has one: without any, wine waits 2 s in
# DestroyWindow for the window to be withdrawn, which shows as a last stall "unanswered until
# the window went". Under wine each round is followed by a peer: min_d2d_window animating on
# the same display for 10 s, probed the same way, which shows the stalls that wine's Direct2D
# itself causes (its frames are drawn and presented through wined3d on the CPU).
# Not a test: nothing here runs under ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
win=${2:+$(cd "$2" && pwd)}
rounds=${3:-3}
source "$root/scripts/lib/nginx.sh"
CAPTION="Quorvane软件分机安装工具"
GOAL_MS=50
WINE_GOAL_MS=100
WINE=/usr/lib/wine/wine64

cmake --build "$build" --target qv_demo_client ping_probe -j2 >/dev/null
if [ -n "$win" ]; then
  # The peer under wine: a minimal Direct2D window animating (a bench target of that build).
  cmake -S "$root" -B "$win" -DQV_BUILD_BENCH=ON >/dev/null
  cmake --build "$win" --target qv_demo_client QuorvaneSetup_test min_d2d_window -j2 >/dev/null
fi
probe="$build/bench/app/ping_probe"
client=$(sed -n 's/^QV_CLIENT_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt")
client=${client:-qvClient}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-responsiveness.XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  [ -z "$win" ] || WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  nginx_stop
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# package NAME CLIENT_PROGRAM CLIENT_NAME: builds www/NAME.zip and old/NAME (the installed
# old version with a picture cache); prints the digest.
package() {
  local sha
  sha=$(python3 "$root/demo/make_package.py" "$work/www/$1.zip" "$2" --name "$3" --mb 255 --seed 7)
  mkdir -p "$work/old/$1/Client/PicCache"
  unzip -q "$work/www/$1.zip" -d "$work/old/$1/Client"
  for i in $(seq 20); do head -c 50000 /dev/urandom >"$work/old/$1/Client/PicCache/p$i.jpg"; done
  echo "$sha"
}

echo "preparing ~200 MB packages in $work ..."
mkdir -p "$work/www"
sha=$(package native "$build/demo/$client" "$client")
[ -z "$win" ] || win_sha=$(package wine "$win/demo/qvClient.exe" qvClient.exe)
chmod -R a+rX "$work/www"
nginx_start "$work/nginx" "$work/www" 0
base="http://127.0.0.1:$NGINX_PORT"
cmake -S "$root" -B "$build" -DQV_PACKAGE_URL="$base/native.zip" -DQV_PACKAGE_SHA256="$sha" >/dev/null
cmake --build "$build" --target QuorvaneSetup -j2 >/dev/null

for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then dnum=$n; break; fi
done
Xvfb ":$dnum" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$dnum"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
if [ -n "${QV_BENCH_WM:-}" ]; then
  # Windows go where they ask to, without title bars, so the press lands where it should.
  printf 'RandomPlacement\nUsePPosition "on"\nNoTitle\n' >"$work/wmrc"
  "$QV_BENCH_WM" -f "$work/wmrc" >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
fi
if [ -n "$win" ]; then
  export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$WINE" wineboot -i >/dev/null 2>&1
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 &
  pids+=($!)
fi

now_ms() { echo $(($(date +%s%N) / 1000000)); }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

installer_window() {  # prints the installer window's id once it shows, empty after 60 s
  local id=""
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^${CAPTION}\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}

# round KIND: one install from the press to the program's end; sets LONGEST (ms).
round() {
  local kind=$1 inst app id x y w h press probe_start code took
  rm -rf "$work/home" "$work/marker" "$work/install.log"
  mkdir -p "$work/home/Desktop"
  if [ "$kind" = native ]; then
    inst="$work/home/Quorvane软件/标准版"
    mkdir -p "$inst" && cp -a "$work/old/native/Client" "$inst/"
    sync
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QV_CLIENT_MARKER="$work/marker" \
      "$build/src/app/QuorvaneSetup" --log="$work/install.log" >"$work/setup.log" 2>&1 &
  else
    inst="$work/home/inst"
    mkdir -p "$inst" && cp -a "$work/old/wine/Client" "$inst/"
    sync
    (cd "$work/home" && exec env QV_CLIENT_MARKER="$(winpath "$work/marker")" \
      QV_TEST_PACKAGE_URL="$base/wine.zip" QV_TEST_PACKAGE_SHA256="$win_sha" \
      QV_TEST_INSTALL_FOLDER="$(winpath "$inst")" "$WINE" "$win/tests/app/QuorvaneSetup_test.exe" \
      --log="$(winpath "$work/install.log")") >"$work/setup.log" 2>&1 &
  fi
  app=$!
  id=$(installer_window)
  [ -n "$id" ] || { cat "$work/setup.log" >&2; echo "the window did not appear" >&2; exit 1; }
  read -r x y w h < <(xdotool getwindowgeometry --shell "$id" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')
  sleep 1
  probe_start=$(now_ms)
  "$probe" "$id" 10 "$GOAL_MS" >"$work/probe.log" 2>"$work/probe.err" &
  local probe_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/probe.log" && break; sleep 0.05; done
  grep -q '^ready' "$work/probe.log" || {
    cat "$work/probe.err" >&2
    echo "the window does not answer _NET_WM_PING ($kind); no figure" >&2
    exit 1
  }
  kill -USR1 "$probe_pid"  # the figure counts from the press
  press=$(now_ms)
  xdotool mousemove $((x + 299)) $((y + 338)) click 1
  sleep 0.2
  xdotool mousemove $((x + 300)) $((y + 200))
  wait "$app" && code=0 || code=$?
  took=$(($(now_ms) - press))
  # The probe ends when the window goes; it is stopped if it has not noticed within 5 s.
  for _ in $(seq 50); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" || true
  [ "$code" = 0 ] && [ -s "$work/marker" ] ||
    { cat "$work/setup.log" >&2; echo "the installer failed (exit $code)" >&2; exit 1; }
  [ ! -e "$inst/Client.zip.tmp" ] && [ "$(ls "$inst/Client/PicCache" | wc -l)" = 20 ] ||
    { echo "the install did not finish as it should" >&2; exit 1; }
  # Stall times relative to the press, not to the probe's start, labelled from the log.
  python3 - "$work/probe.log" "$work/install.log" "$press" "$probe_start" <<'EOF'
import re, sys, time
probe, log, press, probe_start = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
lines = []  # (ms after the press, text)
try:
    for line in open(log, encoding="utf-8", errors="replace"):
        m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3})  (.*)", line.rstrip("\r\n"))
        if m:
            at = time.mktime(time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S")) * 1000 + int(m.group(2))
            lines.append((at - press, m.group(3)))
except OSError:
    pass
def short(text):
    return text if len(text) <= 64 else text[:61] + "..."
for line in open(probe):
    m = re.match(r"(stall (\d+) ms|window gone|probe stopped) at \+([\d.]+) s(.*)", line)
    if not m:
        continue
    start = float(m.group(3)) * 1000 + probe_start - press
    text = "  %s at %+.2f s after the press%s" % (m.group(1), start / 1000, m.group(4))
    if m.group(2):
        end = start + int(m.group(2))
        before = [t for at, t in lines if at <= start]
        during = [t for at, t in lines if start < at <= end]
        label = []
        if before:
            label.append("after: " + short(before[-1]))
        if during:
            label.append("during: " + short(during[0]) + (" (+%d more)" % (len(during) - 1) if len(during) > 1 else ""))
        if label:
            text += "\n      " + "; ".join(label)
    print(text)
EOF
  if [ -n "${QV_BENCH_LOGS:-}" ]; then
    mkdir -p "$QV_BENCH_LOGS"
    cp "$work/install.log" "$QV_BENCH_LOGS/$kind-$ROUND-install.log" 2>/dev/null || true
    cp "$work/probe.log" "$QV_BENCH_LOGS/$kind-$ROUND-probe.log"
  fi
  LONGEST=$(awk '/^longest/ { printf "%d", $2 }' "$work/probe.log")
  printf '  %s round: longest stall %d ms, press to end %d ms\n' "$kind" "$LONGEST" "$took"
}

# peer_round: the longest stall of min_d2d_window while it repaints every 16 ms for 10 s,
# probed the same way; sets LONGEST (ms).
peer_round() {
  local app id probe_pid
  "$WINE" "$win/bench/app/min_d2d_window.exe" --animate 12000 >/dev/null 2>&1 &
  app=$!
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name '^min$' 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "the minimal Direct2D window did not appear" >&2; exit 1; }
  "$probe" "$id" 10 "$WINE_GOAL_MS" >"$work/probe.log" 2>"$work/probe.err" &
  probe_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/probe.log" && break; sleep 0.05; done
  kill -USR1 "$probe_pid"
  sleep 10
  kill "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" || true
  wait "$app" || true
  LONGEST=$(awk '/^longest/ { printf "%d", $2 }' "$work/probe.log")
  printf '  peer round: minimal Direct2D window animating, longest stall %d ms\n' "$LONGEST"
}

worst_native=0 worst_wine="" worst_peer=""
for r in $(seq "$rounds"); do
  ROUND=$r
  echo "round $r"
  round native
  [ "$LONGEST" -gt "$worst_native" ] && worst_native=$LONGEST
  if [ -n "$win" ]; then
    round wine
    [ -z "$worst_wine" ] || [ "$LONGEST" -gt "$worst_wine" ] && worst_wine=$LONGEST
    peer_round
    [ -z "$worst_peer" ] || [ "$LONGEST" -gt "$worst_peer" ] && worst_peer=$LONGEST
  fi
done
[ -z "$win" ] || printf 'longest UI stall under wine64: %d ms (goal <= %d ms)   [worst of %d rounds]\n' \
  "$worst_wine" "$WINE_GOAL_MS" "$rounds"
[ -z "$win" ] || printf '  the same wine, a minimal Direct2D window animating: %d ms; ratio %.2f\n' \
  "$worst_peer" "$(awk -v a="$worst_wine" -v b="$worst_peer" 'BEGIN{print (b > 0 ? a / b : 0)}')"
printf 'longest UI stall: %d ms (goal <= %d ms)   [Linux, GTK; worst of %d rounds]\n' \
  "$worst_native" "$GOAL_MS" "$rounds"
