#!/usr/bin/env bash
# The installer's whole job against a local package server: builds the demo client and its
# package (about 150 MB), serves it from a loopback nginx slowed down so the progress shows,
# publishes it through a manifest signed by scripts/release.sh, builds the Linux installer
# with that manifest's address and key (and no package of its own), and installs over an old
# client that has a picture cache. With a reachable display the user presses Install; without one, a private Xvfb and
# xdotool do, and screenshots go into out/demo/. Ends with a short report.
# Everything it starts is stopped after; the installation stays in out/demo/home for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
source scripts/lib/nginx.sh

bash scripts/deps.sh

OUT="$ROOT/out/demo"
BUILD=${QV_DEMO_BUILD:-$ROOT/build-demo}
RATE=${QV_DEMO_RATE:-16m}   # bytes a second, as nginx's limit_rate takes it
CAPTION="Quorvane软件分机安装工具"
mkdir -p "$OUT"
WORK=$(mktemp -d /tmp/qv-demo.XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  nginx_stop
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
say() { echo "demo: $*"; }
die() { echo "demo: $*" >&2; exit 1; }

# ---- the client and its package -----------------------------------------------------------
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target qv_demo_client -j2 >/dev/null
CLIENT_PROGRAM=$(sed -n 's/^QV_CLIENT_PROGRAM:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
CLIENT_PROGRAM=${CLIENT_PROGRAM:-qvClient}
SHORTCUT_NAME=$(sed -n 's/^QV_SHORTCUT_NAME:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
SHORTCUT_NAME=${SHORTCUT_NAME:-Quorvane标准版}
mkdir -p "$WORK/www"
PKG="$BUILD/package/Client_002.zip"
# The package is the same for the same client: built again only when the client changed.
if [ ! -s "$PKG" ] || [ ! -s "$PKG.sha256" ] || [ "$BUILD/demo/$CLIENT_PROGRAM" -nt "$PKG" ] ||
   [ demo/make_package.py -nt "$PKG" ]; then
  say "building the demo package (about 150 MB) ..."
  mkdir -p "$BUILD/package"
  python3 demo/make_package.py "$PKG" "$BUILD/demo/$CLIENT_PROGRAM" --name "$CLIENT_PROGRAM" >"$PKG.sha256"
fi
SHA=$(cat "$PKG.sha256")
ln "$PKG" "$WORK/www/Client_002.zip" 2>/dev/null || cp "$PKG" "$WORK/www/Client_002.zip"
chmod -R a+rX "$WORK/www"
PKG_BYTES=$(stat -c %s "$WORK/www/Client_002.zip")
say "package: $(unzip -l "$PKG" | tail -1 | awk '{printf "%d files, %.0f MB unpacked", $2, $1 / 1e6}'), $((PKG_BYTES / 1000000)) MB packed, sha256 $SHA"

# ---- the server, the signed manifest, and the installer pointed at it ----------------------
nginx_start "$WORK/nginx" "$WORK/www" "$RATE" || die "nginx did not start"
URL="http://127.0.0.1:$NGINX_PORT/Client_002.zip"
say "served at $URL, limited to $RATE/s"
# The vendor's key pair, made once; the installer is built with its public half.
KEYS="$BUILD/demo-keys"
[ -s "$KEYS/manifest-key.pem" ] || bash scripts/release.sh key "$KEYS" >/dev/null
VERSION=1.0.0
bash scripts/release.sh sign --out "$WORK/www/release.json" "$WORK/www/Client_002.zip" "$VERSION" \
  "$KEYS/manifest-key.pem" "$URL" >"$WORK/release.out"
chmod a+r "$WORK/www/release.json" "$WORK/www/release.json.sig"
MANIFEST_URL="http://127.0.0.1:$NGINX_PORT/release.json"
say "published $VERSION through the signed manifest $MANIFEST_URL ($(head -1 "$WORK/release.out" | sed 's/.*with key \(.\{16\}\).*/key \1.../'))"
# No package fixed in the build: the manifest is the only way to the client.
cmake -S . -B "$BUILD" -DQV_MANIFEST_URL="$MANIFEST_URL" -DQV_MANIFEST_KEYS="$KEYS/manifest-key.pub.pem" \
  -DQV_PACKAGE_URL= -DQV_PACKAGE_SHA256= >/dev/null
cmake --build "$BUILD" --target QuorvaneSetup -j2 >/dev/null

# ---- an old installation: stale files and a picture cache ---------------------------------
# A home of the demo's own, so no real client, desktop or settings of the user are touched.
HOME_DIR="$OUT/home"
rm -rf "$HOME_DIR"
INSTALL_DIR="$HOME_DIR/Quorvane软件/标准版"
CLIENT="$INSTALL_DIR/Client"
mkdir -p "$CLIENT/PicCache/2024" "$CLIENT/lib" "$HOME_DIR/Desktop"
echo "old client 0.9" >"$CLIENT/version-0.9.txt"
echo "old client 0.9" >"$CLIENT/$CLIENT_PROGRAM"
head -c 300000 /dev/urandom >"$CLIENT/lib/old-module.dll"
for i in 1 2 3; do head -c 20000 /dev/urandom >"$CLIENT/PicCache/2024/photo$i.jpg"; done
echo "cached index" >"$CLIENT/PicCache/index.db"
PIC_BEFORE=$(cd "$CLIENT/PicCache" && find . -type f -exec sha256sum {} + | sort)

# ---- the run ------------------------------------------------------------------------------
APP_ENV=(HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" XDG_DATA_HOME="$HOME_DIR/.local/share"
         GDK_BACKEND=x11 NO_AT_BRIDGE=1)
find_window() {  # TIMEOUT_S -> window id
  local deadline=$((SECONDS + $1)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "^${CAPTION}\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
parts_bytes() { stat -c %s "$INSTALL_DIR/Client.zip.tmp.parts" 2>/dev/null || echo 0; }

if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  INTERACTIVE=1
  say "display $DISPLAY: press Install in the window (it installs into $INSTALL_DIR)"
else
  INTERACTIVE=0
  for n in $(seq 91 160); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then DNUM=$n; break; fi
  done
  Xvfb ":$DNUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY=":$DNUM"
  for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  rm -f "$OUT"/*.png
fi

START_NS=$(date +%s%N)
env "${APP_ENV[@]}" "$BUILD/src/app/QuorvaneSetup" >"$WORK/setup.log" 2>&1 &
APP=$!
PIDS+=("$APP")
WIN=$(find_window 20) || { cat "$WORK/setup.log" >&2; die "the window did not appear"; }

if [ "$INTERACTIVE" = 0 ]; then
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  shot() { import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$OUT/$1.png" 2>/dev/null || true; }
  sleep 1
  xdotool mousemove 5 5
  sleep 0.3
  shot 1-idle
  xdotool mousemove $((X + 299)) $((Y + 338)) click 1
  xdotool mousemove 5 5
  # The progress shots, by the share of the package on disk. The display shows the last
  # once-a-second report, which trails the file by up to a second: shot a little past the mark.
  took30="" took70=""
  while kill -0 "$APP" 2>/dev/null && [ ! -e "$INSTALL_DIR/Client.zip.tmp" ]; do
    got=$(parts_bytes)
    if [ -z "$took30" ] && ((got * 100 >= PKG_BYTES * 37)); then
      shot 2-progress-30; took30=1
    elif [ -z "$took70" ] && ((got * 100 >= PKG_BYTES * 77)); then
      shot 3-progress-70; took70=1
    fi
    sleep 0.05
  done
  # The package is complete: the last progress, then a shot whenever the window changes
  # (each finishing status), until the program ends.
  n=0
  while kill -0 "$APP" 2>/dev/null; do
    import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$WORK/f.png" 2>/dev/null || break
    if [ "$n" = 0 ]; then
      cp "$WORK/f.png" "$OUT/4-download-done.png"
      n=1
      cp "$WORK/f.png" "$WORK/last.png"
    elif [ "$(compare -metric AE "$WORK/f.png" "$WORK/last.png" null: 2>&1 | cut -d' ' -f1)" != 0 ]; then
      cp "$WORK/f.png" "$OUT/5-finishing-$n.png"
      n=$((n + 1))
      cp "$WORK/f.png" "$WORK/last.png"
    fi
    sleep 0.1
  done
fi

wait "$APP" && code=0 || code=$?
TOOK=$((($(date +%s%N) - START_NS) / 1000000))

# ---- the report ---------------------------------------------------------------------------
echo
echo "=== Quorvane demo: report"
echo "installer:      ended with exit code $code after $((TOOK / 1000)).$((TOOK % 1000 / 100)) s"
echo "installed into: $CLIENT ($(find "$CLIENT" -type f | wc -l) files)"
echo "client version: $(sed -n 's/^client //p' "$CLIENT/.qvinstall" 2>/dev/null) (published: $VERSION, from $MANIFEST_URL)"
MARK="$CLIENT/started.txt"
if [ -s "$MARK" ]; then
  echo "client started: $(sed -n 's/^started=//p' "$MARK" | head -1) as $(sed -n 's/^program=//p' "$MARK" | head -1)"
  echo "  working folder: $(sed -n 's/^cwd=//p' "$MARK" | head -1)"
  echo "  arguments:      $(sed -n 's/^argc=//p' "$MARK" | head -1) ($(grep '^arg[0-9]' "$MARK" | cut -d= -f2- | tr '\n' ' '))"
else
  echo "client started: NO (no marker $MARK)"
  code=1
fi
LINK="$HOME_DIR/Desktop/$SHORTCUT_NAME.desktop"
if [ -f "$LINK" ]; then
  echo "shortcut:       $LINK"
  sed 's/^/  /' "$LINK"
else
  echo "shortcut:       NO ($LINK missing)"
  code=1
fi
PIC_AFTER=$(cd "$CLIENT/PicCache" 2>/dev/null && find . -type f -exec sha256sum {} + | sort)
if [ "$PIC_AFTER" = "$PIC_BEFORE" ]; then echo "picture cache:  kept ($(grep -c . <<<"$PIC_AFTER") files)"
else echo "picture cache:  CHANGED"; code=1; fi
[ -e "$CLIENT/version-0.9.txt" ] && { echo "old files:      still there"; code=1; } || echo "old files:      cleared"
[ -e "$INSTALL_DIR/Client.zip.tmp" ] && echo "package file:   left behind" || echo "package file:   removed"
# The average speed of the download from nginx's own account (bytes over request time).
awk '$1 == "GET" && ($4 == 200 || $4 == 206) { b += $5; t += $NF }
     END { if (t > 0) printf "download:       %.1f MB in %.1f s, average %.1f MB/s\n", b / 1e6, t, b / 1e6 / t;
           else print "download:       none seen" }' "$WORK/nginx/access.log"
if [ "$INTERACTIVE" = 0 ]; then
  echo "screenshots:    $OUT"
  ls -1 "$OUT"/*.png | sed 's|.*/|  |'
fi
exit "$code"
