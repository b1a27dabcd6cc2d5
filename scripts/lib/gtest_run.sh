# Sourced by the scripted suites: runs one GoogleTest program and adds its counts to the
# caller's `passed` and `failed`.
#   gtest_run AREA LABEL OUTDIR command...
gtest_run() {
  local area=$1 label=$2 outdir=$3; shift 3
  local out="$outdir/$label.out"
  "$@" --gtest_brief=1 > "$out" 2>&1
  local rc=$? p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$out" | tail -1)
  # Brief output names each failed test once, with its time, and gives no failed count.
  f=$(grep -cE '^\[  FAILED  \] .*\([0-9]+ ms\)$' "$out")
  p=${p:-0}; f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
  echo "$area ($label): $p passed, $f failed"
  if [ "$f" -ne 0 ]; then grep -E '^\[  FAILED  \]|Failure|rror' "$out" | head -40; fi
  passed=$((passed + p)); failed=$((failed + f))
}
