#!/usr/bin/env bash
# The upload tests' stand-in file server on loopback ports chosen at start (ctest's fixture,
# see tests/upload/CMakeLists.txt):
#   server.sh start DIR        -> file_server.py; DIR/env holds its ports
#   server.sh stop DIR
#   server.sh run DIR cmd...   -> cmd with the ports
set -euo pipefail
cmd=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)

case $cmd in
start)
  bash "$0" stop "$dir"
  rm -f "$dir/ports" "$dir/env"
  # Nothing of the server's may hold ctest's output pipes open after the fixture has ended.
  python3 "$here/file_server.py" --port-file "$dir/ports" < /dev/null > "$dir/server.log" 2>&1 &
  echo $! > "$dir/server.pid"
  for _ in $(seq 100); do [ -s "$dir/ports" ] && break; sleep 0.1; done
  [ -s "$dir/ports" ] || { cat "$dir/server.log"; echo "server.sh: the file server did not start"; exit 1; }
  read -r port closed_port < "$dir/ports"
  printf 'export QV_TEST_UPLOAD_PORT=%s\nexport QV_TEST_UPLOAD_CLOSED_PORT=%s\n' "$port" "$closed_port" > "$dir/env"
  ;;
stop)
  if [ -f "$dir/server.pid" ]; then kill "$(cat "$dir/server.pid")" 2>/dev/null || true; fi
  rm -f "$dir/server.pid"
  ;;
run)
  # Listing the cases (ctest does it before any fixture) needs no server.
  for arg in "$@"; do [ "$arg" = --gtest_list_tests ] && exec "$@"; done
  [ -s "$dir/env" ] || { echo "server.sh: no file server in $dir (the fixture did not run)"; exit 1; }
  # shellcheck disable=SC1091
  . "$dir/env"
  export QV_TEST_REQUIRE_SERVERS=1
  exec "$@"
  ;;
*)
  echo "usage: server.sh start|stop|run DIR [cmd...]" >&2
  exit 2
  ;;
esac
