#!/usr/bin/env bash
# The ZIP reader's fuzz run (ctest's zip_fuzz in a -DQV_FUZZ=ON build): libFuzzer for a bounded
# time over the regression inputs and the small tool archives. An input that breaks the reader
# is kept beside the regression inputs, to be fixed and committed.
#   fuzz_run.sh FUZZER SECONDS WORKDIR REGRESSION_DIR ARCHIVE_DIR
set -u
fuzzer=$1 seconds=$2 work=$3 regressions=$4 archives=$5
rm -rf "$work"
mkdir -p "$work/corpus"
cp "$regressions"/* "$work/corpus/" 2>/dev/null
rm -f "$work/corpus/README.md"
[ -d "$archives" ] && find "$archives" -maxdepth 1 -name '*.zip' -size -64k -exec cp {} "$work/corpus/" \;

echo "fuzzing the ZIP reader for $seconds s"
if "$fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
     -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" > "$work/fuzz.log" 2>&1; then
  grep -E "stat::number_of_executed_units|Done" "$work/fuzz.log" | head -2
  exit 0
fi
tail -60 "$work/fuzz.log"
for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
  [ -e "$artifact" ] || continue
  keep="$regressions/$(basename "$artifact")"
  cp "$artifact" "$keep"
  echo "kept $keep as a regression input; fix the fault and commit it"
done
exit 1
