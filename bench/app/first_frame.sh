#!/usr/bin/env bash
# First frame: from process start to the first painted frame of the installer's window, against
# a minimal window of the same toolkit (GTK natively; under wine64 Win32 painted with Direct2D as
# the installer paints, and for reference with GDI), on one private Xvfb, alternating, median of
# the rounds. Goal: installer/minimal <= 1.5.
#   bench/app/first_frame.sh LINUX_BUILD [WIN64_BUILD] [ROUNDS]
# LINUX_BUILD: configured with -DQV_BUILD_BENCH=ON (a Release build for figures that mean
# something); WIN64_BUILD likewise with the x86_64 MinGW toolchain.
set -euo pipefail
linux=$(cd "$1" && pwd)
win=${2:+$(cd "$2" && pwd)}
rounds=${3:-7}
cmake --build "$linux" --target frame_probe min_gtk_window QuorvaneSetup -j2 >/dev/null
[ -z "$win" ] || cmake --build "$win" --target min_win32_window min_d2d_window QuorvaneSetup -j2 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-frame.XXXXXX")
pids=()
cleanup() {
  [ -z "$win" ] || WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

W=1280 H=800
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then dnum=$n; break; fi
done
Xvfb ":$dnum" -screen 0 ${W}x${H}x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$dnum"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
# Both windows are 601x464 and centred; this point is the installer's blue background.
px=$(((W - 601) / 2 + 300)) py=$(((H - 464) / 2 + 200))
probe="$linux/bench/app/frame_probe"
mkdir -p "$work/home"

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# compare LABEL "PROGRAM..." "PEER..." : alternates the two, prints medians and the ratio.
compare() {
  local label=$1 prog=$2 peer=$3 peer_label=${4:-minimal window} i a b
  : >"$work/a" ; : >"$work/b"
  for i in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    a=$(cd "$work/home" && HOME="$work/home" "$probe" "$px" "$py" 0099cc 60000 $prog) || a=""
    sleep 0.3
    b=$(cd "$work/home" && HOME="$work/home" "$probe" "$px" "$py" 0099cc 60000 $peer) || b=""
    sleep 0.3
    [ -n "$a" ] && echo "$a" >>"$work/a"
    [ -n "$b" ] && echo "$b" >>"$work/b"
  done
  [ -s "$work/a" ] && [ -s "$work/b" ] || { echo "$label: a window never showed"; return 1; }
  a=$(median <"$work/a"); b=$(median <"$work/b")
  printf '%-40s installer %7.1f ms | %s %7.1f ms | ratio %.2f (goal <= 1.50)   [%d rounds, medians]\n' \
    "$label" "$a" "$peer_label" "$b" "$(awk "BEGIN{print $a/$b}")" "$rounds"
}

compare "first frame, Linux (GTK, cairo)" "$linux/src/app/QuorvaneSetup" "$linux/bench/app/min_gtk_window" \
  "minimal GTK window"

if [ -n "$win" ]; then
  export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  # A persistent wineserver, as the tests use: a program's start does not pay for the server.
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 &
  pids+=($!)
  cp "$win/src/app/QuorvaneSetup.exe" "$win/bench/app/min_win32_window.exe" \
    "$win/bench/app/min_d2d_window.exe" "$work/home/"
  # One unmeasured start each, so none pays for wine's first-time set-up.
  for p in min_win32_window min_d2d_window QuorvaneSetup; do
    (cd "$work/home" && "$probe" "$px" "$py" 0099cc 60000 /usr/lib/wine/wine64 ./$p.exe >/dev/null) || true
  done
  compare "first frame, wine64 (Win32, Direct2D)" "/usr/lib/wine/wine64 ./QuorvaneSetup.exe" \
    "/usr/lib/wine/wine64 ./min_d2d_window.exe" "minimal Direct2D window"
  compare "first frame, wine64, for reference" "/usr/lib/wine/wine64 ./QuorvaneSetup.exe" \
    "/usr/lib/wine/wine64 ./min_win32_window.exe" "minimal GDI window"
fi
