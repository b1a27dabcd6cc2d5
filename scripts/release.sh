#!/usr/bin/env bash
# The vendor's tools for the signed release manifest, on the openssl command line alone.
#
#   release.sh key DIR
#       Makes an ECDSA P-256 key pair: DIR/manifest-key.pem, the private key (keep it off
#       the build and download machines), and DIR/manifest-key.pub.pem, the public key that
#       installers are built with (QV_MANIFEST_KEYS). An existing key is never overwritten.
#
#   release.sh sign [--out FILE] [--expires TIME] [--min-installer VERSION] [--product ID]
#                   PACKAGE VERSION KEY URL...
#       Writes the manifest of PACKAGE (FILE, manifest.json by default): its size and
#       SHA-256, VERSION, the URLs it is downloaded from in order, the expiry (TIME in UTC,
#       2027-06-30T00:00:00Z; 90 days from now by default), the oldest installer that may
#       take it (1.0 by default) and the product (Quorvane.Client), then its signature
#       FILE.sig by KEY, checks the signature, and prints what it signed. Publish both files
#       side by side at the address installers are built with (QV_MANIFEST_URL).
set -euo pipefail

die() { echo "release: $*" >&2; exit 2; }
usage() { sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2; exit 2; }
command -v openssl >/dev/null || die "the openssl command line is needed"

dotted() { [[ $1 =~ ^[0-9]+(\.[0-9]+)*$ ]]; }
# A JSON string: backslash and quote escaped; the values checked here hold no control character.
json() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }

make_key() {
  local dir=${1:?}
  local key=$dir/manifest-key.pem pub=$dir/manifest-key.pub.pem
  [ -e "$key" ] || [ -e "$pub" ] && die "$dir already holds a key; it is not replaced"
  mkdir -p "$dir"
  (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$key")
  openssl ec -in "$key" -pubout -out "$pub" 2>/dev/null
  echo "private key: $key (keep it offline; whoever has it can publish clients)"
  echo "public key:  $pub (build installers with -DQV_MANIFEST_KEYS=$pub)"
  echo "fingerprint: $(openssl pkey -pubin -in "$pub" -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1)"
}

sign() {
  local out=manifest.json expires min=1.0 product=Quorvane.Client
  expires=$(date -u -d '+90 days' +%Y-%m-%dT%H:%M:%SZ)
  while [ $# -gt 0 ]; do
    case $1 in
      --out) out=${2:?}; shift 2 ;;
      --expires) expires=${2:?}; shift 2 ;;
      --min-installer) min=${2:?}; shift 2 ;;
      --product) product=${2:?}; shift 2 ;;
      --*) die "unknown option $1" ;;
      *) break ;;
    esac
  done
  [ $# -ge 4 ] || usage
  local package=$1 version=$2 key=$3; shift 3
  [ -f "$package" ] || die "no package $package"
  [ -f "$key" ] || die "no key $key"
  dotted "$version" || die "the version must be dotted numbers (1.2.0), not '$version'"
  dotted "$min" || die "the installer version must be dotted numbers, not '$min'"
  [[ $expires =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}[Tt][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?[Zz]$ ]] ||
    die "the expiry must be a UTC time such as 2027-06-30T00:00:00Z, not '$expires'"
  [[ $product =~ ^[[:graph:]]+$ ]] || die "the product must be one word, not '$product'"
  local url urls=""
  for url in "$@"; do
    [[ $url =~ ^[Hh][Tt][Tt][Pp][Ss]?://[^/?#[:space:][:cntrl:]][^[:space:][:cntrl:]]*$ ]] ||
      die "only http and https addresses, without blanks, are allowed: '$url'"
    urls+="${urls:+, }$(json "$url")"
  done
  local size sha fingerprint
  size=$(wc -c <"$package" | tr -d ' ')
  sha=$(openssl dgst -sha256 -r "$package" | cut -d' ' -f1)
  fingerprint=$(openssl pkey -in "$key" -pubout -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1)
  # Written whole beside the target first: a half-written manifest is never published.
  {
    printf '{"product": %s, "version": %s, "size": %s,\n' "$(json "$product")" "$(json "$version")" "$size"
    printf ' "sha256": "%s",\n' "$sha"
    printf ' "urls": [%s],\n' "$urls"
    printf ' "expires": %s, "min_installer_version": %s,\n' "$(json "$expires")" "$(json "$min")"
    printf ' "key": "%s"}\n' "$fingerprint"
  } >"$out.tmp"
  [ "$(wc -c <"$out.tmp")" -le 65536 ] || { rm -f "$out.tmp"; die "the manifest would exceed 64 KiB"; }
  openssl dgst -sha256 -sign "$key" -out "$out.sig.tmp" "$out.tmp"
  openssl pkey -in "$key" -pubout -out "$out.pub.tmp"
  if ! openssl dgst -sha256 -verify "$out.pub.tmp" -signature "$out.sig.tmp" "$out.tmp" >/dev/null; then
    rm -f "$out.tmp" "$out.sig.tmp" "$out.pub.tmp"
    die "the signature does not verify"
  fi
  rm -f "$out.pub.tmp"
  mv "$out.tmp" "$out"
  mv "$out.sig.tmp" "$out.sig"
  echo "signed $out ($(wc -c <"$out" | tr -d ' ') bytes) with key $fingerprint; signature $out.sig:"
  cat "$out"
}

case ${1:-} in
  key) shift; [ $# -eq 1 ] || usage; make_key "$1" ;;
  sign) shift; sign "$@" ;;
  *) usage ;;
esac
