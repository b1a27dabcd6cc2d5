#!/usr/bin/env bash
# Upload of 20 MiB and 200 MiB to the stand-in file server, against curl's command line
# uploading the same files to the same server in the same run.
# Usage: bench/upload/run.sh RELEASE_BUILD_DIR   (configured with -DQV_BUILD_BENCH=ON,
# upload_bench built; a Linux build runs on libcurl, a win64 build on WinHTTP under wine64,
# where times and peak RSS include wine's own). Prints the best of three wall times, peak RSS, and the
# ratios.
set -eu
BUILD=${1:?usage: run.sh RELEASE_BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BENCH="$BUILD/bench/upload/upload_bench"
RUN=("$BENCH")
DRIVE=""
if [ ! -x "$BENCH" ] && [ -f "$BENCH.exe" ]; then
  # A win64 build: WinHTTP under wine64 (WINEPREFIX from the caller), files through drive Z:.
  RUN=("$ROOT/scripts/wine-run.sh" "$BENCH.exe")
  DRIVE="Z:"
fi
[ -x "$BENCH" ] || [ -f "$BENCH.exe" ] || { echo "no $BENCH: build target upload_bench in a Release build with -DQV_BUILD_BENCH=ON" >&2; exit 1; }
WORK=$(mktemp -d "${QV_BENCH_TMP:-/tmp}/qv-upload-bench.XXXXXX")
ROUNDS=${QV_BENCH_ROUNDS:-3}
SERVER=
cleanup() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null; wait "$SERVER" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

python3 "$ROOT/tests/upload/file_server.py" --port-file "$WORK/ports" >"$WORK/server.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do [ -s "$WORK/ports" ] && break; sleep 0.1; done
read -r PORT _ <"$WORK/ports"
URL="http://127.0.0.1:$PORT"

# best_of CMD...: runs CMD $ROUNDS times; sets T (best seconds) and M (largest peak RSS, KiB).
best_of() {
  T=""; M=0
  for _ in $(seq "$ROUNDS"); do
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null
    read -r t m <"$WORK/time.txt"
    if [ -z "$T" ] || awk "BEGIN{exit !($t < $T)}"; then T=$t; fi
    if [ "$m" -gt "$M" ]; then M=$m; fi
  done
}

compare() {  # MiB
  local mib=$1 file="$WORK/f$1.bin"
  head -c "$((mib * 1048576))" /dev/urandom >"$file"
  local md5; md5=$(md5sum "$file" | cut -d' ' -f1)
  best_of "${RUN[@]}" "$URL" "$DRIVE$file" "f$mib.bin" "$md5"; local qt=$T qm=$M
  best_of curl -sS -f -o /dev/null -H "Expect:" -H "Cache-Control: no-cache" -X POST \
    -T "$file" "$URL/upload?file=f$mib.bin&md5=$md5"; local ct=$T cm=$M
  rm -f "$file"
  printf '%-16s qv %6.2f s %7d KiB | curl %6.2f s %7d KiB | throughput qv/curl %.2f (goal >= 0.90)\n' \
    "upload $mib MiB" "$qt" "$qm" "$ct" "$cm" "$(awk "BEGIN{print $ct/($qt>0?$qt:0.01)}")"
  eval "RSS_$mib=$qm"
}

compare 20
compare 200
printf 'peak RSS 200 MiB / 20 MiB: %.2f (flat: the file is streamed, goal <= 1.10)\n' \
  "$(awk "BEGIN{print $RSS_200/$RSS_20}")"
