#!/usr/bin/env bash
# End-to-end cases: the real installer (its test flavour, which takes the package address and
# digest from QV_TEST_PACKAGE_URL / QV_TEST_PACKAGE_SHA256, and under wine its folder from
# QV_TEST_INSTALL_FOLDER) in a real window on one private
# Xvfb, pressed with xdotool, against a loopback nginx, each case in a fresh folder.
#   e2e.sh setup | cleanup | case NAME
# ctest passes QV_E2E_STATE (the fixture's folder), QV_E2E_KIND (native or wine),
# QV_E2E_PROGRAM (the installer), QV_E2E_CLIENT (the demo client), QV_E2E_LAYOUT (the program
# that prints the window's layout) and QV_SOURCE_DIR.
# A case prints what it checked and exits 0, 1 on a failure, 77 when it cannot run here.
set -uo pipefail
STATE=${QV_E2E_STATE:?}
KIND=${QV_E2E_KIND:?}
SRC=${QV_SOURCE_DIR:?}
source "$SRC/scripts/lib/nginx.sh"
WINE=/usr/lib/wine/wine64
export WINEDEBUG=-all
# Start-menu links would otherwise become menu entries in the host's own home.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
export LSAN_OPTIONS="suppressions=$SRC/tests/app/lsan.supp:print_suppressions=0"
CLIENT_NAME=$(basename "${QV_E2E_CLIENT:-qvClient}")
RECORD_NAME=.qvinstall  # the installer's ownership record inside Client
SHORTCUT_NAME=${QV_E2E_SHORTCUT:-Quorvane标准版}

