#!/usr/bin/env bash
# Transfer tests against real peers on loopback, on both backends: the Linux build (libcurl)
# natively, the win64 build (WinHTTP) under wine64. Called from the repository root with
# QV_BUILD_LINUX, QV_BUILD_WIN64 and WINEPREFIX set after both builds.
set -u
root=$(pwd)
state=$(mktemp -d "${TMPDIR:-/tmp}/qv-transfer-peers.XXXXXX")
cleanup() { "$root/tests/transfer/servers.sh" stop "$state"; rm -rf "$state"; }
trap cleanup EXIT
"$root/tests/transfer/servers.sh" start "$state" || { echo "transfer: 0 passed, 1 failed"; exit 1; }
# shellcheck disable=SC1091
. "$state/env"
export QV_TEST_REQUIRE_SERVERS=1

passed=0
failed=0
. "$root/scripts/lib/gtest_run.sh"
run() { gtest_run transfer "$1" "$state" "${@:2}"; }
# The trusted peer's authority joins the system's roots for these runs only: in a private
# mount namespace the programs (wine's crypt32 too) read a bundle that has it added.
bundle=$state/ca-bundle.crt
cat /etc/ssl/certs/ca-certificates.crt "$QV_TEST_CA_FILE" > "$bundle"
trusting() {
  unshare -m --propagation private \
    sh -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' "$bundle" "$@"
}

if [ -n "${QV_BUILD_LINUX:-}" ]; then
  run libcurl trusting "$QV_BUILD_LINUX/tests/transfer/transfer_tests"
fi
if [ -n "${QV_BUILD_WIN64:-}" ]; then
  run winhttp trusting "$root/scripts/wine-run.sh" "$QV_BUILD_WIN64/tests/transfer/transfer_tests.exe"
fi
echo "transfer: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
