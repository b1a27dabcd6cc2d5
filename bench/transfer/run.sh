#!/usr/bin/env bash
# Download throughput and peak memory of DownloadFile against curl's command line, both
# fetching the same 1 GiB file from nginx over loopback into a file, alternating.
#   bench/transfer/run.sh BUILD_DIR [RUNS]
# BUILD_DIR: a Linux Release build configured with -DQV_BUILD_BENCH=ON.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" --target download_bench -j2 > /dev/null
bench="$build/bench/transfer/download_bench"

dir=$(mktemp -d "${TMPDIR:-/tmp}/qv-dlbench.XXXXXX")
chmod 755 "$dir"
mkdir -p "$dir/www" "$dir/tmp" "$dir/out"
cleanup() {
  [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
size=$((1024 * 1024 * 1024))
head -c "$size" /dev/urandom > "$dir/www/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
cat > "$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/tmp;
  sendfile on;
  types { }
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $dir/www; }
}
CONF
nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
sleep 0.3
url="http://127.0.0.1:$port/big.bin"

measure() {  # label, command... -> "seconds peak_kib"
  local label=$1; shift
  rm -f "$dir/out/"*
  sync
  /usr/bin/time -f "%e %M" -o "$dir/time.txt" "$@" > /dev/null
  local got
  got=$(stat -c %s "$dir/out/$label.bin"* 2>/dev/null | head -1)
  [ "$got" = "$size" ] || { echo "$label wrote $got bytes, not $size" >&2; exit 1; }
  cat "$dir/time.txt"
}

curl_s=0; ours_s=0; curl_rss=0; ours_rss=0
for i in $(seq "$runs"); do
  read -r cs cr < <(measure curl curl -s -o "$dir/out/curl.bin" "$url")
  read -r os orss < <(measure ours "$bench" "$url" "$dir/out/ours.bin")
  echo "run $i: curl ${cs}s ${cr} KiB, DownloadFile ${os}s ${orss} KiB"
  curl_s=$(python3 -c "print($curl_s + $cs)")
  ours_s=$(python3 -c "print($ours_s + $os)")
  [ "$cr" -gt "$curl_rss" ] && curl_rss=$cr
  [ "$orss" -gt "$ours_rss" ] && ours_rss=$orss
done
python3 - "$size" "$runs" "$curl_s" "$ours_s" "$curl_rss" "$ours_rss" <<'PY'
import sys
size, runs = int(sys.argv[1]), int(sys.argv[2])
curl_s, ours_s = float(sys.argv[3]), float(sys.argv[4])
curl_rss, ours_rss = int(sys.argv[5]), int(sys.argv[6])
mib = size * runs / 1048576
print(f"curl:         {mib / curl_s:8.1f} MiB/s, peak RSS {curl_rss / 1024:.1f} MiB")
print(f"DownloadFile: {mib / ours_s:8.1f} MiB/s, peak RSS {ours_rss / 1024:.1f} MiB")
print(f"throughput ratio (DownloadFile / curl): {curl_s / ours_s:.3f}  (goal >= 0.95)")
print(f"peak RSS of DownloadFile: {ours_rss / 1024:.1f} MiB  (goal < 32 MiB)")
PY
