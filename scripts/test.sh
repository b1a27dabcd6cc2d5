#!/usr/bin/env bash
# Every test: installs what it needs, builds Linux (debug, sanitizers), Windows x86_64 and
# Windows i686, runs the native tests, then the Windows tests under wine64 (both include the
# end-to-end cases of tests/e2e, which bring their own Xvfb and nginx and mount a small tmpfs,
# so run as root). The server, display and fuzz suites are ctest labels (transfer, upload,
# scene, zip) whose fixtures start what they need; the window suites are scripts in
# scripts/test.d. Ends with one line per suite.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${QV_OUT:-$ROOT/build}
JOBS=${QV_JOBS:-$(nproc)}
summary=()
failed=0

step() { printf '\n=== %s\n' "$*"; }
die() { echo "test: $*" >&2; exit 1; }

step "dependencies"
bash scripts/deps.sh || die "could not install dependencies"

configure_build() {  # dir, extra cmake args... [--target TARGET...]
  local dir=$1 args=() build=(); shift
  while (($#)); do
    if [ "$1" = --target ]; then build=("$@"); break; fi
    args+=("$1"); shift
  done
  cmake -S . -B "$dir" -G Ninja "${args[@]}" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$JOBS" "${build[@]}" 2>&1 | grep -E -v '^\[[0-9]+/[0-9]+\]' || true
  return "${PIPESTATUS[0]}"
}

mkdir -p "$OUT"
step "build: Linux (debug, AddressSanitizer + UBSan)"
configure_build "$OUT/linux" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON || die "Linux build failed"
step "build: Windows x86_64"
configure_build "$OUT/win64" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release || die "Windows x86_64 build failed"
step "build: Windows i686 (the product)"
configure_build "$OUT/win32" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF || die "Windows i686 build failed"

# A throwaway wine prefix, with one persistent wineserver so each program starts quickly.
export WINEPREFIX=$(mktemp -d /tmp/qv-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
XVFB_PID=""
cleanup() {
  WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
# A virtual display for the tests that draw (wine's Direct2D wants one even offscreen).
for n in $(seq 91 140); do
  [ -e /tmp/.X$n-lock ] || [ -e /tmp/.X11-unix/X$n ] && continue
  Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  sleep 1
  if kill -0 "$XVFB_PID" 2>/dev/null; then export DISPLAY=:$n; break; fi
  XVFB_PID=""
done
[ -n "$XVFB_PID" ] || die "could not start Xvfb"
step "display $DISPLAY, wine prefix $WINEPREFIX"
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || die "wineboot failed"
/usr/lib/wine/wineserver -p >/dev/null 2>&1 &

# ctest_run DIR ARGS...: runs ctest there, adds its counts to `suite_passed` and `suite_failed`.
ctest_run() {
  local dir=$1 log line total bad; shift
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$JOBS" "$@" 2>&1 | tee "$log" |
    grep -E -v '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$)' || true
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then total=0; bad=0; else total=0; bad=1; fi
  else
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  fi
  suite_passed=$((suite_passed + total - bad)) suite_failed=$((suite_failed + bad))
  rm -f "$log"
}
suite_begin() { step "tests: $1"; suite_passed=0 suite_failed=0; }
suite_end() {  # label
  summary+=("$1: $suite_passed passed, $suite_failed failed")
  ((suite_failed == 0)) || failed=1
}

# The labelled suites run on their own below, with their fixtures.
suites='^(transfer|upload|scene|zip|app)$'
suite_begin "native (Linux, libcurl, cairo)"
ctest_run "$OUT/linux" -LE "$suites"
suite_end "native (Linux, libcurl, cairo)"
suite_begin "windows (x86_64 under wine64, WinHTTP, Direct2D)"
ctest_run "$OUT/win64" -LE "$suites"
suite_end "windows (x86_64 under wine64, WinHTTP, Direct2D)"

step "check: the i686 program is a PE32 GUI executable"
exe=$(find "$OUT/win32" -name 'QuorvaneSetup.exe' -print -quit)
if [ -n "$exe" ] && file "$exe" | grep -q 'PE32 executable (GUI) Intel 80386'; then
  file "$exe"
  summary+=("i686 program: 1 passed, 0 failed")
elif [ -z "$exe" ]; then
  echo "no QuorvaneSetup.exe in the i686 build yet"
  summary+=("i686 program: 0 passed, 0 failed")
else
  file "$exe"
  summary+=("i686 program: 0 passed, 1 failed")
  failed=1
fi

# Live peers on loopback, both backends: libcurl natively, WinHTTP under wine64.
for suite in transfer upload; do
  suite_begin "$suite"
  ctest_run "$OUT/linux" -L "^$suite\$"
  ctest_run "$OUT/win64" -L "^$suite\$"
  suite_end "$suite"
done
# The Windows scene tests' pixel checks, on the display their fixture starts.
suite_begin scene
ctest_run "$OUT/win64" -L '^scene$'
suite_end scene
# The real window driven with xdotool: GTK natively, Win32 under wine64.
suite_begin app
ctest_run "$OUT/linux" -L '^app$'
ctest_run "$OUT/win64" -L '^app$'
suite_end app
# The ZIP reader under libFuzzer: a clang build of its own, only the fuzzer built.
suite_begin zip
if configure_build "$OUT/zip-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
     -DCMAKE_CXX_COMPILER=clang++ -DQV_FUZZ=ON --target zip_fuzz; then
  ctest_run "$OUT/zip-fuzz" -L '^zip$'
else
  suite_failed=1
fi
suite_end zip

export QV_BUILD_LINUX=$OUT/linux QV_BUILD_WIN64=$OUT/win64 QV_BUILD_WIN32=$OUT/win32
for script in scripts/test.d/*.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .sh)
  step "suite: $name"
  log=$(mktemp)
  # A suite that hangs must not hold the whole run: 25 minutes each at most.
  timeout -k 30 1500 bash "$script" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed" "$log" | tail -1)
  [ -n "$line" ] || line="$name: 0 passed, 1 failed"
  if ((rc != 0)); then
    failed=1
    grep -Eq ', [1-9][0-9]* failed' <<<"$line" || line="$name: 0 passed, 1 failed (exit $rc)"
  fi
  summary+=("$line")
  rm -f "$log"
done

step "summary"
passed_all=0 failed_all=0
for s in "${summary[@]}"; do
  echo "$s"
  p=$(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed.*/\1/' <<<"$s")
  f=$(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed.*/\2/' <<<"$s")
  passed_all=$((passed_all + p)) failed_all=$((failed_all + f))
done
echo "all: $passed_all passed, $failed_all failed"
exit $failed
