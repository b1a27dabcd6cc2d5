#!/usr/bin/env bash
# The whole install against the same work done by command-line tools in one script (curl,
# sha256sum, rm, unzip, then the client started), both fetching a ~200 MB package from a
# loopback nginx without a rate limit into a folder holding an old client and its picture
# cache. Alternating rounds, best of each; peak RSS of the installer.
#   bench/app/install.sh BUILD [ROUNDS]
# BUILD: a Linux Release build (-DQV_BUILD_BENCH=ON). The installer takes its package address
# from the build, so BUILD is configured again, pointed at this run's server (only the
# installer is linked anew).
#
# The installer's finishing steps must pause 0.5 s twice before clearing, 0.5 s after unpacking
# and 3 s after starting the client. Up to the client's start that is 1.5 s, which is taken off
# the "press to client start" figure; "press to program end" takes off all 4.5 s. The installer
# also brings the unpacked client to the disk before it swaps it in (the tools do not); what
# that costs is read from its log and printed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-3}
source "$root/scripts/lib/nginx.sh"
CAPTION="Quorvane软件分机安装工具"

cmake --build "$build" --target qv_demo_client -j2 >/dev/null
client=$(sed -n 's/^QV_CLIENT_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt")
client=${client:-qvClient}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-install-bench.XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  nginx_stop
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing a ~200 MB package in $work ..."
mkdir -p "$work/www"
sha=$(python3 "$root/demo/make_package.py" "$work/www/Client_002.zip" "$build/demo/$client" \
  --name "$client" --mb 255 --seed 7)
chmod -R a+rX "$work/www"
bytes=$(stat -c %s "$work/www/Client_002.zip")
echo "package: $((bytes / 1000000)) MB packed, $(unzip -l "$work/www/Client_002.zip" | tail -1 | awk '{printf "%.0f MB in %d files", $1 / 1e6, $2}') unpacked"
# The old installation both start from: last version's files and a picture cache.
mkdir -p "$work/old/Client/PicCache"
unzip -q "$work/www/Client_002.zip" -d "$work/old/Client"
for i in $(seq 20); do head -c 50000 /dev/urandom >"$work/old/Client/PicCache/p$i.jpg"; done

nginx_start "$work/nginx" "$work/www" 0
url="http://127.0.0.1:$NGINX_PORT/Client_002.zip"
ib="$build"
cmake -S "$root" -B "$ib" -DQV_PACKAGE_URL="$url" -DQV_PACKAGE_SHA256="$sha" >/dev/null
cmake --build "$ib" --target QuorvaneSetup -j2 >/dev/null

for n in $(seq 91 160); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then dnum=$n; break; fi
done
Xvfb ":$dnum" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$dnum"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

now_ms() { echo $(($(date +%s%N) / 1000000)); }
fresh() {  # a home with the old installation in its default folder; prints the folder
  rm -rf "$work/home"
  mkdir -p "$work/home/Quorvane软件/标准版" "$work/home/Desktop"
  cp -a "$work/old/Client" "$work/home/Quorvane软件/标准版/"
  sync
  echo "$work/home/Quorvane软件/标准版"
}

installer_window() {  # prints the installer window's id once it shows, empty after 10 s
  local id=""
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^${CAPTION}\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.05
  done
  echo "$id"
}

run_installer() {  # sets T_START (press to client start, ms), T_END (press to end), RSS (KiB)
  local dir id x y w h press code
  dir=$(fresh)
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QV_CLIENT_MARKER="$work/marker" \
    /usr/bin/time -f %M -o "$work/rss" "$ib/src/app/QuorvaneSetup" >"$work/setup.log" 2>&1 &
  local app=$!
  id=$(installer_window)
  [ -n "$id" ] || { cat "$work/setup.log" >&2; echo "the window did not appear" >&2; exit 1; }
  read -r x y w h < <(xdotool getwindowgeometry --shell "$id" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')
  sleep 1
  rm -f "$work/marker"
  press=$(now_ms)
  xdotool mousemove $((x + 299)) $((y + 338)) click 1
  wait "$app" && code=0 || code=$?
  T_END=$(($(now_ms) - press))
  [ "$code" = 0 ] && [ -s "$work/marker" ] ||
    { cat "$work/setup.log" >&2; echo "the installer failed (exit $code)" >&2; exit 1; }
  T_START=$(($(sed -n 's/^epoch_ms=//p' "$work/marker" | head -1) - press))
  RSS=$(tail -1 "$work/rss")
  FLUSH=$(sed -n 's/.*the staged client is on the disk (flushed in \([0-9]*\) ms).*/\1/p' \
    "$work/home/.local/state/quorvane/install.log" 2>/dev/null | tail -1)
  installed_right "$dir" || { echo "the installer's Client differs from the package" >&2; exit 1; }
}

# What both must leave: the package's files and the picture cache, nothing else (the installer's
# record of what it wrote aside), and nothing beside Client but the installer's lock and its
# uninstaller.
installed_right() {
  local have want beside
  have=$(cd "$1/Client" && find . -type f ! -path './PicCache/*' ! -path ./.qvinstall |
    sed 's|^\./||' | sort | sha256sum)
  want=$(unzip -Z1 "$work/www/Client_002.zip" | grep -v '/$' | sort | sha256sum)
  beside=$(cd "$1" && ls -A | grep -vxE 'Client|Uninstall|\.qvsetup\.lock' || true)
  [ -z "$beside" ] || echo "left beside Client: $beside" >&2
  [ "$have" = "$want" ] && [ "$(ls "$1/Client/PicCache" | wc -l)" = 20 ] && [ -z "$beside" ]
}

# The installer's memory when it only opens its window and closes: what the toolkit costs.
idle_rss() {
  local id x y
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    /usr/bin/time -f %M -o "$work/rss" "$ib/src/app/QuorvaneSetup" >/dev/null 2>&1 &
  local app=$!
  id=$(installer_window)
  [ -n "$id" ] || { echo "the window did not appear" >&2; exit 1; }
  read -r x y < <(xdotool getwindowgeometry --shell "$id" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}')
  sleep 1
  xdotool mousemove $((x + 580)) $((y + 18)) click 1
  wait "$app" || true
  tail -1 "$work/rss"
}

run_tools() {  # sets T_TOOLS (start to client start, ms)
  local dir start
  dir=$(fresh)
  rm -f "$work/marker"
  start=$(now_ms)
  QV_CLIENT_MARKER="$work/marker" bash -e -c '
    dir=$1 url=$2 sha=$3 client=$4
    curl -sSf -o "$dir/Client.zip.tmp" "$url"
    echo "$sha  $dir/Client.zip.tmp" | sha256sum -c --quiet
    find "$dir/Client" -mindepth 1 -maxdepth 1 ! -iname PicCache -exec rm -rf {} +
    unzip -q -o "$dir/Client.zip.tmp" -d "$dir/Client"
    rm -f "$dir/Client.zip.tmp"
    cd "$dir/Client" && "./$client"' _ "$dir" "$url" "$sha" "$client"
  T_TOOLS=$(($(sed -n 's/^epoch_ms=//p' "$work/marker" | head -1) - start))
  installed_right "$dir" || { echo "the tools' Client differs from the package" >&2; exit 1; }
}

best_start="" best_end="" best_tools="" best_flush="" worst_flush="" peak=0
for r in $(seq "$rounds"); do
  run_installer
  run_tools
  printf 'round %d: installer press->client %5d ms, press->end %5d ms, %6d KiB, flush %4s ms | tools %5d ms\n' \
    "$r" "$T_START" "$T_END" "$RSS" "${FLUSH:-?}" "$T_TOOLS"
  if [ -n "$FLUSH" ] && { [ -z "$best_flush" ] || [ "$FLUSH" -lt "$best_flush" ]; }; then best_flush=$FLUSH; fi
  if [ -n "$FLUSH" ] && { [ -z "$worst_flush" ] || [ "$FLUSH" -gt "$worst_flush" ]; }; then worst_flush=$FLUSH; fi
  if [ -z "$best_start" ] || [ "$T_START" -lt "$best_start" ]; then best_start=$T_START; fi
  if [ -z "$best_end" ] || [ "$T_END" -lt "$best_end" ]; then best_end=$T_END; fi
  if [ -z "$best_tools" ] || [ "$T_TOOLS" -lt "$best_tools" ]; then best_tools=$T_TOOLS; fi
  [ "$RSS" -gt "$peak" ] && peak=$RSS
done

net_start=$((best_start - 1500)) net_end=$((best_end - 4500))
printf 'install, press to client start - 1.5 s pauses: %6d ms | tools %6d ms | ratio %.2f (goal <= 1.00)\n' \
  "$net_start" "$best_tools" "$(awk "BEGIN{print $net_start/$best_tools}")"
printf 'install, press to program end  - 4.5 s pauses: %6d ms | tools %6d ms | ratio %.2f\n' \
  "$net_end" "$best_tools" "$(awk "BEGIN{print $net_end/$best_tools}")"
printf 'of which the durable writes (the staged client flushed before the swap): %s to %s ms\n' \
  "${best_flush:-?}" "${worst_flush:-? (not in the log)}"
idle=$(idle_rss)
printf 'installer peak RSS: %d KiB = %.1f MiB (goal <= 48 MiB); window opened and closed only: %.1f MiB\n' \
  "$peak" "$(awk "BEGIN{print $peak/1024}")" "$(awk "BEGIN{print $idle/1024}")"
