#!/usr/bin/env bash
# Unpacking and SHA-256 against Info-ZIP unzip and sha256sum, measured in the same run.
# Usage: bench/zip/run.sh RELEASE_BUILD_DIR   (configured with -DQV_BUILD_BENCH=ON, zip_bench built)
# Prints the best of three wall times, peak RSS, and the ratios.
set -eu
BUILD=${1:?usage: run.sh RELEASE_BUILD_DIR}
BENCH="$BUILD/bench/zip/zip_bench"
[ -x "$BENCH" ] || { echo "no $BENCH: build target zip_bench in a Release build with -DQV_BUILD_BENCH=ON" >&2; exit 1; }
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${QV_BENCH_TMP:-/tmp}/qv-zip-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
ROUNDS=${QV_BENCH_ROUNDS:-3}

# best_of NAME CMD...: runs CMD $ROUNDS times after clearing $WORK/out; sets T (best seconds)
# and M (largest peak RSS in KiB).
best_of() {
  T=""; M=0
  for _ in $(seq "$ROUNDS"); do
    rm -rf "$WORK/out"; sync
    /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null
    read -r t m <"$WORK/time.txt"
    if [ -z "$T" ] || awk "BEGIN{exit !($t < $T)}"; then T=$t; fi
    if [ "$m" -gt "$M" ]; then M=$m; fi
  done
}

compare_unzip() {
  local label=$1 archive=$2
  best_of "$BENCH" unzip "$archive" "$WORK/out"; local qt=$T qm=$M
  best_of unzip -q -o "$archive" -d "$WORK/out"; local ut=$T um=$M
  printf '%-28s qv %6.2f s %7d KiB | unzip %6.2f s %7d KiB | time qv/unzip %.2f (goal <= 1.00, aim 0.80)\n' \
    "$label" "$qt" "$qm" "$ut" "$um" "$(awk "BEGIN{print $qt/($ut>0?$ut:0.01)}")"
}

echo "preparing data in $WORK ..."
python3 "$HERE/make_data.py" small "$WORK/small"
python3 "$HERE/make_data.py" large "$WORK/large"
(cd "$WORK/small" && zip -q -r "$WORK/small.zip" .)
(cd "$WORK/large" && zip -q -r "$WORK/large.zip" .)
rm -rf "$WORK/small" "$WORK/large"
head -c 1073741824 /dev/urandom >"$WORK/big.bin"
echo "small.zip: $(unzip -l "$WORK/small.zip" | tail -1)"
echo "large.zip: $(unzip -l "$WORK/large.zip" | tail -1)"

compare_unzip "5,000 small files (200 MB)" "$WORK/small.zip"
compare_unzip "4 large files (400 MB)" "$WORK/large.zip"

[ "$("$BENCH" sha256 "$WORK/big.bin" | cut -d' ' -f1)" = "$(sha256sum "$WORK/big.bin" | cut -d' ' -f1)" ] ||
  { echo "digests differ" >&2; exit 1; }
best_of "$BENCH" sha256 "$WORK/big.bin"; qt=$T; qm=$M
best_of sha256sum "$WORK/big.bin"; st=$T; sm=$M
printf '%-28s qv %6.2f s %7d KiB | sha256sum %6.2f s %7d KiB | throughput qv/sha256sum %.2f (goal >= 0.95)\n' \
  "SHA-256 of 1 GiB" "$qt" "$qm" "$st" "$sm" "$(awk "BEGIN{print $st/($qt>0?$qt:0.01)}")"
