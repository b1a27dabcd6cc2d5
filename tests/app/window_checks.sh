#!/usr/bin/env bash
# Window checks of the installer program, natively (GTK) or under wine64 (Win32), on an Xvfb
# screen driven by xdotool: one group of checks per run, a ctest entry each (tests/app).
#   window_checks.sh KIND GROUP BUILD_DIR
# KIND is native or wine, GROUP one of window, scale, handoff, link (native only); BUILD_DIR is
# the Linux build for native, the x86_64 Windows build for wine (whose WINEPREFIX and
# wineserver are the caller's). The screen is $DISPLAY when one answers there (the ctest
# fixture's), else a private Xvfb. Prints each check and exits non-zero on any failure.
set -u

KIND=${1:?native or wine}
GROUP=${2:?window, scale, handoff or link}
BUILD=$(cd "${3:?build dir}" && pwd) || exit 2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX_BUILD="" WIN_BUILD=""
if [ "$KIND" = native ]; then LINUX_BUILD=$BUILD; else WIN_BUILD=$BUILD; fi
export WINEPREFIX=${WINEPREFIX:-/tmp/qv-wine-app}
export WINEDEBUG=-all
# The sanitizer build: leaks inside the desktop libraries are theirs.
export LSAN_OPTIONS="suppressions=$ROOT/tests/app/lsan.supp:print_suppressions=0"
WINE=/usr/lib/wine/wine64
SCREEN_W=1920
SCREEN_H=1080

WORK=$(mktemp -d /tmp/qv-app-test.XXXXXX)
PASSED=0
FAILED=0
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

pass() { PASSED=$((PASSED + 1)); echo "  ok    $1"; }
fail() { FAILED=$((FAILED + 1)); echo "  FAIL  $1${2:+: $2}"; }

# The window's caption, layout and colours, from its own scene (tests/app/window_layout.cpp):
# a layout change moves the probes with it, and a failure names the part and its colour.
if [ "$KIND" = native ]; then
  LAYOUT=$("$BUILD/tests/app/qv_window_layout")
else
  LAYOUT=$("$WINE" "$BUILD/tests/app/qv_window_layout.exe" | tr -d '\r')
fi
if [ $? -ne 0 ] || [ -z "$LAYOUT" ]; then
  echo "  FAIL  could not read the window's layout from qv_window_layout"
  exit 1
fi
eval "$LAYOUT"
CAPTION=$QV_CAPTION
read -r _ _ WIN_W WIN_H <<<"$QV_WINDOW"
read -r BG_X BG_Y <<<"$QV_BACKGROUND_AT"
# centre RECT -> "X Y"; left RECT DX -> DX inside the left edge, at mid height
centre() { local r=($1); echo "$((r[0] + r[2] / 2)) $((r[1] + r[3] / 2))"; }
left() { local r=($1); echo "$((r[0] + $2)) $((r[1] + r[3] / 2))"; }
read -r INSTALL_X INSTALL_Y <<<"$(centre "$QV_INSTALL")"
read -r INSTALL_EDGE_X INSTALL_EDGE_Y <<<"$(left "$QV_INSTALL" 10)"
read -r BROWSE_X BROWSE_Y <<<"$(centre "$QV_BROWSE")"
read -r BROWSE_EDGE_X BROWSE_EDGE_Y <<<"$(left "$QV_BROWSE" 5)"
read -r BOX_X BOX_Y <<<"$(centre "$QV_FOLDER_BOX")"
read -r CLOSE_X CLOSE_Y <<<"$(centre "$QV_CLOSE")"
read -r LINK_X LINK_Y <<<"$(left "$QV_LINK" 37)"

# The fixture's screen, or else one of our own on a display number nobody uses.
if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  for n in $(seq 91 160); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then DISPLAY_NUM=$n; break; fi
  done
  Xvfb ":$DISPLAY_NUM" -screen 0 ${SCREEN_W}x${SCREEN_H}x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$DISPLAY_NUM"
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
fi
read -r SCREEN_W SCREEN_H <<<"$(xdotool getdisplaygeometry)"

# ---- helpers ---------------------------------------------------------------------------

