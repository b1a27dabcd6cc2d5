#!/usr/bin/env bash
# The Windows program as a user meets it: the icon and version resources of the i686 build,
# the committed icon still being what the logo draws, and signing with a throwaway
# certificate. Called from the repository root after the builds, with QV_BUILD_WIN32 (and
# QV_BUILD_LINUX) set. Prints "program: N passed, N failed" and exits non-zero on any failure.
set -u

ROOT=$(pwd)
WIN32_BUILD=${QV_BUILD_WIN32:-build/win32}
LINUX_BUILD=${QV_BUILD_LINUX:-build/linux}
JOBS=${QV_JOBS:-$(nproc)}
EXE=$WIN32_BUILD/src/app/QuorvaneSetup.exe
ICON_SIZES="16 20 24 32 40 48 64 256"
WORK=$(mktemp -d /tmp/qv-program-test.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
PASSED=0
FAILED=0

pass() { PASSED=$((PASSED + 1)); echo "  ok    $1"; }
fail() { FAILED=$((FAILED + 1)); echo "  FAIL  $1${2:+: $2}"; }
check() {  # NAME DETAIL COMMAND...: passes when the command succeeds
  local name=$1 detail=$2; shift 2
  if "$@"; then pass "$name"; else fail "$name" "$detail"; fi
}

fails() { ! "$@"; }
quiet() { "$@" >/dev/null 2>&1; }

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# pixel PNG X Y -> "R G B A" (0..255)
pixel() {
  convert "$1" -crop "1x1+$2+$3" -depth 8 rgba:- 2>/dev/null | od -An -tu1 | xargs
}
near() {  # "R G B A" "R G B A" TOL
  local a=($1) b=($2) i d
  for i in 0 1 2 3; do
    d=$((a[i] - b[i])); d=${d#-}
    [ "$d" -le "$3" ] || return 1
  done
}

if [ ! -f "$EXE" ]; then
  fail "i686 program built" "no $EXE"
  echo "program: $PASSED passed, $FAILED failed"
  exit 1
fi

echo "icon:"
# The first icon group is what Explorer shows.
first_group=$(wrestool -l --type=14 "$EXE" 2>/dev/null | head -1)
check "icon group 1 is the program's first icon group" "$first_group" \
  grep -q -- '--name=1 ' <<<"$first_group"
wrestool -x --type=14 --name=1 -o "$WORK/extracted.ico" "$EXE" 2>"$WORK/wrestool.log"
sizes=$(icotool -l "$WORK/extracted.ico" 2>/dev/null | sed -E 's/.*--width=([0-9]+).*/\1/' | sort -n | xargs)
check "the icon holds every size ($ICON_SIZES)" "has: $sizes" [ "$sizes" = "$ICON_SIZES" ]
# Each size drawn, not blank: blue at the left edge, the white dot of the mark near the middle.
for side in 16 256; do
  icotool -x -w "$side" -o "$WORK/icon$side.png" "$WORK/extracted.ico" 2>/dev/null
  edge=$(pixel "$WORK/icon$side.png" 0 $((side / 2)))
  dot=$(pixel "$WORK/icon$side.png" $((118 * side / 256)) $((120 * side / 256)))
  corner=$(pixel "$WORK/icon$side.png" 0 0)
  if near "$edge" "0 153 204 255" 4 && near "$dot" "255 255 255 255" 40 &&
     [ "$(awk '{print $4}' <<<"$corner")" -lt 128 ]; then
    pass "the ${side} px icon shows the logo on blue with rounded corners"
  else
    fail "the ${side} px icon shows the logo on blue with rounded corners" \
      "edge $edge, dot $dot, corner $corner"
  fi
done
if [ -x "$LINUX_BUILD/src/app/qv_make_app_icon" ]; then
  "$LINUX_BUILD/src/app/qv_make_app_icon" "$WORK/fresh.ico"
  check "the committed icon is what the logo draws now (else: scripts/make-icon.sh)" \
    "src/app/QuorvaneSetup.ico differs" cmp -s "$WORK/fresh.ico" src/app/QuorvaneSetup.ico
else
  fail "icon tool built" "no $LINUX_BUILD/src/app/qv_make_app_icon"
fi

echo "version information:"
wrestool -x --raw --type=16 -o "$WORK/version.bin" "$EXE" 2>/dev/null
if python3 scripts/lib/version_info.py "$WORK/version.bin" >"$WORK/version.txt" 2>"$WORK/version.err"; then
  pass "the version resource can be read back"
else
  fail "the version resource can be read back" "$(cat "$WORK/version.err")"
fi
version=$(cache_value "$WIN32_BUILD" CMAKE_PROJECT_VERSION)
IFS=. read -r v1 v2 v3 v4 <<<"$version"
version4="${v1:-0}.${v2:-0}.${v3:-0}.${v4:-0}"
while IFS='|' read -r key want; do
  got=$(sed -n "s/^$key=//p" "$WORK/version.txt" | head -1)
  check "version resource $key is '$want'" "got '$got'" [ "$got" = "$want" ]
done <<EOF_CASES
FILEVERSION|$version4
PRODUCTVERSION|$version4
FileVersion|$version4
ProductVersion|$version4
CompanyName|$(cache_value "$WIN32_BUILD" QV_COMPANY_NAME)
ProductName|$(cache_value "$WIN32_BUILD" QV_PRODUCT_NAME)
FileDescription|$(cache_value "$WIN32_BUILD" QV_FILE_DESCRIPTION)
OriginalFilename|QuorvaneSetup.exe
StringTable|080404B0
EOF_CASES

echo "signing:"
configure_i686() {  # DIR ARGS... -> configure log on stdout
  cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF "${@:2}" 2>&1
}
check "the unsigned build carries no signature" "osslsigncode verify accepted it" \
  fails quiet osslsigncode verify -in "$EXE"
configure_i686 "$WORK/unsigned" >"$WORK/unsigned.log"
said=$(grep -c 'not signed' "$WORK/unsigned.log")
check "without a certificate the configure says once that nothing is signed" "said $said times" \
  [ "$said" = 1 ]

PASSWORD="qv-$RANDOM-$RANDOM-secret"
export PASSWORD
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 2 \
  -subj "/CN=Quorvane test signing" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -out "$WORK/cert.p12" \
  -passout env:PASSWORD >/dev/null 2>&1
check "a throwaway certificate is made" "openssl failed" [ -s "$WORK/cert.p12" ]

# A password handed to CMake would sit in its cache: refused, and not kept.
configure_i686 "$WORK/refused" "-DQV_SIGN_PASSWORD=$PASSWORD" >"$WORK/refused.log"
check "a password given to CMake is refused and kept nowhere" "$(tail -3 "$WORK/refused.log")" \
  bash -c '! grep -rqF -- "$1" "$2/CMakeCache.txt" && grep -q "environment only" "$3"' _ \
  "$PASSWORD" "$WORK/refused" "$WORK/refused.log"

SIGNED=$WORK/signed
SIGNED_EXE=$SIGNED/src/app/QuorvaneSetup.exe
# Also configured with values of its own, which its version resource must carry intact:
# quotes and a backslash are special in a resource script.
odd_company='Odd "Quoted" \ Company'
odd_product='Odd product 产品'
configure_i686 "$SIGNED" "-DQV_SIGN_PKCS12=$WORK/cert.p12" "-DQV_COMPANY_NAME=$odd_company" \
  "-DQV_PRODUCT_NAME=$odd_product" >"$WORK/signed.log"
QV_SIGN_PASSWORD=$PASSWORD cmake --build "$SIGNED" --target QuorvaneSetup -j"$JOBS" \
  >>"$WORK/signed.log" 2>&1
verify() { osslsigncode verify -CAfile "$WORK/cert.pem" -in "$1" >"$WORK/verify.log" 2>&1; }
if verify "$SIGNED_EXE" && grep -qi 'sha256' "$WORK/verify.log"; then
  pass "the signed build's signature verifies (SHA-256)"
else
  fail "the signed build's signature verifies (SHA-256)" "$(tail -5 "$WORK/signed.log"; tail -5 "$WORK/verify.log")"
fi
wrestool -x --raw --type=16 -o "$WORK/signed-version.bin" "$SIGNED_EXE" 2>/dev/null
python3 scripts/lib/version_info.py "$WORK/signed-version.bin" >"$WORK/signed-version.txt" 2>&1
while IFS='|' read -r key want; do
  got=$(sed -n "s/^$key=//p" "$WORK/signed-version.txt" | head -1)
  check "configured $key '$want' comes back intact" "got '$got'" [ "$got" = "$want" ]
done <<EOF_CASES
CompanyName|$odd_company
ProductName|$odd_product
EOF_CASES
check "the password appears in no build file or output" "found" \
  bash -c '! grep -rqF -- "$1" "$2" "$3"' _ "$PASSWORD" "$SIGNED" "$WORK/signed.log"

# One byte changed after signing (inside the code, which the signature covers).
cp "$SIGNED_EXE" "$WORK/tampered.exe"
python3 - "$WORK/tampered.exe" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[0x600] ^= 0xFF
open(path, "wb").write(data)
PY
check "one changed byte makes the check fail" "still verifies" fails verify "$WORK/tampered.exe"

# A wrong password fails the build and leaves no unsigned program that looks finished; the
# next build with the right one signs again.
rm -f "$SIGNED_EXE"
if ! QV_SIGN_PASSWORD=wrong cmake --build "$SIGNED" --target QuorvaneSetup >"$WORK/wrong.log" 2>&1 &&
   [ ! -e "$SIGNED_EXE" ]; then
  pass "a wrong password fails the build and leaves no unsigned program"
else
  fail "a wrong password fails the build and leaves no unsigned program" "$(tail -3 "$WORK/wrong.log")"
fi
QV_SIGN_PASSWORD=$PASSWORD cmake --build "$SIGNED" --target QuorvaneSetup >"$WORK/again.log" 2>&1
check "the next build with the right password signs again" "$(tail -3 "$WORK/again.log")" \
  verify "$SIGNED_EXE"

echo "program: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
