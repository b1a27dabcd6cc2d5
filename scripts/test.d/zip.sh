#!/usr/bin/env bash
# The ZIP reader's fuzz run: builds the libFuzzer target with clang in its own build folder and
# runs it for a bounded time over seed archives. Expects to be started from the repository root
# with QV_BUILD_LINUX set (its ctest run has made the tool archives).
set -u
FUZZ_DIR=${QV_BUILD_ZIP_FUZZ:-build-zip-fuzz}
SECONDS_TO_RUN=${QV_ZIP_FUZZ_SECONDS:-60}
passed=0
failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-zip-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_FUZZ=ON >"$work/configure.log" 2>&1 ||
   ! cmake --build "$FUZZ_DIR" --target zip_fuzz -j2 >"$work/build.log" 2>&1; then
  cat "$work/configure.log" "$work/build.log" | tail -40
  echo "zip: 0 passed, 1 failed"
  exit 1
fi

mkdir -p "$work/corpus"
cp tests/zip/fuzz_regressions/* "$work/corpus/" 2>/dev/null
rm -f "$work/corpus/README.md"
if [ -n "${QV_BUILD_LINUX:-}" ] && [ -d "$QV_BUILD_LINUX/tests/zip/archives" ]; then
  find "$QV_BUILD_LINUX/tests/zip/archives" -maxdepth 1 -name '*.zip' -size -64k -exec cp {} "$work/corpus/" \;
fi

echo "zip: fuzzing the ZIP reader for ${SECONDS_TO_RUN} s"
if "$FUZZ_DIR/tests/zip/zip_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=2048 \
     -timeout=20 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/fuzz.log" 2>&1; then
  passed=$((passed + 1))
  grep -E "stat::number_of_executed_units|Done" "$work/fuzz.log" | head -2
else
  failed=$((failed + 1))
  tail -60 "$work/fuzz.log"
  for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$artifact" ] || continue
    keep="tests/zip/fuzz_regressions/$(basename "$artifact")"
    cp "$artifact" "$keep"
    echo "zip: kept $keep as a regression input; fix the fault and commit it"
  done
fi

echo "zip: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