# find_window TIMEOUT_S: prints the id of the visible window with the caption.
find_window() {
  local deadline=$((SECONDS + $1)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "^${CAPTION}\$" 2>/dev/null | head -1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  return 1
}

# geometry ID -> "X Y W H"
geometry() {
  xdotool getwindowgeometry --shell "$1" | awk -F= '
    /^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

# pixel X Y -> "R G B" (0..255) of the screen
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -1 |
    sed -E 's/.*\(([0-9.]+),([0-9.]+),([0-9.]+).*/\1 \2 \3/' | awk '{printf "%d %d %d\n", $1, $2, $3}'
}

# near "R G B" "R G B" TOL
near() {
  local a=($1) b=($2) t=$3 i d
  for i in 0 1 2; do
    d=$((a[i] - b[i])); d=${d#-}
    [ "$d" -le "$t" ] || return 1
  done
  return 0
}

# wait_pixel X Y "R G B" TOL TIMEOUT_S: the screen shows the colour there within the time.
wait_pixel() {
  local deadline=$((SECONDS + $5)) got
  while :; do
    got=$(pixel "$1" "$2")
    near "$got" "$3" "$4" && return 0
    [ $SECONDS -ge $deadline ] && { echo "$got"; return 1; }
    sleep 0.1
  done
}

# The window's content against the offscreen render of the same scene: share of pixels that
# differ by more than the fuzz, the folder box's editing area (a native edit) left out.
compare_render() {  # SHOT RENDER SCALE -> prints the differing share in per mille
  local s=$3 e=($QV_FOLDER_EDIT)
  local x0=$((e[0] * s)) y0=$((e[1] * s)) x1=$(((e[0] + e[2]) * s)) y1=$(((e[1] + e[3]) * s))
  local mask="rectangle $x0,$y0 $x1,$y1"
  convert "$1" -fill black -draw "$mask" "$WORK/a.png"
  convert "$2" -background black -flatten -fill black -draw "$mask" "$WORK/b.png"
  local diff total
  diff=$(compare -metric AE -fuzz 12% "$WORK/a.png" "$WORK/b.png" null: 2>&1 | awk '{print int($1)}')
  total=$((WIN_W * WIN_H * s * s))
  echo $((diff * 1000 / total))
}

# shot_share KIND SCALE X Y: per mille of the window at X,Y that differs from the offscreen
# render at SCALE (pointer moved away first); fails when the render cannot be made.
shot_share() {
  local kind=$1 s=$2 x=$3 y=$4
  xdotool mousemove 5 5
  sleep 0.5
  import -window root -crop "$((WIN_W * s))x$((WIN_H * s))+$x+$y" +repage "$WORK/$kind-shot$s.png"
  render "$kind" "$s" "$WORK/$kind-render$s.png" && [ -s "$WORK/$kind-render$s.png" ] || return 1
  compare_render "$WORK/$kind-shot$s.png" "$WORK/$kind-render$s.png" "$s"
}

# box_text X Y: the folder box's text, copied out through the clipboard. (xclip -i stays
# behind to serve the selection: its output must not hold a command substitution open.)
box_text() {
  printf '' | xclip -i -selection clipboard >/dev/null 2>&1
  xdotool mousemove $(($1 + BOX_X)) $(($2 + BOX_Y)) click 1
  sleep 0.3
  xdotool key ctrl+a ctrl+c
  sleep 0.4
  timeout 3 xclip -o -selection clipboard 2>/dev/null
}

# The folder picker's window: GTK's chooser carries the title, wine's the shell's caption.
picker_name() { if [ "$1" = native ]; then echo "选择安装路径"; else echo "Browse for Folder"; fi; }
picker_shown() { [ -n "$(xdotool search --onlyvisible --name "^$(picker_name "$1")\$" 2>/dev/null)" ]; }
# wait_picker KIND SECONDS [gone]: until the picker shows (with "gone": has gone); false on
# time-out.
wait_picker() {
  local deadline=$((SECONDS + $2)) want=${3:-shown} now
  while :; do
    if picker_shown "$1"; then now=shown; else now=gone; fi
    if [ "$now" = "$want" ]; then
      [ "$want" = shown ] || sleep 0.3
      return 0
    fi
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# close_picker KIND: Escape to the picker itself. Without a window manager nothing moves the
# keyboard focus to a new dialog, so give it the focus first; under load wine may drop the
# first key, so try a few times.
close_picker() {
  local id
  for _ in 1 2 3 4; do
    id=$(xdotool search --onlyvisible --name "^$(picker_name "$1")\$" 2>/dev/null | head -1)
    [ -n "$id" ] || return 0
    xdotool windowfocus --sync "$id" 2>/dev/null || true
    sleep 0.2
    xdotool key --clearmodifiers Escape
    wait_picker "$1" 5 gone && return 0
  done
  return 1
}

# start_installer KIND DIR [ENV...]: runs the installer copied into DIR; sets APP_PID.
start_installer() {
  local kind=$1 dir=$2; shift 2
  if [ "$kind" = native ]; then
    (cd "$dir" && exec env "$@" ./QuorvaneSetup) >"$dir/out.log" 2>&1 &
  else
    (cd "$dir" && exec env "$@" "$WINE" ./QuorvaneSetup.exe) >"$dir/out.log" 2>&1 &
  fi
  APP_PID=$!
  PIDS+=("$APP_PID")
}

# wait_exit PID TIMEOUT_S: sets EXIT_CODE; fails when it is still running.
wait_exit() {
  local deadline=$((SECONDS + $2))
  EXIT_CODE=
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
  wait "$1"; EXIT_CODE=$?
}

stop_installer() {
  kill "$APP_PID" 2>/dev/null
  wait "$APP_PID" 2>/dev/null
  if [ "$1" = wine ]; then
    # wine's windows go with the process; give the X side a moment.
    sleep 0.5
  fi
}

installer_copy() {  # KIND NAME -> prints a fresh folder with the installer in it
  local dir="$WORK/$1-$2"
  mkdir -p "$dir"
  if [ "$1" = native ]; then
    cp "$LINUX_BUILD/src/app/QuorvaneSetup" "$dir/"
  else
    cp "$WIN_BUILD/src/app/QuorvaneSetup.exe" "$dir/"
  fi
  echo "$dir"
}

render() {  # KIND SCALE OUT
  if [ "$1" = native ]; then
    "$LINUX_BUILD/tests/app/qv_render_form" "$3" "$2" >/dev/null 2>&1
  else
    (cd "$(dirname "$3")" && "$WINE" "$WIN_BUILD/tests/app/qv_render_form.exe" "$(basename "$3")" "$2") \
      >/dev/null 2>&1
  fi
}

# icon_sizes ID: the sizes of the icons the window hands the window manager (_NET_WM_ICON).
icon_sizes() {
  xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -oE 'Icon \([0-9]+ x' | grep -oE '[0-9]+' |
    sort -n | xargs
}

# check_icons KIND ID WANT: the window shows the program's icon at the wanted sizes (GDK
# leaves out the 256 px one where the X server takes no big requests).
check_icons() {
  local got
  got=$(icon_sizes "$2")
  if [ "$got" = "$3" ] || [ "$got" = "$3 256" ]; then
    pass "$1 window icon at $3 px"
  else
    fail "$1 window icon at $3 px" "got '${got}'"
  fi
}

# ---- the tests, once per platform ----------------------------------------------------------

run_window_tests() {
  local kind=$1 wait_s=10
  [ "$kind" = wine ] && wait_s=40
  echo "$kind:"
  local dir id geo x y w h cx cy
  dir=$(installer_copy "$kind" window)
  start_installer "$kind" "$dir"
  if ! id=$(find_window $wait_s); then
    fail "$kind window appears" "$(head -c 400 "$dir/out.log")"
    stop_installer "$kind"
    return
  fi
  read -r x y w h <<<"$(geometry "$id")"
  # The first paint: the blue background shows.
  wait_pixel $((x + BG_X)) $((y + BG_Y)) "$QV_BACKGROUND" 4 $wait_s >/dev/null ||
    fail "$kind window painted" "no background colour $QV_BACKGROUND at $BG_X,$BG_Y"
  cx=$(((SCREEN_W - WIN_W) / 2)); cy=$(((SCREEN_H - WIN_H) / 2))
  if [ "$w $h" = "$WIN_W $WIN_H" ] && [ $((x - cx)) -ge -1 ] && [ $((x - cx)) -le 1 ] &&
     [ $((y - cy)) -ge -1 ] && [ $((y - cy)) -le 1 ]; then
    pass "$kind window ${WIN_W}x$WIN_H centred with its caption"
  else
    fail "$kind window ${WIN_W}x$WIN_H centred with its caption" \
      "at $x,$y size ${w}x$h; the scene is ${WIN_W}x$WIN_H, centred at $cx,$cy"
  fi
  # GTK gets every size; Win32 its small and big icon at the monitor's DPI.
  if [ "$kind" = native ]; then check_icons "$kind" "$id" "16 20 24 32 40 48 64"
  else check_icons "$kind" "$id" "16 32"; fi

  # Against the offscreen render of the scene.
  local share
  if share=$(shot_share "$kind" 1 "$x" "$y"); then
    if [ "$share" -le 10 ]; then
      pass "$kind screenshot agrees with the offscreen render (${share} per mille differ)"
    else
      fail "$kind screenshot agrees with the offscreen render" "${share} per mille differ"
      cp "$WORK/$kind-shot1.png" "$WORK/$kind-render1.png" "${QV_APP_TEST_KEEP:-/tmp}/" 2>/dev/null
    fi
  else
    fail "$kind offscreen render" "qv_render_form failed"
  fi

  # Hover: Install's fill goes to its style's hover colour and back; Browse likewise from its
  # pale grey. Probes just inside each button's left edge, where no caption is.
  local ix=$((x + INSTALL_EDGE_X)) iy=$((y + INSTALL_EDGE_Y)) bx=$((x + BROWSE_EDGE_X)) by=$((y + BROWSE_EDGE_Y)) got
  local at_install="Install ($QV_INSTALL) at $INSTALL_EDGE_X,$INSTALL_EDGE_Y shows"
  local at_browse="Browse ($QV_BROWSE) at $BROWSE_EDGE_X,$BROWSE_EDGE_Y shows"
  if got=$(wait_pixel $ix $iy "$QV_INSTALL_REST" 6 2); then :; else
    fail "$kind Install at rest" "$at_install $got, its style's rest colour is $QV_INSTALL_REST"
  fi
  xdotool mousemove $((x + INSTALL_X)) $((y + INSTALL_Y))
  if got=$(wait_pixel $ix $iy "$QV_INSTALL_HOVER" 6 3); then
    pass "$kind hovering Install turns it to its hover colour ($QV_INSTALL_HOVER)"
  else
    fail "$kind hovering Install turns it to its hover colour ($QV_INSTALL_HOVER)" "$at_install $got"
  fi
  xdotool mousemove $((x + BROWSE_X)) $((y + BROWSE_Y))
  if ! got=$(wait_pixel $ix $iy "$QV_INSTALL_REST" 6 3); then
    fail "$kind leaving Install restores it; Browse takes the hover" \
      "$at_install $got, its style's rest colour is $QV_INSTALL_REST"
  elif ! got=$(wait_pixel $bx $by "$QV_BROWSE_HOVER" 6 3); then
    fail "$kind leaving Install restores it; Browse takes the hover" \
      "$at_browse $got, its style's hover colour is $QV_BROWSE_HOVER"
  else
    pass "$kind leaving Install restores it; Browse takes the hover"
  fi
  xdotool mousemove $((x + BG_X)) $((y + BG_Y))
  if got=$(wait_pixel $bx $by "$QV_BROWSE_REST" 6 3); then
    pass "$kind Browse back at rest"
  else
    fail "$kind Browse back at rest" "$at_browse $got, its style's rest colour is $QV_BROWSE_REST"
  fi

  # The folder box is a real edit: Chinese text goes in through the clipboard (and, where
  # xdotool can type it, the keyboard) and comes out through the clipboard.
  if command -v xclip >/dev/null; then
    xdotool mousemove $((x + BOX_X)) $((y + BOX_Y)) click 1
    sleep 0.3
    printf '%s' "E:\\软件\\" | xclip -i -selection clipboard >/dev/null 2>&1
    xdotool key ctrl+a
    sleep 0.2
    xdotool key ctrl+v
    sleep 0.5
    # wine maps no keys for CJK keysyms: there only the clipboard carries them.
    [ "$kind" = native ] && xdotool type --delay 60 "安装测试"
    [ "$kind" = wine ] && xdotool type --delay 60 "setup"
    sleep 0.3
    xdotool key ctrl+a ctrl+c
    sleep 0.5
    local want="E:\\软件\\安装测试"
    [ "$kind" = wine ] && want="E:\\软件\\setup"
    got=$(timeout 3 xclip -o -selection clipboard 2>/dev/null)
    if [ "$got" = "$want" ]; then
      pass "$kind folder box edits Chinese text with keyboard and clipboard"
    else
      fail "$kind folder box edits Chinese text with keyboard and clipboard" "clipboard: $got"
    fi
  fi

  # Browse: the picker opens over the window; cancelling keeps the text, a choice replaces it
  # with the folder and a trailing delimiter.
  if command -v xclip >/dev/null; then
    local before picked
    before=$(box_text "$x" "$y")
    xdotool mousemove $((x + BROWSE_X)) $((y + BROWSE_Y)) click 1
    # wine's first picker in a fresh prefix builds the shell's namespace: slow under load.
    local opened=0 closed=0
    wait_picker "$kind" 40 && opened=1 && sleep 0.5
    [ $opened = 1 ] && close_picker "$kind" && closed=1
    got=$(box_text "$x" "$y")
    if [ $opened = 0 ]; then
      fail "$kind cancelling the folder picker keeps the folder box" "the picker did not open in 40 s"
    elif [ $closed = 0 ]; then
      fail "$kind cancelling the folder picker keeps the folder box" "the picker ignored Escape"
    elif [ -n "$before" ] && [ "$got" = "$before" ]; then
      pass "$kind cancelling the folder picker keeps the folder box"
    else
      fail "$kind cancelling the folder picker keeps the folder box" "'$before' -> '$got'"
    fi
    if [ "$kind" = native ]; then
      picked="$WORK/选中的文件夹"
      mkdir -p "$picked"
      xdotool mousemove $((x + BROWSE_X)) $((y + BROWSE_Y)) click 1
      wait_picker "$kind" 15 && sleep 0.5
      xdotool key ctrl+l
      printf '%s/' "$picked" | xclip -i -selection clipboard >/dev/null 2>&1
      xdotool key ctrl+v
      sleep 0.5
      xdotool key Return
      sleep 1
      got=$(box_text "$x" "$y")
      if [ "$got" = "$picked/" ]; then
        pass "$kind the picked folder fills the folder box with a trailing /"
      else
        fail "$kind the picked folder fills the folder box with a trailing /" "'$got'"
      fi
    fi
  fi

  # Dragging the blue background moves the window.
  xdotool mousemove $((x + BG_X)) $((y + BG_Y)) mousedown 1
  sleep 0.2
  xdotool mousemove $((x + BG_X + 20)) $((y + BG_Y + 15))
  sleep 0.1
  xdotool mousemove $((x + BG_X + 50)) $((y + BG_Y + 40))
  sleep 0.3
  xdotool mouseup 1
  sleep 0.5
  local nx ny
  read -r nx ny w h <<<"$(geometry "$id")"
  if [ $((nx - x)) -ge 45 ] && [ $((nx - x)) -le 55 ] && [ $((ny - y)) -ge 35 ] &&
     [ $((ny - y)) -le 45 ]; then
    pass "$kind dragging the background moves the window"
  else
    fail "$kind dragging the background moves the window" "from $x,$y to $nx,$ny"
  fi
  x=$nx; y=$ny

  # The close button ends the program with code 0.
  xdotool mousemove $((x + CLOSE_X)) $((y + CLOSE_Y))
  sleep 0.3
  xdotool click 1
  if wait_exit "$APP_PID" 10 && [ "$EXIT_CODE" = 0 ]; then
    pass "$kind close button ends the program with code 0"
  else
    fail "$kind close button ends the program with code 0" \
      "exit ${EXIT_CODE:-still running}; $(grep -v 'GLib-GObject-WARNING' "$dir/out.log" | grep -v '^$' | tail -c 3000)"
    stop_installer "$kind"
  fi
}

run_scale_test() {
  local kind=$1 wait_s=10
  [ "$kind" = wine ] && wait_s=40
  local dir id x y w h
  dir=$(installer_copy "$kind" scaled)
  if [ "$kind" = native ]; then
    start_installer "$kind" "$dir" GDK_SCALE=2
  else
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
    start_installer "$kind" "$dir"
  fi
  if id=$(find_window $wait_s); then
    read -r x y w h <<<"$(geometry "$id")"
    wait_pixel $((x + 2 * BG_X)) $((y + 2 * BG_Y)) "$QV_BACKGROUND" 4 $wait_s >/dev/null
    if [ "$w $h" = "$((2 * WIN_W)) $((2 * WIN_H))" ]; then
      pass "$kind at 2x the window is $((2 * WIN_W))x$((2 * WIN_H))"
      [ "$kind" = wine ] && check_icons "$kind at 2x" "$id" "32 64"
      local share
      if share=$(shot_share "$kind" 2 "$x" "$y"); then
        # Drawn at the screen's scale, not blown up: it matches the 2x render.
        if [ "$share" -le 10 ]; then
          pass "$kind at 2x drawn crisp (${share} per mille differ from the 2x render)"
        else
          fail "$kind at 2x drawn crisp" "${share} per mille differ from the 2x render"
        fi
      fi
    else
      fail "$kind at 2x the window is $((2 * WIN_W))x$((2 * WIN_H))" "${w}x$h"
    fi
  else
    fail "$kind at 2x the window appears" "$(head -c 400 "$dir/out.log")"
  fi
  stop_installer "$kind"
  if [ "$kind" = wine ]; then
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
  fi
}

run_handoff_test() {
  local kind=$1 dir client code start took
  dir=$(installer_copy "$kind" handoff)
  mkdir -p "$dir/system"
  : >"$dir/system/loader.bat"
  if [ "$kind" = native ]; then
    cp "$LINUX_BUILD/tests/app/qv_test_client" "$dir/system/qvclient"
  else
    cp "$WIN_BUILD/tests/app/qv_test_client.exe" "$dir/system/qvclient.exe"
  fi
  echo 3000 >"$dir/system/linger_ms.txt"
  # A watcher notes any window with the caption while the installer runs in the foreground.
  (while :; do
     [ -n "$(xdotool search --onlyvisible --name "^${CAPTION}\$" 2>/dev/null)" ] && : >"$dir/seen"
     sleep 0.05
   done) &
  local watcher=$!
  PIDS+=("$watcher")
  start=$(date +%s%N)
  if [ "$kind" = native ]; then
    (cd "$dir" && ./QuorvaneSetup) >"$dir/out.log" 2>&1
  else
    (cd "$dir" && "$WINE" ./QuorvaneSetup.exe) >"$dir/out.log" 2>&1
  fi
  code=$?
  took=$((($(date +%s%N) - start) / 1000000))
  sleep 0.3
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  local seen=""
  [ -e "$dir/seen" ] && seen=yes
  if [ -z "$seen" ] && [ "$code" = 0 ] && [ -s "$dir/system/client-ran.txt" ] &&
     grep -q '^args=0$' "$dir/system/client-ran.txt"; then
    pass "$kind hand-off starts the client, shows no window, exits 0 (${took} ms)"
  else
    fail "$kind hand-off starts the client, shows no window, exits 0" \
      "window=${seen:-no} code=$code took=${took}ms record=$(cat "$dir/system/client-ran.txt" 2>/dev/null)"
  fi
}

# The link line hands the vendor's address to the desktop's URI opener as one argument
# (GIO, no shell): a stand-in browser registered for http records what it got.
run_link_test() {
  local dir xdg id x y w h want
  dir=$(installer_copy native link)
  xdg="$dir/xdg"
  mkdir -p "$xdg/data/applications" "$xdg/config"
  cat >"$dir/browser.sh" <<SCRIPT
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done >"$dir/opened.txt"
SCRIPT
  chmod +x "$dir/browser.sh"
  cat >"$xdg/data/applications/qv-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$dir/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
  printf '[Default Applications]\nx-scheme-handler/http=qv-test-browser.desktop\nx-scheme-handler/https=qv-test-browser.desktop\n' \
    >"$xdg/config/mimeapps.list"
  want=$(sed -n 's/^QV_VENDOR_URL:STRING=//p' "$LINUX_BUILD/CMakeCache.txt")
  start_installer native "$dir" XDG_DATA_HOME="$xdg/data" XDG_CONFIG_HOME="$xdg/config" \
    DBUS_SESSION_BUS_ADDRESS=disabled:
  if id=$(find_window 10); then
    read -r x y w h <<<"$(geometry "$id")"
    wait_pixel $((x + BG_X)) $((y + BG_Y)) "$QV_BACKGROUND" 4 10 >/dev/null
    xdotool mousemove $((x + LINK_X)) $((y + LINK_Y)) click 1
    for _ in $(seq 50); do [ -s "$dir/opened.txt" ] && break; sleep 0.1; done
    if [ -s "$dir/opened.txt" ] && [ "$(cat "$dir/opened.txt")" = "$want" ]; then
      pass "native link line opens $want with the desktop's opener"
    else
      fail "native link line opens $want with the desktop's opener" \
        "got: $(cat "$dir/opened.txt" 2>/dev/null)"
    fi
  else
    fail "native link test window appears"
  fi
  stop_installer native
}

case "$KIND:$GROUP" in
  native:window | wine:window) run_window_tests "$KIND" ;;
  native:scale | wine:scale) run_scale_test "$KIND" ;;
  native:handoff | wine:handoff) run_handoff_test "$KIND" ;;
  native:link) run_link_test ;;
  *) echo "window_checks.sh: no group $GROUP for $KIND" >&2; exit 2 ;;
esac

echo "app ($KIND, $GROUP): $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ] && [ "$PASSED" -gt 0 ]
