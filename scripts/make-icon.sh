#!/usr/bin/env bash
# Redraws the Windows program's icon, src/app/QuorvaneSetup.ico, from the scene's logo picture:
# builds the Linux drawing tool (Release, tests off) and runs it. Run after changing the logo
# and commit the .ico. Extra arguments go to the tool (a folder: each size also as a PNG).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QV_ICON_BUILD:-build/icon}
bash scripts/deps.sh >/dev/null
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target qv_make_app_icon -j"${QV_JOBS:-2}" >/dev/null
"$BUILD/src/app/qv_make_app_icon" src/app/QuorvaneSetup.ico "$@"
echo "make-icon: wrote src/app/QuorvaneSetup.ico"
