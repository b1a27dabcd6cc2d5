#!/usr/bin/env bash
# The Windows scene tests again, under a virtual display: wine's Direct2D needs one even for
# offscreen bitmaps, so plain ctest without DISPLAY skips the pixel checks there.
set -u
passed=0
failed=0
exe="${QV_BUILD_WIN64:-}/tests/scene/scene_tests.exe"
if [[ -z "${QV_BUILD_WIN64:-}" || ! -f "$exe" ]]; then
  echo "scene: 0 passed, 1 failed (no $exe)"
  exit 1
fi
export WINEDEBUG=-all
out=$(xvfb-run -a /usr/lib/wine/wine64 "$exe" 2>&1)
rc=$?
p=$(grep -Eo '^\[  PASSED  \] [0-9]+' <<<"$out" | grep -Eo '[0-9]+$' || true)
f=$(grep -Eo '^\[  FAILED  \] [0-9]+ test' <<<"$out" | grep -Eo '[0-9]+' || true)
s=$(grep -Eo '^\[  SKIPPED \] [0-9]+' <<<"$out" | grep -Eo '[0-9]+$' || true)
passed=${p:-0}
failed=${f:-0}
# Only the one case about half-pixel scales may skip; more means no display was found.
if [[ ${s:-0} -gt 1 ]]; then
  failed=$((failed + 1))
  echo "scene: pixel checks skipped under xvfb-run" >&2
fi
if [[ $rc -ne 0 && $failed -eq 0 ]]; then
  failed=1
  echo "$out" | tail -20 >&2
fi
echo "scene: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
