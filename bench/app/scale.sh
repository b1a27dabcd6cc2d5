#!/usr/bin/env bash
# The install core against unzip and bsdtar at 2,000, 10,000, 30,000 and 60,000 entries of
# small files (make_scale_package.py), on the same archive in the same run. The tools unpack
# into an empty folder; the installer runs InstallPackage whole (digest, checks, unpack, record,
# swap, and the flushes that make it durable) into an empty install folder. Rounds alternate,
# the best of each counts, everything written is flushed before the next timed run. Prints
# each size's ratio to the faster tool (goal <= 1.00) and what the flushes cost. Then the
# uninstaller's removal of that client (planned from its record) against `rm -rf` of the
# tools' unpacked tree, the same files.
#   bench/app/scale.sh BUILD [ROUNDS] [SIZES...]
# BUILD: a Linux Release build with -DQV_BUILD_BENCH=ON (target install_core).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-3}
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
((${#sizes[@]})) || sizes=(2000 10000 30000 60000)
removals=()
core="$build/bench/app/install_core"
cmake --build "$build" --target install_core >/dev/null
for tool in unzip bsdtar; do
  command -v "$tool" >/dev/null || { echo "scale.sh needs $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-scale-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# timed OUT_VAR CMD...: wall seconds of CMD, after the disk has taken what came before.
timed() {
  local var=$1 start end; shift
  sync
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  printf -v "$var" '%s' "$(awk "BEGIN{printf \"%.3f\", ($end - $start) / 1e9}")"
}
best() { awk -v a="$1" -v b="$2" 'BEGIN{print (b == "" || a + 0 < b + 0) ? a : b}'; }

printf '%7s %9s | %10s %10s %10s | %8s %9s | %s\n' entries package installer unzip bsdtar ratio flushes \
  "installer's steps (best run)"
for n in "${sizes[@]}"; do
  zip="$work/p$n.zip"
  sha=$(python3 "$here/make_scale_package.py" "$zip" "$n")
  mb=$(awk -v b="$(stat -c %s "$zip")" 'BEGIN{printf "%.0f MB", b / 1e6}')
  bi="" bu="" bb="" bx="" br="" steps="" flush=""
  for _ in $(seq "$rounds"); do
    rm -rf "$work/out"; mkdir "$work/out"
    timed t "$core" "$zip" "$sha" "$work/out" 2>"$work/steps"
    [ -d "$work/out/Client" ] || { cat "$work/steps" >&2; exit 1; }
    if [ -z "$bi" ] || awk "BEGIN{exit !($t < $bi)}"; then
      bi=$t
      steps=$(awk '$1 != "total" && $1 != "flushes" && $1 != "recover" && $1 != "folder" {printf "%s %.0f ms  ", $1, $2}' "$work/steps")
      flush=$(awk '$1 == "flushes" {printf "%.0f ms", $2}' "$work/steps")
    fi
    timed t "$core" --uninstall "$work/out" 2>"$work/steps"
    [ -z "$(find "$work/out/Client" -type f 2>/dev/null)" ] || { cat "$work/steps" >&2; exit 1; }
    bx=$(best "$t" "$bx")
    rm -rf "$work/out"; mkdir "$work/out"
    timed t unzip -q -o "$zip" -d "$work/out"
    bu=$(best "$t" "$bu")
    rm -rf "$work/out"; mkdir "$work/out"
    timed t bsdtar -xf "$zip" -C "$work/out"
    bb=$(best "$t" "$bb")
    timed t rm -rf "$work/out"
    br=$(best "$t" "$br")
    mkdir "$work/out"
  done
  rm -rf "$work/out" "$zip"
  faster=$(best "$bu" "$bb")
  ratio=$(awk "BEGIN{printf \"%.2f\", $bi / $faster}")
  printf '%7d %9s | %8.2f s %8.2f s %8.2f s | %8s %9s | %s\n' "$n" "$mb" "$bi" "$bu" "$bb" "$ratio" \
    "$flush" "$steps"
  removals+=("$(printf '%7d | %8.2f s %8.2f s | %8.2f' "$n" "$bx" "$br" "$(awk "BEGIN{print $bx / $br}")")")
done
printf '\n%7s | %10s %10s | %8s\n' entries uninstall "rm -rf" ratio
printf '%s\n' "${removals[@]}"
echo "ratio: the installer's whole InstallPackage over the faster tool's unpack (goal <= 1.00 at every size);"
echo "       the uninstaller's removal over rm -rf of the same files (linear: the ratio stays flat)"
