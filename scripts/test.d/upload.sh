#!/usr/bin/env bash
# Upload tests against the stand-in file server on loopback, on both backends: the Linux build
# (libcurl) natively, the win64 build (WinHTTP) under wine64. Called from the repository root
# with QV_BUILD_LINUX, QV_BUILD_WIN64 and WINEPREFIX set after both builds.
set -u
root=$(pwd)
state=$(mktemp -d "${TMPDIR:-/tmp}/qv-upload-server.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$state"
}
trap cleanup EXIT

python3 "$root/tests/upload/file_server.py" --port-file "$state/ports" > "$state/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$state/ports" ] && break; sleep 0.1; done
if [ ! -s "$state/ports" ]; then
  cat "$state/server.log"
  echo "upload: 0 passed, 1 failed"
  exit 1
fi
read -r port closed_port < "$state/ports"
export QV_TEST_UPLOAD_PORT=$port QV_TEST_UPLOAD_CLOSED_PORT=$closed_port QV_TEST_REQUIRE_SERVERS=1

passed=0
failed=0
. "$root/scripts/lib/gtest_run.sh"
run() { gtest_run upload "$1" "$state" "${@:2}"; }

if [ -n "${QV_BUILD_LINUX:-}" ]; then
  run libcurl "$QV_BUILD_LINUX/tests/upload/upload_tests"
fi
if [ -n "${QV_BUILD_WIN64:-}" ]; then
  run winhttp "$root/scripts/wine-run.sh" "$QV_BUILD_WIN64/tests/upload/upload_tests.exe"
fi
echo "upload: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