setup() {
  rm -rf "$STATE"
  mkdir -p "$STATE/www" "$STATE/cases"
  chmod 755 "$STATE" "$STATE/www"
  local n
  for n in $(seq 161 230); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
      echo $! >"$STATE/xvfb.pid"
      sleep 1
      if kill -0 "$(cat "$STATE/xvfb.pid")" 2>/dev/null; then echo ":$n" >"$STATE/display"; break; fi
    fi
  done
  [ -s "$STATE/display" ] || { echo "no Xvfb"; return 1; }
  # The window's caption, layout and colours, from its own scene (tests/app/window_layout.cpp).
  if [ "$KIND" = wine ]; then
    "$WINE" "$QV_E2E_LAYOUT" | tr -d '\r' >"$STATE/layout.sh"
  else
    "$QV_E2E_LAYOUT" >"$STATE/layout.sh"
  fi
  grep -q '^QV_STATUS=' "$STATE/layout.sh" || { echo "could not read the window's layout"; return 1; }

  # The packages: a small good one and another of a different seed; a larger one for the
  # slow location; damaged ones whose digests are their own.
  local mk="$SRC/demo/make_package.py" c=$QV_E2E_CLIENT www=$STATE/www
  python3 "$mk" "$www/good.zip" "$c" --mb 2 --seed 1 >"$www/good.zip.sha256" &&
  python3 "$mk" "$www/other.zip" "$c" --mb 2 --seed 2 >"$www/other.zip.sha256" &&
  python3 "$mk" "$www/big.zip" "$c" --mb 8 --seed 3 >"$www/big.zip.sha256" || return 1
  python3 - "$www" "$c" "$CLIENT_NAME" <<'PY' || return 1
import hashlib, sys, zipfile
www, client, name = sys.argv[1:4]
def sha(path):
    h = hashlib.sha256(open(path, "rb").read()).hexdigest()
    open(path + ".sha256", "w").write(h + "\n")
good = open(www + "/good.zip", "rb").read()
# A central directory whose second entry's signature is broken.
first = good.find(b"PK\x01\x02")
second = good.find(b"PK\x01\x02", first + 4)
bad = bytearray(good); bad[second:second + 4] = b"PK\x09\x09"
open(www + "/damaged-directory.zip", "wb").write(bad); sha(www + "/damaged-directory.zip")
# An entry that climbs out of the target folder, after harmless ones.
with zipfile.ZipFile(www + "/climbing.zip", "w") as z:
    z.write(client, name)
    z.writestr("docs/readme.txt", "fine\n")
    z.writestr("../escaped.txt", "must not be written\n")
sha(www + "/climbing.zip")
# Unpacks to 24 MB of zeros, packs to almost nothing: fits a small disk only packed.
with zipfile.ZipFile(www + "/roomy.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write(client, name)
    z.writestr("data/zeros.bin", bytes(24 * 1024 * 1024))
sha(www + "/roomy.zip")
# 4000 one-byte files: the headers promise almost nothing, but a tmpfs gives each a page, so
# a disk with room for what the headers say fills up during the unpacking.
with zipfile.ZipFile(www + "/tiny-files.zip", "w", zipfile.ZIP_STORED) as z:
    z.write(client, name)
    for i in range(4000):
        z.writestr("data/%02d/%04d.txt" % (i // 100, i), b"x")
sha(www + "/tiny-files.zip")
PY
  chmod -R a+rX "$www"
  # /fast/<case>/<file> and /slow/<case>/<file>: the case in the path tells its log lines apart.
  NGINX_EXTRA="location ~ ^/fast/[^/]+/(.+)\$ { alias $www/\$1; }
    location ~ ^/slow/[^/]+/(.+)\$ { alias $www/\$1; limit_rate 1m; }
    location ~ ^/slower/[^/]+/(.+)\$ { alias $www/\$1; limit_rate 300k; }
    location ~ ^/tail/[^/]+/(.+)\$ { alias $www/\$1; limit_rate_after 5m; limit_rate 1m; }"
  nginx_start "$STATE/nginx" "$www" 0 >"$STATE/nginx.out" 2>&1 || return 1
  echo "$NGINX_PORT" >"$STATE/nginx.port"
  echo "$NGINX_PID" >"$STATE/nginx.pid.shell"
  # The unwell server of the retry cases (tests/e2e/fault_server.py).
  python3 "$SRC/tests/e2e/fault_server.py" "$STATE/fault.port" "$STATE/fault.log" "$www" \
    >"$STATE/fault.out" 2>&1 &
  echo $! >"$STATE/fault.pid"
  local n
  for n in $(seq 50); do [ -s "$STATE/fault.port" ] && break; sleep 0.1; done
  [ -s "$STATE/fault.port" ] || { echo "the fault server did not start"; return 1; }

  if [ "$KIND" = wine ]; then
    # The cases write the desktop link: the prefix's Desktop must be a folder of its own, not
    # wine's link to the user's real one.
    local desk
    desk=$(wine_desktop)
    if [ -L "$desk" ]; then rm -f "$desk"; mkdir -p "$desk"; fi
  fi
  echo "e2e fixture: display $(cat "$STATE/display"), nginx on port $NGINX_PORT"
}

cleanup() {
  local f
  for f in nginx.pid.shell xvfb.pid fault.pid; do
    [ -s "$STATE/$f" ] && kill "$(cat "$STATE/$f")" 2>/dev/null
  done
  for f in "$STATE"/cases/*/disk; do mountpoint -q "$f" 2>/dev/null && umount "$f"; done
  sleep 0.3
  rm -rf "$STATE"
  return 0
}

wine_desktop() {
  local prefix=${WINEPREFIX:-$HOME/.wine}
  echo "$prefix/drive_c/users/$(id -un)/Desktop"
}

# ---- helpers of the cases ----------------------------------------------------------------------

FAILS=0
ok() { echo "  ok    $1"; }
bad() { FAILS=$((FAILS + 1)); echo "  FAIL  $1${2:+: $2}"; }
check() {  # LABEL command...
  local label=$1; shift
  if "$@"; then ok "$label"; else bad "$label"; fi
}

lacks_line() { ! grep -qxF "$1" "$2"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }   # a Unix path as wine's Z: drive shows it

if [ -s "$STATE/layout.sh" ]; then
  # shellcheck disable=SC1091
  . "$STATE/layout.sh"
  CAPTION=$QV_CAPTION
  read -r BG_X BG_Y <<<"$QV_BACKGROUND_AT"
  centre() { local r=($1); echo "$((r[0] + r[2] / 2)) $((r[1] + r[3] / 2))"; }
  read -r INSTALL_X INSTALL_Y <<<"$(centre "$QV_INSTALL")"
  read -r CLOSE_X CLOSE_Y <<<"$(centre "$QV_CLOSE")"
  read -r IX _ _ _ <<<"$QV_INSTALL"
  IX=$((IX + 10))  # just inside Install's left edge, where no caption is
  read -r SX SY SW SH <<<"$QV_STATUS"
fi

find_window() {  # TIMEOUT_S -> id
  local deadline=$((SECONDS + $1)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "^${CAPTION}\$" 2>/dev/null | grep -vxF -e "${SKIP_WID:-none}" | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

pixel() {  # X Y -> "R G B"
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | tail -1 |
    sed -E 's/.*\(([0-9.]+),([0-9.]+),([0-9.]+).*/\1 \2 \3/' | awk '{printf "%d %d %d\n", $1, $2, $3}'
}
near() {
  local a=($1) b=($2) i d
  for i in 0 1 2; do d=$((a[i] - b[i])); d=${d#-}; [ "$d" -le "$3" ] || return 1; done
}
wait_pixel() {  # X Y "R G B" TIMEOUT_S
  local deadline=$((SECONDS + $4))
  while :; do
    near "$(pixel "$1" "$2")" "$3" 8 && return 0
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# start APP_ENV...: starts the installer with the case's folder; sets APP, X, Y.
start() {
  local prog=$QV_E2E_PROGRAM wait_s=20 id try
  [ "$KIND" = wine ] && wait_s=60
  for try in 1 2; do
    if [ "$KIND" = native ]; then
      (cd "$CASE" && exec env HOME="$CASE/home" XDG_CONFIG_HOME="$CASE/home/.config" \
        XDG_DATA_HOME="$CASE/home/.local/share" QV_CLIENT_MARKER="$CASE/marker.txt" "$@" "$prog" ${START_ARGS:-}) >>"$CASE/out.log" 2>&1 &
    else
      # The folder box starts with the case's folder (an ASCII path on wine's Z: drive).
      (cd "$CASE" && exec env QV_CLIENT_MARKER="$(winpath "$CASE/marker.txt")" \
        QV_TEST_INSTALL_FOLDER="$(winpath "$INST")" "$@" "$WINE" "$prog" ${START_ARGS:-}) \
        >>"$CASE/out.log" 2>&1 &
    fi
    APP=$!
    id=$(find_window $wait_s) && break
    # A loaded Xvfb now and then refuses a connection: that is the harness's, so once more.
    if [ "$try" = 1 ] && grep -q 'Cannot open the display' "$CASE/out.log"; then
      wait "$APP" 2>/dev/null; sleep 1; continue
    fi
    # Under wine a start now and then stalls in wine itself, silently and before our first
    # line runs (seen once in CI with ctest's other wine programs beside it). Say so, keep
    # what the processes were doing, and start once more.
    if [ "$try" = 1 ] && [ "$KIND" = wine ] && [ ! -s "$CASE/out.log" ]; then
      echo "  note: no window after ${wait_s} s under wine; starting once more"
      ps -eo pid,stat,etime,wchan:24,args | grep -E '[w]ine|[Q]uorvane' >>"$CASE/stalled-start.txt"
      kill -9 "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; sleep 1
      continue
    fi
    bad "the window appears" "$(tail -c 600 "$CASE/out.log")"
    finish
  done
  WID=$id
  eval "$(xdotool getwindowgeometry --shell "$id")"
  wait_pixel $((X + BG_X)) $((Y + BG_Y)) "$QV_BACKGROUND" $wait_s ||
    bad "the window is painted" "no background colour $QV_BACKGROUND at $BG_X,$BG_Y"
}

press_install() { xdotool mousemove $((X + INSTALL_X)) $((Y + INSTALL_Y)) click 1; sleep 0.2; xdotool mousemove $((X + BG_X)) $((Y + BG_Y)); }
press_close() { xdotool mousemove $((X + CLOSE_X)) $((Y + CLOSE_Y)) click 1; }

# wait_exit TIMEOUT_S: sets CODE; fails when the program still runs.
wait_exit() {
  local deadline=$((SECONDS + $1))
  CODE=""
  while kill -0 "$APP" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.05
  done
  wait "$APP"; CODE=$?
}
stop_app() { kill "$APP" 2>/dev/null; wait "$APP" 2>/dev/null; [ "$KIND" = wine ] && sleep 0.5; }

# Idle again after an error: Install at rest in its place, and a status text shown below.
wait_idle_with_error() {
  local deadline=$((SECONDS + $1))
  while [ $SECONDS -lt $deadline ]; do
    if near "$(pixel $((X + IX)) $((Y + INSTALL_Y)))" "$QV_INSTALL_REST" 8; then
      import -window root -crop "$((SW - 4))x$((SH - 8))+$((X + SX + 2))+$((Y + SY + 4))" +repage "$CASE/status.png" 2>/dev/null
      local dark
      dark=$(convert "$CASE/status.png" -colorspace gray -threshold 60% -negate -format '%[fx:mean]' info: 2>/dev/null)
      awk "BEGIN{exit !(${dark:-0} > 0.004)}" && return 0
    fi
    sleep 0.2
  done
  return 1
}

parts_size() { stat -c %s "$INST/Client.zip.tmp.parts" 2>/dev/null || echo 0; }
wait_parts() {  # BYTES TIMEOUT_S: the partial file holds at least BYTES
  local deadline=$((SECONDS + $2))
  while [ "$(parts_size)" -lt "$1" ]; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.05
  done
}

tree_digest() { (cd "$1" 2>/dev/null && find . \( -type f -o -type l \) -printf '%p %l\n' -exec sh -c 'test -L "$1" || sha256sum <"$1"' _ {} \; | sort | sha256sum | cut -c1-16); }

old_client() {  # an old installation (its program, stale files and a picture cache)
  mkdir -p "$INST/Client/PicCache/2024" "$INST/Client/lib"
  echo "old program" >"$INST/Client/$CLIENT_NAME"
  echo "old" >"$INST/Client/stale.txt"
  echo "old lib" >"$INST/Client/lib/stale.dll"
  echo "cache" >"$INST/Client/PicCache/index.db"
  head -c 5000 /dev/urandom >"$INST/Client/PicCache/2024/photo.jpg"
  PIC=$(tree_digest "$INST/Client/PicCache")
}

shortcut_path() {
  if [ "$KIND" = native ]; then echo "$CASE/home/Desktop/$SHORTCUT_NAME.desktop"
  else echo "$(wine_desktop)/$SHORTCUT_NAME.lnk"; fi
}

# The checks of a finished install of PACKAGE: exit 0, started once from Client with no
# arguments, the files as packed, PicCache kept, stale files and the package gone, the link.
check_installed() {
  local pkg=$1 want_cwd
  check "the installer ended with code 0" [ "${CODE:-x}" = 0 ]
  if [ "$KIND" = native ]; then want_cwd="$INST/Client"; else want_cwd=$(winpath "$INST/Client"); fi
  local cwd
  cwd=$(sed -n 's/^cwd=//p' "$CASE/marker.txt" 2>/dev/null | tail -1 | tr -d '\r')
  cwd=${cwd%[\\/]}
  if [ "$KIND" = wine ]; then
    [ "${cwd,,}" = "${want_cwd,,}" ] && ok "the client started in Client (${cwd})" ||
      bad "the client started in Client" "cwd '${cwd}', want '$want_cwd'"
  else
    [ "$cwd" = "$want_cwd" ] && ok "the client started in Client" ||
      bad "the client started in Client" "cwd '${cwd}', want '$want_cwd'"
  fi
  check "the client got no arguments" grep -q '^argc=0' "$CASE/marker.txt"
  check "the client inherited the environment without the installer's own GDK_GL" \
    grep -q '^gdk_gl=(unset)' "$CASE/marker.txt"
  rm -rf "$CASE/ref"; mkdir -p "$CASE/ref"
  unzip -q "$STATE/www/$pkg" -d "$CASE/ref"
  local diffs missing stale
  diffs=$(diff -rq -x PicCache -x "$RECORD_NAME" "$CASE/ref" "$INST/Client" 2>&1)
  missing=$(grep -v "^Only in $INST/Client" <<<"$diffs" | head -5)
  stale=$(grep "^Only in $INST/Client" <<<"$diffs" | head -5)
  [ -z "$missing" ] && ok "every file of the package is in Client as packed" ||
    bad "every file of the package is in Client as packed" "$missing"
  [ -z "$stale" ] && ok "the old client's other files are gone" || bad "the old client's other files are gone" "$stale"
  [ "$(tree_digest "$INST/Client/PicCache")" = "$PIC" ] && ok "PicCache and its contents survived" ||
    bad "PicCache and its contents survived"
  check "the package file is gone" [ ! -e "$INST/Client.zip.tmp" -a ! -e "$INST/Client.zip.tmp.parts" -a ! -e "$INST/Client.zip.tmp.parts.validator" -a ! -e "$INST/Client.zip.tmp.parts.sha256" ]
  local link
  link=$(shortcut_path)
  if [ "$KIND" = native ]; then
    check "the desktop file's working folder is Client" grep -qE "^Path=\"?$INST/Client/?\"?\$" "$link"
    check "the desktop file runs $CLIENT_NAME" grep -q "^Exec=.*$INST/Client/$CLIENT_NAME" "$link"
    check "the desktop file is executable" [ -x "$link" ]
  else
    check "the link exists" [ -s "$link" ]
    # IShellLink keeps the target as ANSI and as UTF-16; either names the program.
    if grep -aq "$CLIENT_NAME" "$link" || iconv -f UTF-16LE -t UTF-8 "$link" 2>/dev/null | grep -aq "$CLIENT_NAME"; then
      ok "the link points at $CLIENT_NAME"
    else
      bad "the link points at $CLIENT_NAME"
    fi
  fi
}

no_crash_report() {
  # Wine's own notes (a volume without a label, say) are no crash; its fault reports are.
  ! grep -Eq 'AddressSanitizer|runtime error:|LeakSanitizer|Segmentation|Unhandled (exception|page fault)|Unimplemented function|terminate called' "$CASE/out.log"
}

# The case's package address: LOC (fast or slow) and FILE, with the case's name in the path.
url() { echo "http://127.0.0.1:$(cat "$STATE/nginx.port")/$1/$NAME-$KIND/$2"; }
sha() { cat "$STATE/www/$1.sha256"; }
pkg_env() { echo "QV_TEST_PACKAGE_URL=$(url "$1" "$2")" "QV_TEST_PACKAGE_SHA256=${3:-$(sha "$2")}"; }

finish() {
  [ -n "${APP:-}" ] && kill -0 "$APP" 2>/dev/null && stop_app
  if [ "$FAILS" = 0 ]; then echo "$NAME ($KIND): passed"; exit 0; fi
  echo "$NAME ($KIND): $FAILS failed; installer output:"
  tail -c 1500 "$CASE/out.log" 2>/dev/null
  exit 1
}

# ---- the cases ---------------------------------------------------------------------------------

case_fresh() {
  old_client
  start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the installer ends" "still running"
  check_installed good.zip
  check "no crash report" no_crash_report
}

case_reinstall() {
  old_client
  start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the first install ends"
  # Between the two: new stale files, a new picture, and a link spoiled on the desktop.
  echo "stale" >"$INST/Client/stale-after.txt"
  mkdir -p "$INST/Client/config/old"; echo x >"$INST/Client/config/old/x.ini"
  echo "new picture" >"$INST/Client/PicCache/2024/new.jpg"
  PIC=$(tree_digest "$INST/Client/PicCache")
  local link; link=$(shortcut_path)
  echo "spoiled" >"$link"
  rm -f "$CASE/marker.txt"
  start $(pkg_env fast other.zip)
  press_install
  wait_exit 60 || bad "the second install ends"
  check_installed other.zip
  check "the link was written again" lacks_line spoiled "$link"
}

# resume BY: the download is cut (by a kill, or by the close button) and resumed by a new run;
# nginx then sends exactly the missing bytes with a 206.
case_resume() {
  local by=$1 size cut loc=slow
  # A close is a click the program has to notice: on a loaded machine wine hands it over
  # seconds late, by when 1 MB/s has finished the download and nothing is left to resume.
  [ "$by" = close ] && loc=slower
  old_client
  size=$(stat -c %s "$STATE/www/big.zip")
  start $(pkg_env $loc big.zip)
  press_install
  wait_parts $((size / 4)) 40 || bad "the download starts" "$(parts_size) bytes after 40 s"
  if [ "$by" = kill ]; then
    kill -9 "$APP"; wait "$APP" 2>/dev/null
    [ "$KIND" = wine ] && sleep 1
  else
    local t0=$(date +%s%N)
    press_close
    sleep 1
    import -window root "$CASE/after-close.png" 2>/dev/null
    # Under wine, closing also waits for wine: 2 s for a window manager the test screen lacks,
    # and its own teardown of the cancelled connection; the program's part is ~0.1 s.
    wait_exit "$([ "$KIND" = wine ] && echo 10 || echo 5)" || bad "the close button ends the program"
    echo "  (closed after $((($(date +%s%N) - t0) / 1000000)) ms)"
  fi
  sleep 0.5
  cut=$(parts_size)
  check "a partial file of ${cut} bytes stays" [ "$cut" -gt 0 -a "$cut" -lt "$size" ]
  check "the version of the file it belongs to stays beside it" grep -q '^etag "' "$INST/Client.zip.tmp.parts.validator"
  check "and the digest of the package it belongs to" grep -qx "$(sha big.zip)" "$INST/Client.zip.tmp.parts.sha256"
  local before
  before=$(grep -c "/$NAME-$KIND/" "$STATE/nginx/access.log")
  START_ARGS="--log=$(logpath)" start $(pkg_env $loc big.zip)
  press_install
  wait_exit 60 || bad "the resumed install ends"
  check "the resume asked under that version (If-Range)" grep -aq "GET bytes=$cut- If-Range \"" "$CASE/install.log"
  local line
  line=$(grep "/$NAME-$KIND/" "$STATE/nginx/access.log" | tail -n +$((before + 1)) | grep '^GET' | tail -1)
  # "GET /path HTTP/1.1 206 BYTES "bytes=FROM-" TIME"
  read -r _ _ _ status sent range _ <<<"$line"
  [ "$status" = 206 ] && [ "$range" = "\"bytes=$cut-\"" ] && [ "$sent" = $((size - cut)) ] &&
    ok "nginx sent 206 for exactly the missing $((size - cut)) bytes" ||
    bad "nginx sent 206 for exactly the missing bytes" "log: $line (cut at $cut of $size)"
  check_installed big.zip
}
case_resume_kill() { case_resume kill; }
case_resume_close() { case_resume close; }

case_server_down() {
  old_client
  local port; port=$(free_port)
  local u="http://127.0.0.1:$port/fast/$NAME-$KIND/good.zip"
  start QV_TEST_PACKAGE_URL="$u" QV_TEST_PACKAGE_SHA256="$(sha good.zip)"
  press_install
  wait_idle_with_error 30 && ok "with no server an error shows and Install is back" ||
    bad "with no server an error shows and Install is back"
  check "nothing started" [ ! -e "$CASE/marker.txt" ]
  # Now the server comes up on that port, and Install works.
  NGINX_FIXED_PORT=$port NGINX_EXTRA="location ~ ^/fast/[^/]+/(.+)\$ { alias $STATE/www/\$1; }" \
    nginx_start "$CASE/nginx" "$STATE/www" 0 >/dev/null 2>&1 || bad "the second server starts"
  press_install
  wait_exit 60 || bad "the install after the server came up ends"
  nginx_stop
  check_installed good.zip
}

# A refused package (DIGEST differs, or the archive is bad): the error shows, Install is back,
# the old Client is untouched and nothing starts; the window then closes with code 0.
refused() {
  local file=$1 digest=${2:-}
  old_client
  local before; before=$(tree_digest "$INST/Client")
  start $(pkg_env fast "$file" "$digest")
  press_install
  wait_idle_with_error 60 && ok "the error shows and Install is back" || bad "the error shows and Install is back"
  check "the old Client is untouched" [ "$(tree_digest "$INST/Client")" = "$before" ]
  check "nothing started" [ ! -e "$CASE/marker.txt" ]
  press_close
  # After a failure the window ends with that failure's code: the package was rejected.
  wait_exit 10 && check "closed with code 4 (package rejected)" [ "$CODE" = 4 ] ||
    bad "the close button ends the program"
}
case_wrong_digest() { refused good.zip "$(sha other.zip)"; }
case_damaged_directory() { refused damaged-directory.zip; }
case_climbing_entry() {
  refused climbing.zip
  check "nothing was written outside Client" [ ! -e "$INST/escaped.txt" ]
}

case_link_outside() {
  old_client
  mkdir -p "$CASE/outside/inner"
  echo keep >"$CASE/outside/keep.txt"
  echo keep >"$CASE/outside/inner/keep.txt"
  ln -s "$CASE/outside" "$INST/Client/linked-folder"
  ln -s "$CASE/outside/keep.txt" "$INST/Client/linked-file.txt"
  start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the installer ends"
  check "the outside folder's files survive" [ -f "$CASE/outside/keep.txt" -a -f "$CASE/outside/inner/keep.txt" ]
  # Removed as links or left as they were (the Windows helper leaves an entry whose final path
  # lies elsewhere): both keep the outside safe. Never followed, never replaced by a copy.
  local l
  for l in linked-folder linked-file.txt; do
    check "$l is gone or still a link" [ ! -e "$INST/Client/$l" -o -L "$INST/Client/$l" ]
    rm -f "$INST/Client/$l"
  done
  check_installed good.zip
}

# A small disk as the installation folder: with no room for the package, or room for it but
# not for what it unpacks to, a clear error comes before anything is cleared.
full_disk() {
  local disk_kb=$1 file=$2
  mkdir -p "$CASE/disk"
  if ! mount -t tmpfs -o size=${disk_kb}k tmpfs "$CASE/disk" 2>/dev/null; then
    echo "cannot mount a tmpfs here (needs root): skipped"
    exit 77
  fi
  # The native default folder is HOME's "Quorvane软件/标准版": its top is made to lie on the disk.
  if [ "$KIND" = native ]; then ln -s "$CASE/disk" "$CASE/home/Quorvane软件"; else INST="$CASE/disk/inst"; fi
  old_client
  local before; before=$(tree_digest "$INST/Client")
  start $(pkg_env fast "$file")
  press_install
  wait_idle_with_error 60 && ok "the error shows and Install is back" || bad "the error shows and Install is back"
  check "the old Client is untouched" [ "$(tree_digest "$INST/Client")" = "$before" ]
  check "nothing started" [ ! -e "$CASE/marker.txt" ]
  check "no folder is left beside Client" no_other_folders
  press_close
  # No room is its own failure, never a download's (3) nor a file error's (6).
  wait_exit 10 && check "closed with code 5, no room (${CODE})" [ "$CODE" = 5 ] ||
    bad "the close button ends the program"
  stop_app
  sleep 0.3
  umount "$CASE/disk"
}
case_disk_full_package() { full_disk 1024 good.zip; }
case_disk_full_unpacked() { full_disk 8192 roomy.zip; }
# Room for the package and for what its headers promise, but not for the pages 4000 small
# files take: the disk fills while the new client is being unpacked.
case_disk_full_during_unpack() {
  local pkg client
  pkg=$(stat -c %s "$STATE/www/tiny-files.zip")
  client=$(stat -c %s "$QV_E2E_CLIENT")
  full_disk $(((pkg + 2 * client) / 1024 + 3072)) tiny-files.zip
}

case_close_downloading() {
  local size t0 took
  size=$(stat -c %s "$STATE/www/big.zip")
  # The leak scan at the exit of the sanitizer build alone takes longer than the promise
  # measured here; the other cases keep it.
  start $(pkg_env slow big.zip) ASAN_OPTIONS=detect_leaks=0
  press_install
  wait_parts 500000 40 || bad "the download starts"
  t0=$(date +%s%N)
  press_close
  wait_exit 5 || bad "the program ends" "still running after 5 s"
  took=$((($(date +%s%N) - t0) / 1000000))
  # Wine's X11 driver waits up to 2 s for a window manager to withdraw a closing window
  # ("wait_for_withdrawn_state ... wait timed out"); the test screen has none. That wait is
  # wine's, not the program's, so under wine it is allowed on top of the 1 s.
  local limit=1000
  [ "$KIND" = wine ] && limit=3000
  check "the program ended within $((limit / 1000)) s (${took} ms)" [ "$took" -le "$limit" ]
  check "with code 11, stopped before the client was in place (${CODE:-none})" [ "${CODE:-x}" = 11 ]
  check "no crash report" no_crash_report
  local left; left=$(parts_size)
  check "the partial file remains (${left} bytes)" [ "$left" -gt 0 -a "$left" -lt "$size" ]
}

# No folder but Client beside the package: a staging or old folder left would be half work.
no_other_folders() {
  local extra
  extra=$(find "$INST" -mindepth 1 -maxdepth 1 -type d ! -name Client ! -name Uninstall -printf '%f ' 2>/dev/null)
  [ -z "$extra" ] || { echo "    left: $extra"; return 1; }
}

# A digest of the client's own files: PicCache and the installer's record aside.
client_tree() {
  (cd "$1" 2>/dev/null && find . \( -path ./PicCache -o -name "$RECORD_NAME" \) -prune -o \
     \( -type f -o -type l \) -printf '%p %l\n' -exec sh -c 'test -L "$1" || sha256sum <"$1"' _ {} \; |
     sort | sha256sum | cut -c1-16)
}
client_state() {  # old, new or mixed, against OLD_TREE and NEW_TREE
  local d; d=$(client_tree "$INST/Client")
  if [ "$d" = "$OLD_TREE" ]; then echo old; elif [ "$d" = "$NEW_TREE" ]; then echo new; else echo mixed; fi
}
sleep_ms() { sleep "$(awk "BEGIN{print $1 / 1000}")"; }
wait_file() {  # PATH TIMEOUT_S
  local deadline=$((SECONDS + $2))
  while [ ! -e "$1" ]; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.02; done
}

# Killed at many moments from the end of the download to the end: the client is the old one or
# the new one each time, never a mix, once a run has looked at what was left; a last run
# installs.
case_killed_finishing() {
  local delays d state now olds=0 news=0
  rm -rf "$CASE/ref"; mkdir -p "$CASE/ref"
  unzip -q "$STATE/www/big.zip" -d "$CASE/ref"
  NEW_TREE=$(client_tree "$CASE/ref")
  old_client
  OLD_TREE=$(client_tree "$INST/Client")
  # From the moment the log tells the download's end (its last 1.4 MB come slowly), through
  # the check, the unpack, the swap and the end.
  delays="0 10 20 30 45 60 80 100 130 170 220 300 500 1000 2500"
  [ "$KIND" = wine ] && delays="0 30 60 100 150 200 300 450 700 1200 3000"
  for d in $delays; do
    rm -f "$CASE/install.log"
    START_ARGS="--log=$(logpath)" start $(pkg_env tail big.zip)
    press_install
    # A press now and then lands before a loaded window takes clicks: once more.
    wait_log "Install pressed" 10 || { press_install; echo "  (pressed Install again at +$d ms)"; }
    # The log's line for the finished GET: it stays, where a polled file may come and go
    # between two looks on a loaded machine.
    if ! wait_log "partial file now" 30; then
      bad "the download ends (kill at +$d ms)" "$(tail -n 8 "$CASE/install.log" 2>/dev/null)"; stop_app; continue
    fi
    sleep_ms "$d"
    kill -9 "$APP" 2>/dev/null; wait "$APP" 2>/dev/null
    [ "$KIND" = wine ] && sleep 0.5
    now=$(client_state)
    # The next run's start-up finishes or rolls back what the killed one left.
    start
    sleep 1
    stop_app
    state=$(client_state)
    if [ "$state" = mixed ]; then
      bad "killed at +$d ms: the client is whole after the next start" "right after the kill: $now"
    else
      ok "killed at +$d ms: $state client (right after the kill: $now)"
      [ "$KIND" = native ] && [ "$now" != "$state" ] &&
        bad "killed at +$d ms: natively the swap is one step" "$now, then $state"
    fi
    check "killed at +$d ms: no folder is left beside Client" no_other_folders
    if [ "$state" = new ]; then
      news=$((news + 1))
      find "$INST/Client" -mindepth 1 -maxdepth 1 ! -iname PicCache -exec rm -rf {} +
      old_client
    else
      olds=$((olds + 1))
    fi
    rm -f "$INST/Client.zip.tmp" "$INST/Client.zip.tmp.parts"
  done
  echo "  ($olds kills left the old client, $news the new one)"
  check "some kills came before the swap and some after" [ "$olds" -gt 0 -a "$news" -gt 0 ]
  rm -f "$CASE/marker.txt"
  start $(pkg_env fast big.zip)
  press_install
  wait_exit 60 || bad "the last run ends"
  check_installed big.zip
}
wait_log() {  # PATTERN TIMEOUT_S: the case's log holds a line matching PATTERN
  local deadline=$((SECONDS + $2))
  until grep -aq "$1" "$CASE/install.log" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.01
  done
}
wait_parts_gone() {  # TIMEOUT_S: the partial file has been renamed (or was never there)
  local deadline=$((SECONDS + $1))
  while [ -e "$INST/Client.zip.tmp.parts" ]; do [ $SECONDS -ge $deadline ] && return 1; sleep 0.005; done
}

# A Client folder that is not the client's (a user's documents): refused, nothing touched.
case_foreign_client() {
  mkdir -p "$INST/Client/notes"
  echo "my letter" >"$INST/Client/letter.txt"
  echo "todo" >"$INST/Client/notes/todo.txt"
  local before; before=$(tree_digest "$INST/Client")
  START_ARGS="--log=$(logpath)" start $(pkg_env fast good.zip)
  press_install
  wait_idle_with_error 60 && ok "the error shows and Install is back" || bad "the error shows and Install is back"
  check "someone else's Client is untouched" [ "$(tree_digest "$INST/Client")" = "$before" ]
  check "nothing started" [ ! -e "$CASE/marker.txt" ]
  check "no folder is left beside Client" no_other_folders
  check "the log says the folder is not the client's" grep -aq "不属于本客户端" "$CASE/install.log"
  press_close
  wait_exit 10 || bad "the close button ends the program"
}
logpath() { if [ "$KIND" = wine ]; then winpath "$CASE/install.log"; else echo "$CASE/install.log"; fi; }

# A client file held open by another program (Windows refuses to move or delete it): the old
# client stays whole, the message names the program, and once it has let go Install works.
case_held_file() {
  [ "$KIND" = wine ] || { echo "nothing locks files on Linux: nothing to detect"; exit 77; }
  old_client
  local before held=""
  before=$(tree_digest "$INST/Client")
  touch "$CASE/hold.flag"
  "$WINE" "$QV_E2E_HOLD" "$(winpath "$INST/Client/lib/stale.dll")" "$(winpath "$CASE/hold.flag")" \
    >"$CASE/hold.out" 2>&1 &
  local holder=$! deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do grep -q held "$CASE/hold.out" && { held=1; break; }; sleep 0.2; done
  [ -n "$held" ] || { bad "the file is held" "$(cat "$CASE/hold.out")"; finish; }
  START_ARGS="--log=$(logpath)" start $(pkg_env fast good.zip)
  press_install
  wait_idle_with_error 60 && ok "the error shows and Install is back" || bad "the error shows and Install is back"
  check "the old client is whole" [ "$(tree_digest "$INST/Client")" = "$before" ]
  check "nothing started" [ ! -e "$CASE/marker.txt" ]
  check "no folder is left beside Client" no_other_folders
  # The Restart Manager names the program where it can; wine's names none, and the message
  # then names the held file.
  check "the message names the program or its file" grep -aqE "qv_hold_file|stale\.dll" "$CASE/install.log"
  rm -f "$CASE/hold.flag"
  wait "$holder" 2>/dev/null
  press_install
  wait_exit 60 || bad "the install after the file was let go ends"
  check_installed good.zip
}

# Two installers on one folder: the second is told another one works there, and the first
# installs undisturbed.
case_two_installers() {
  old_client
  start $(pkg_env slower big.zip)
  local first=$APP first_wid=$WID fx=$X fy=$Y
  press_install
  wait_parts 200000 40 || bad "the first download starts"
  START_ARGS="--log=$(logpath)" SKIP_WID=$first_wid start $(pkg_env slower big.zip)
  local second=$APP
  press_install
  wait_idle_with_error 30 && ok "the second installer shows an error and Install is back" ||
    bad "the second installer shows an error and Install is back"
  check "the second installer says another one works on the folder" grep -aq "另一个安装程序" "$CASE/install.log"
  check "the first one's partial file is still there" [ -e "$INST/Client.zip.tmp.parts" ]
  press_close
  wait_exit 10 || bad "the second installer closes"
  APP=$first X=$fx Y=$fy
  wait_exit 90 || bad "the first installer ends"
  check_installed big.zip
}

# ---- registration and the uninstaller ----------------------------------------------------------

UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane.Client'
menu_link() { find "$(dirname "$(wine_desktop)")" -path '*Programs*' -name "$SHORTCUT_NAME.lnk" 2>/dev/null | head -1; }
reg_query() {  # the key's values; nothing when there is no key (reg says so on stdout)
  local out
  out=$("$WINE" reg query "$UNINSTALL_KEY" 2>/dev/null) && tr -d '\r' <<<"$out"
}
uninstaller() { if [ "$KIND" = native ]; then echo "$INST/Uninstall/uninstall"; else echo "$INST/Uninstall/uninstall.exe"; fi; }
data_home() { echo "$CASE/home/.local/share"; }

# The system's entries of a finished install, once whatever the number of installs.
check_registered() {
  check "the uninstaller's copy is in the install folder" [ -s "$(uninstaller)" ]
  if [ "$KIND" = native ]; then
    local entry="$(data_home)/applications/Quorvane.Client.desktop"
    check "the applications entry exists" [ -s "$entry" ]
    check "it runs $CLIENT_NAME" grep -q "^Exec=.*$INST/Client/$CLIENT_NAME" "$entry"
    check "it names its icon" grep -qx 'Icon=Quorvane.Client' "$entry"
    check "the icon is a PNG under hicolor" \
      sh -c "file '$(data_home)/icons/hicolor/256x256/apps/Quorvane.Client.png' | grep -q PNG"
    check "one applications entry" [ "$(ls "$(data_home)/applications" | wc -l)" = 1 ]
  else
    local q; q=$(reg_query)
    echo "$q" >"$CASE/reg.txt"
    local v
    for v in DisplayName DisplayIcon DisplayVersion Publisher InstallLocation UninstallString \
             QuietUninstallString EstimatedSize InstallDate NoModify NoRepair; do
      check "reg query shows $v" grep -q "^ *$v " "$CASE/reg.txt"
    done
    check "UninstallString names the copy" grep -qi 'uninstall\\uninstall.exe" --uninstall$' "$CASE/reg.txt"
    check "NoModify is 1" grep -qE '^ *NoModify +REG_DWORD +0x1$' "$CASE/reg.txt"
    local link; link=$(menu_link)
    check "the Start-menu link exists" [ -s "$link" ]
    if grep -aq "$CLIENT_NAME" "$link" 2>/dev/null || iconv -f UTF-16LE -t UTF-8 "$link" 2>/dev/null | grep -aq "$CLIENT_NAME"; then
      ok "the Start-menu link points at $CLIENT_NAME"
    else
      bad "the Start-menu link points at $CLIENT_NAME"
    fi
    check "one Start-menu link" [ "$(find "$(dirname "$(wine_desktop)")" -path '*Programs*' -name "$SHORTCUT_NAME*.lnk" | wc -l)" = 1 ]
  fi
}

# run_uninstall ARGS...: the installed copy, as Apps & features would start it; under wine it
# hands over to a copy in the temporary folder, waits for it and ends with its code; the
# installed copy's own file goes a few seconds after it has ended, once the client has gone.
run_uninstall() {
  local prog; prog=$(uninstaller)
  if [ "$KIND" = native ]; then
    env HOME="$CASE/home" XDG_CONFIG_HOME="$CASE/home/.config" XDG_DATA_HOME="$(data_home)" \
      "$prog" "$@" >>"$CASE/out.log" 2>&1
    CODE=$?
  else
    "$WINE" "$prog" "$@" >>"$CASE/out.log" 2>&1
    CODE=$?
    local deadline=$((SECONDS + 20))
    while [ ! -e "$INST/Client/$CLIENT_NAME" ] && [ -e "$prog" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
    sleep 0.5
  fi
}

check_uninstalled() {  # [CODE]: the exit code expected, 0 by default
  check "the uninstaller ended with code ${1:-0} ($CODE)" [ "${CODE:-x}" = "${1:-0}" ]
  check "the client program is gone" [ ! -e "$INST/Client/$CLIENT_NAME" ]
  check "the uninstaller's copy and its folder are gone" [ ! -e "$INST/Uninstall" ]
  check "the desktop link is gone" [ ! -e "$(shortcut_path)" ]
  if [ "$KIND" = native ]; then
    check "the applications entry is gone" [ ! -e "$(data_home)/applications/Quorvane.Client.desktop" ]
    check "the icons are gone" [ -z "$(find "$(data_home)/icons" -name 'Quorvane.Client.png' 2>/dev/null)" ]
  else
    check "the key is gone" [ -z "$(reg_query)" ]
    check "the Start-menu link is gone" [ -z "$(menu_link)" ]
  fi
}

case_uninstall_keep() {
  old_client
  start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the first install ends"
  start $(pkg_env fast other.zip)
  press_install
  wait_exit 60 || bad "the second install ends"
  check_installed other.zip
  check_registered
  run_uninstall --uninstall --silent
  check_uninstalled
  [ "$(tree_digest "$INST/Client/PicCache")" = "$PIC" ] && ok "PicCache and its contents are kept" ||
    bad "PicCache and its contents are kept"
  check "nothing else is left in Client" [ "$(ls "$INST/Client")" = PicCache ]
}

case_uninstall_data() {
  old_client
  mkdir -p "$CASE/outside/inner"
  echo keep >"$CASE/outside/keep.txt"
  echo keep >"$CASE/outside/inner/keep.txt"
  start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the install ends"
  check_registered
  ln -s "$CASE/outside" "$INST/Client/linked-folder"
  ln -s "$CASE/outside/keep.txt" "$INST/Client/linked-file.txt"
  ln -s "$CASE/outside" "$INST/Client/PicCache/linked-folder"
  run_uninstall --uninstall --silent --remove-data
  # Wine shows a host's symbolic link as a plain entry, and deleting it there deletes its
  # target: the uninstaller leaves such links, and only them, and says that PicCache stays.
  if [ "$KIND" = wine ]; then
    check_uninstalled 6
  else
    check_uninstalled
  fi
  if [ "$KIND" = wine ]; then
    check "PicCache holds nothing but the link" [ "$(find "$INST/Client/PicCache" ! -type l ! -type d | wc -l)" = 0 ]
  else
    check "PicCache is gone" [ ! -e "$INST/Client/PicCache" ]
  fi
  if [ -f "$CASE/outside/keep.txt" ] && [ -f "$CASE/outside/inner/keep.txt" ]; then
    ok "the files outside, reached through links, survive"
  else
    bad "the files outside, reached through links, survive" "$(find "$CASE/outside" "$INST" -printf '%p %y; ')"
  fi
  check "no crash report" no_crash_report
}

case_uninstall_refused() {
  # A folder that is not a client's: nothing in it is touched.
  mkdir -p "$CASE/other/Client"
  echo mine >"$CASE/other/Client/notes.txt"
  local prog=$QV_E2E_PROGRAM dir=$CASE/other
  if [ "$KIND" = native ]; then
    env HOME="$CASE/home" XDG_DATA_HOME="$(data_home)" "$prog" --uninstall --silent --dir="$dir" >>"$CASE/out.log" 2>&1; CODE=$?
  else
    "$WINE" "$prog" --uninstall --silent "--dir=$(winpath "$dir")" >>"$CASE/out.log" 2>&1; CODE=$?
  fi
  check "the uninstaller refused with a failure code ($CODE)" [ "$CODE" != 0 ]
  check "the folder's files are untouched" [ "$(cat "$CASE/other/Client/notes.txt")" = mine ]
}

# Return at start installs: the window has the keyboard and Install the scene's focus.
case_keyboard_install() {
  old_client
  start $(pkg_env fast good.zip)
  local id
  id=$(find_window 5) && xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key Return
  wait_exit 60 || bad "the installer ends after Return alone" "still running"
  check_installed good.zip
  check "no crash report" no_crash_report
}

# Escape from the folder box's edit closes the window as the close button does.
case_keyboard_escape() {
  start $(pkg_env fast good.zip)
  local id
  id=$(find_window 5) && xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key Tab
  sleep 0.3
  xdotool key Escape
  wait_exit 10 || bad "Tab into the folder box, then Escape, closes the window" "still running"
  check "with code 0" [ "${CODE:-x}" = 0 ]
  check "nothing was installed" [ ! -e "$INST/Client" ]
  check "no crash report" no_crash_report
}

# reader dump | press NAME: the window as a screen reader reads it, one line per part:
# role, name, value, states, default action, box (tests/e2e/atspi_reader.py, msaa_reader.cpp).
reader() {
  if [ "$KIND" = native ]; then
    /usr/bin/python3 "$QV_E2E_READER" "$1" "$CAPTION" "${@:2}" 2>>"$CASE/reader.err"
  else
    "$WINE" "$QV_E2E_READER" "$@" 2>>"$CASE/reader.err" | tr -d '\r'
  fi
}
field() { awk -F'\t' -v n="$1" -v f="$2" 'NR == n { print $f }'; }  # LINE FIELD of a dump

case_screen_reader() {
  local roles names
  if [ "$KIND" = native ]; then
    command -v dbus-launch >/dev/null && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
      { echo "no dbus-launch or pyatspi here"; exit 77; }
    # A session bus of the case's own (CI has none); the accessibility bus and its registry
    # start from it on demand, and end with it.
    eval "$(dbus-launch --sh-syntax)"
    trap 'kill "$DBUS_SESSION_BUS_PID" 2>/dev/null' EXIT
    roles=("label" "progress bar" "push button" "link" "push button" "entry" "push button" "status bar")
  else
    roles=(ROLE_SYSTEM_STATICTEXT ROLE_SYSTEM_PROGRESSBAR ROLE_SYSTEM_PUSHBUTTON ROLE_SYSTEM_LINK
      ROLE_SYSTEM_PUSHBUTTON ROLE_SYSTEM_TEXT ROLE_SYSTEM_PUSHBUTTON ROLE_SYSTEM_STATUSBAR)
  fi
  # "" : the build's link text or the status, checked on their own below.
  names=("Quorvane软件安装助手 - 标准版" "下载进度" "关闭" "" "立即安装" "安装路径" "浏览" "")
  start $(pkg_env slow big.zip)
  local id dump i
  id=$(find_window 5) && xdotool windowfocus --sync "$id" 2>/dev/null
  sleep 0.5
  dump=$(reader dump)
  echo "$dump" >"$CASE/parts-idle.txt"
  check "the reader sees ${#roles[@]} parts ($(wc -l <<<"$dump"))" [ "$(grep -c . <<<"$dump")" = "${#roles[@]}" ]
  for i in "${!roles[@]}"; do
    local role name
    role=$(field $((i + 1)) 1 <<<"$dump")
    name=$(field $((i + 1)) 2 <<<"$dump")
    if [ -n "${names[i]}" ]; then
      [ "$role|$name" = "${roles[i]}|${names[i]}" ] && ok "part $((i + 1)): $role '$name'" ||
        bad "part $((i + 1)) is ${roles[i]} '${names[i]}'" "got $role '$name'"
    else
      [ "$role" = "${roles[i]}" ] && ok "part $((i + 1)): $role" || bad "part $((i + 1)) is ${roles[i]}" "got $role"
    fi
  done
  check "the link is named by its text" [ -n "$(field 4 2 <<<"$dump")" ]
  check "Install has the focus at start" grep -q focused <<<"$(field 5 4 <<<"$dump")"
  check "the folder box tells the folder" [ "$(field 6 3 <<<"$dump")" = "$(if [ "$KIND" = wine ]; then winpath "$INST"; else echo "$INST"; fi)" ]
  check "Install's default action is named" [ -n "$(field 5 5 <<<"$dump")" ]
  local box; box=$(field 5 6 <<<"$dump")
  check "Install's box is on the screen where it is drawn ($box)" \
    [ "$box" = "$((X + ${QV_INSTALL// */})),$((Y + $(cut -d' ' -f2 <<<"$QV_INSTALL"))),$(cut -d' ' -f3 <<<"$QV_INSTALL"),$(cut -d' ' -f4 <<<"$QV_INSTALL")" ]

  # The default action on Install starts the install.
  if reader press "立即安装"; then ok "the reader presses Install"; else
    bad "the reader presses Install" "$(tail -c 300 "$CASE/reader.err")"; fi
  wait_parts 300000 30 || bad "the download starts after the reader's press"
  local value="" deadline=$((SECONDS + 15))
  while [ $SECONDS -lt $deadline ]; do
    dump=$(reader dump)
    value=$(field 2 3 <<<"$dump")
    value=${value%\%}; value=${value%%.*}
    [ -n "$value" ] && [ "$value" -gt 0 ] 2>/dev/null && break
    sleep 0.5
  done
  echo "$dump" >"$CASE/parts-downloading.txt"
  check "the progress tells its value during the download ($(field 2 3 <<<"$dump"))" \
    [ -n "$value" -a "${value:-0}" -gt 0 -a "${value:-0}" -le 100 ]
  # A fast download may already be in its finishing texts when the reader looks.
  check "the status line tells the download" grep -qE "^(正在下载程序包|下载完成|正在添加|正在启动)" <<<"$(field 8 2 <<<"$dump")"
  local states; states=$(field 5 4 <<<"$dump")
  if [ "$KIND" = native ]; then
    [[ "$states" != *showing* ]] && ok "Install is hidden while it runs" || bad "Install is hidden while it runs" "$states"
  else
    [[ "$states" == *invisible* ]] && ok "Install is hidden while it runs" || bad "Install is hidden while it runs" "$states"
  fi
  if reader press "关闭"; then ok "the reader presses close"; else
    bad "the reader presses close" "$(tail -c 300 "$CASE/reader.err")"; fi
  wait_exit 10 || bad "the window closes on the reader's press" "still running"
  check "no crash report" no_crash_report
}

# ---- the command line, retries and mirrors ----------------------------------------------------

# run_silent TIMEOUT_S [ENV...] -- ARGS...: the installer with no display at all; sets CODE.
run_silent() {
  local t=$1 envs=(); shift
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  if [ "$KIND" = native ]; then
    (cd "$CASE" && exec env -u DISPLAY HOME="$CASE/home" XDG_CONFIG_HOME="$CASE/home/.config" \
      QV_CLIENT_MARKER="$CASE/marker.txt" "${envs[@]}" timeout "$t" "$QV_E2E_PROGRAM" "$@") \
      >>"$CASE/out.log" 2>&1
  else
    (cd "$CASE" && exec env -u DISPLAY QV_CLIENT_MARKER="$(winpath "$CASE/marker.txt")" \
      "${envs[@]}" timeout "$t" "$WINE" "$QV_E2E_PROGRAM" "$@") >>"$CASE/out.log" 2>&1
  fi
  CODE=$?
}
# The folder and log arguments as the program reads them.
hostpath() { if [ "$KIND" = wine ]; then winpath "$1"; else echo "$1"; fi; }
LOG_ARG() { echo "--log=$(hostpath "$CASE/install.log")"; }
DIR_ARG() { echo "--dir=$(hostpath "$INST")"; }
fault_url() { echo "http://127.0.0.1:$(cat "$STATE/fault.port")/$1/$NAME-$KIND/$2"; }

check_unpacked() {  # PACKAGE: the files as packed, the package gone
  rm -rf "$CASE/ref"; mkdir -p "$CASE/ref"
  unzip -q "$STATE/www/$1" -d "$CASE/ref"
  local missing
  missing=$(diff -rq "$CASE/ref" "$INST/Client" 2>&1 | grep -v "^Only in $INST/Client" | head -5)
  [ -z "$missing" ] && ok "every file of the package is in Client" || bad "every file of the package is in Client" "$missing"
  check "the package file is gone" [ ! -e "$INST/Client.zip.tmp" -a ! -e "$INST/Client.zip.tmp.parts" -a ! -e "$INST/Client.zip.tmp.parts.validator" -a ! -e "$INST/Client.zip.tmp.parts.sha256" ]
}
log_has() { grep -q -- "$1" "$CASE/install.log" 2>/dev/null; }

case_silent() {
  old_client
  run_silent 60 $(pkg_env fast good.zip) -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "the silent install ended with code 0 (${CODE})" [ "$CODE" = 0 ]
  check_unpacked good.zip
  check "the client was not started" [ ! -e "$CASE/marker.txt" ]
  check "PicCache survived" [ "$(tree_digest "$INST/Client/PicCache")" = "$PIC" ]
  # The log: version, settings, folder, each step with its duration, HTTP, digest, the end.
  check "the log names the version and the folder" log_has "QuorvaneSetup .* starts, silent"
  check "the log holds the HTTP statuses" log_has "HEAD .*: 200, length"
  check "the log holds the download step's duration" log_has "step download done in [0-9]* ms"
  check "the log holds the digest's verdict" log_has "SHA-256 matches"
  check "the log holds the unpacking and the swap" log_has "unpack into staging"
  check "the log holds the install step's duration" log_has "step install from the package done in [0-9]* ms"
  check "the log ends with the exit code" log_has "installed, exit code 0"
  check "the log keeps no server token" bash -c "! grep -qi token '$CASE/install.log'"
  # Once more with --launch: the client starts.
  # Under wine in the Windows forms, /D= last as NSIS wants it.
  if [ "$KIND" = wine ]; then
    run_silent 60 $(pkg_env fast other.zip) -- /S --launch "/LOG=$(hostpath "$CASE/install.log")" \
      "/D=$(hostpath "$INST")"
  else
    run_silent 60 $(pkg_env fast other.zip) -- --silent --launch "$(DIR_ARG)" "$(LOG_ARG)"
  fi
  check "with --launch the install ends with code 0 (${CODE})" [ "$CODE" = 0 ]
  check_unpacked other.zip
  local deadline=$((SECONDS + 10))
  while [ ! -e "$CASE/marker.txt" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  check "with --launch the client was started" [ -e "$CASE/marker.txt" ]
  check "no crash report" no_crash_report
}

case_bad_arguments() {
  local args
  for args in "--silent --bogus" "--silent --dir" "--silent --dir=/a --dir=/b"; do
    : >"$CASE/out.log"
    # shellcheck disable=SC2086
    run_silent 30 $(pkg_env fast good.zip) -- $args
    check "'$args' ends with code 2 (${CODE})" [ "$CODE" = 2 ]
    check "'$args' says what is wrong" grep -q '无法识别的参数\|缺少值\|重复' "$CASE/out.log"
  done
  check "nothing was installed" [ ! -e "$INST/Client" ]
  : >"$CASE/out.log"
  run_silent 30 -- --help
  check "--help ends with code 0 (${CODE})" [ "$CODE" = 0 ]
  check "--help names the options and the exit codes" grep -q -- '--silent.*' "$CASE/out.log"
  check "--help names the exit codes" grep -q '退出码' "$CASE/out.log"
}

# The server is down for 5 s after Install is pressed, then comes up: the install completes
# without a second press.
case_server_back() {
  old_client
  local port; port=$(free_port)
  start QV_TEST_PACKAGE_URL="http://127.0.0.1:$port/fast/$NAME-$KIND/good.zip" \
    QV_TEST_PACKAGE_SHA256="$(sha good.zip)"
  press_install
  sleep 5
  NGINX_FIXED_PORT=$port NGINX_EXTRA="location ~ ^/fast/[^/]+/(.+)\$ { alias $STATE/www/\$1; }" \
    nginx_start "$CASE/nginx" "$STATE/www" 0 >/dev/null 2>&1 || bad "the server starts"
  wait_exit 60 || bad "the install ends once the server is up"
  nginx_stop
  check_installed good.zip
}

# 503 with Retry-After: 2, twice (the probe and the download): the next try comes 2 s later.
case_retry_after() {
  run_silent 60 QV_TEST_PACKAGE_URL="$(fault_url busy/2/2 good.zip)" \
    QV_TEST_PACKAGE_SHA256="$(sha good.zip)" -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "the install ended with code 0 (${CODE})" [ "$CODE" = 0 ]
  check_unpacked good.zip
  local times
  times=($(grep "/$NAME-$KIND/" "$STATE/fault.log" | awk '{print $1}'))
  local gap
  gap=$(awk -v a="${times[1]:-0}" -v b="${times[2]:-0}" 'BEGIN{printf "%.2f", b - a}')
  check "the try after the 503 came ${gap} s later, as Retry-After asked" \
    awk -v g="$gap" 'BEGIN{exit !(g >= 1.9 && g < 4)}'
  check "the log holds the retry" log_has "retry 1 of 4 in 2000 ms (Retry-After)"
}

case_not_found() {
  run_silent 60 QV_TEST_PACKAGE_URL="$(url fast missing.zip)" QV_TEST_PACKAGE_SHA256="$(sha good.zip)" \
    -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "a 404 ends with code 3, download failed (${CODE})" [ "$CODE" = 3 ]
  local gets
  gets=$(grep -c "^GET /fast/$NAME-$KIND/missing.zip" "$STATE/nginx/access.log")
  check "the 404 was asked for once (${gets} GET)" [ "$gets" = 1 ]
  check "the message is the server's error" grep -q '服务器返回错误 404' "$CASE/out.log"
}

case_mirror() {
  run_silent 60 QV_TEST_PACKAGE_URL="$(fault_url down good.zip)" \
    QV_TEST_PACKAGE_MIRRORS="$(url fast good.zip)" QV_TEST_PACKAGE_SHA256="$(sha good.zip)" \
    -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "the install from the mirror ended with code 0 (${CODE})" [ "$CODE" = 0 ]
  check_unpacked good.zip
  local primary
  primary=$(grep -c "/$NAME-$KIND/" "$STATE/fault.log")
  check "the primary had its five tries first (${primary} requests)" [ "$primary" -ge 5 ]
  check "the mirror served the package" grep -q "^GET /fast/$NAME-$KIND/good.zip HTTP/1.1 200" \
    "$STATE/nginx/access.log"
}

case_no_network() {
  run_silent 60 QV_TEST_PACKAGE_URL="http://qv-no-such-host.invalid/Client.zip" \
    QV_TEST_PACKAGE_SHA256="$(sha good.zip)" -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "no network ends with code 3 (${CODE})" [ "$CODE" = 3 ]
  check "the message is Chinese" grep -q '安装发生错误:找不到服务器的地址' "$CASE/out.log"
  check "the log keeps the system's code" log_has "(curl error 6)\|(WinHTTP error 12007)"
}

# Further cases, one file a topic; each defines case_NAME functions with the helpers above.
for cases in "$SRC"/tests/e2e/cases/*.sh; do
  [ -e "$cases" ] && source "$cases"
done

# ---- entry -------------------------------------------------------------------------------------

case ${1:-} in
setup) setup ;;
cleanup) cleanup ;;
case)
  NAME=$2
  declare -F "case_$NAME" >/dev/null || { echo "no case $NAME"; exit 2; }
  [ -s "$STATE/display" ] || { echo "the fixture is not running"; exit 1; }
  [ -n "${CAPTION:-}" ] || { echo "the fixture read no window layout"; exit 1; }
  export DISPLAY=$(cat "$STATE/display")
  CASE="$STATE/cases/$NAME"
  rm -rf "$CASE"; mkdir -p "$CASE/home/Desktop"
  # The native program's default folder lies under HOME; under wine the folder box gets it.
  INST="$CASE/home/Quorvane软件/标准版"
  [ "$KIND" = wine ] && INST="$CASE/inst"
  rm -f "$(shortcut_path)"
  echo "$NAME ($KIND) in $CASE"
  "case_$NAME"
  finish
  ;;
*) echo "usage: e2e.sh setup | cleanup | case NAME" >&2; exit 2 ;;
esac
