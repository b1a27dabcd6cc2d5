#!/usr/bin/env bash
# Makes the signature checks' fixed vectors with the openssl command line: two P-256 key pairs
# (test keys, for the tests and the end-to-end cases only), a manifest and its signature by
# each key, a manifest that names key 2 signed by it, and public keys the check must not take
# (RSA, P-384), and a manifest of a small package. ECDSA signatures differ on every run, so the files are made once and
# committed; run again only to replace them all.
set -euo pipefail
cd "$(dirname "$0")"
for k in 1 2; do
  openssl ecparam -name prime256v1 -genkey -noout -out key$k.pem
  openssl ec -in key$k.pem -pubout -out key$k.pub.pem 2>/dev/null
  openssl pkey -pubin -in key$k.pub.pem -outform DER | sha256sum | cut -d' ' -f1 >key$k.pub.sha256
done
printf '%s' '{"product": "Quorvane.Client", "version": "1.2.0", "size": 123456789,
 "sha256": "9f2c1e0d8b7a695847362514f3e2d1c0b9a897867564534231201f0e0d0c0b0a",
 "urls": ["http://download.quorvane.com/Client_003.zip", "https://mirror.example/Client_003.zip"],
 "expires": "2027-06-30T00:00:00Z", "min_installer_version": "1.0"}
' >manifest.json
openssl dgst -sha256 -sign key1.pem -out manifest.json.sig1 manifest.json
openssl dgst -sha256 -sign key2.pem -out manifest.json.sig2 manifest.json
sed "s/\"min_installer_version\": \"1.0\"}/\"min_installer_version\": \"1.0\", \"key\": \"$(cat key2.pub.sha256)\"}/" \
  manifest.json >keyed.json
openssl dgst -sha256 -sign key2.pem -out keyed.json.sig2 keyed.json
# A manifest of a five-byte package ("hello"), for the checks of a package on disk.
printf '%s' '{"product": "Quorvane.Client", "version": "1.3.0", "size": 5,
 "sha256": "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
 "urls": ["http://p/hello.zip"], "expires": "2027-06-30T00:00:00Z", "min_installer_version": "1.0"}
' >small.json
openssl dgst -sha256 -sign key1.pem -out small.json.sig1 small.json
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null | openssl pkey -pubout -out rsa.pub.pem
openssl ecparam -name secp384r1 -genkey -noout | openssl ec -pubout -out p384.pub.pem 2>/dev/null
for f in manifest.json:1 manifest.json:2 keyed.json:2 small.json:1; do
  openssl dgst -sha256 -verify key${f#*:}.pub.pem -signature ${f%:*}.sig${f#*:} ${f%:*}
done
