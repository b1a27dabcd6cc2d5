#!/usr/bin/env bash
# One private Xvfb screen for the tests that draw (a ctest fixture, see tests/CMakeLists.txt;
# wine's Direct2D wants a display even for offscreen bitmaps):
#   display.sh start DIR        -> Xvfb on a free display number, written to DIR/display
#   display.sh stop DIR
#   display.sh run DIR cmd...   -> cmd on that display
set -euo pipefail
cmd=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
shift 2

case $cmd in
start)
  bash "$0" stop "$dir"
  rm -f "$dir/display"
  for n in $(seq 91 160); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    # Nothing of Xvfb's may hold ctest's output pipes open after the fixture has ended.
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp < /dev/null > "$dir/xvfb.log" 2>&1 &
    echo $! > "$dir/xvfb.pid"
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; then
      echo ":$n" > "$dir/display"
      exit 0
    fi
    rm -f "$dir/xvfb.pid"  # another run took that number meanwhile: the next one
  done
  cat "$dir/xvfb.log" 2>/dev/null
  echo "display.sh: could not start Xvfb"
  exit 1
  ;;
stop)
  if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
  rm -f "$dir/xvfb.pid" "$dir/display"
  ;;
run)
  [ -s "$dir/display" ] || { echo "display.sh: no display in $dir (the fixture did not run)"; exit 1; }
  DISPLAY=$(cat "$dir/display")
  export DISPLAY
  exec "$@"
  ;;
*)
  echo "usage: display.sh start|stop|run DIR [cmd...]" >&2
  exit 2
  ;;
esac
