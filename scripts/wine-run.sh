#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 (ctest's emulator for the Windows build).
# WINEPREFIX comes from the caller (scripts/test.sh makes a throwaway one).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/qv-wineprefix}
exec /usr/lib/wine/wine64 "$@"
