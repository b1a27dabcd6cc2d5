#!/usr/bin/env bash
# Shows the installer on a private X screen: installs what the build needs, serves a small
# demo package from a local nginx, builds the Linux program pointed at it, opens the window,
# hovers Install and saves screenshots into out/demo/. Everything it starts is stopped after.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/deps.sh

OUT="$ROOT/out/demo"
BUILD="$ROOT/build-demo"
mkdir -p "$OUT"
WORK=$(mktemp -d /tmp/qv-demo.XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=""
for p in $(seq 18081 18180); do
  if port_free "$p"; then PORT=$p; break; fi
done
[ -n "$PORT" ] || { echo "demo: no free loopback port" >&2; exit 1; }

# The demo package: Client/qvClient.exe, a small script standing in for the client.
mkdir -p "$WORK/pkg/Client" "$WORK/www"
cat >"$WORK/pkg/Client/qvClient.exe" <<'SCRIPT'
#!/bin/sh
echo "Quorvane demo client started in $(pwd)"
SCRIPT
chmod 755 "$WORK/pkg/Client/qvClient.exe"
(cd "$WORK/pkg" && zip -qr "$WORK/www/Client_002.zip" Client)
chmod -R a+rX "$WORK/www"
SHA=$(sha256sum "$WORK/www/Client_002.zip" | cut -d' ' -f1)
URL="http://127.0.0.1:$PORT/Client_002.zip"

# nginx on loopback only, everything of it inside the work folder.
cat >"$WORK/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $WORK/nginx-access.log;
  client_body_temp_path $WORK/body;
  proxy_temp_path $WORK/proxy;
  fastcgi_temp_path $WORK/fastcgi;
  uwsgi_temp_path $WORK/uwsgi;
  scgi_temp_path $WORK/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
  }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK" &
PIDS+=($!)

# The program, with the package address and digest of this server.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF \
  -DQV_PACKAGE_URL="$URL" -DQV_PACKAGE_SHA256="$SHA" >/dev/null
cmake --build "$BUILD" --target QuorvaneSetup -j2 >/dev/null

for _ in $(seq 50); do port_free "$PORT" || break; sleep 0.1; done
port_free "$PORT" && { echo "demo: nginx did not start" >&2; cat "$WORK/nginx-error.log" >&2; exit 1; }
echo "demo: package served at $URL (sha256 $SHA)"

# A private X screen.
for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then DNUM=$n; break; fi
done
Xvfb ":$DNUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=":$DNUM"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# The installer (its default folder lies under the home folder; nothing is made there yet).
"$BUILD/src/app/QuorvaneSetup" >"$WORK/setup.log" 2>&1 &
APP=$!
PIDS+=("$APP")
WIN=""
for _ in $(seq 100); do
  WIN=$(xdotool search --onlyvisible --name '^Quorvane软件分机安装工具$' 2>/dev/null | head -1 || true)
  [ -n "$WIN" ] && break
  sleep 0.1
done
[ -n "$WIN" ] || { echo "demo: the window did not appear" >&2; cat "$WORK/setup.log" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$WIN")"
sleep 1
xdotool mousemove 5 5
sleep 0.3
import -window root "$OUT/screen.png"
import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$OUT/window.png"
xdotool mousemove $((X + 299)) $((Y + 338))
sleep 0.6
import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$OUT/window-hover-install.png"

# Closed with its own close button.
xdotool mousemove $((X + 580)) $((Y + 18)) click 1
for _ in $(seq 50); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
wait "$APP" && code=0 || code=$?
echo "demo: window ${WIDTH}x${HEIGHT} at $X,$Y; closed with exit code $code"
echo "demo: screenshots in $OUT:"
ls -1 "$OUT"
