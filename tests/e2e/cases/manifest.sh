# The signed release manifest: the installer built with good.zip as its own package is pointed
# at a manifest (QV_TEST_MANIFEST_URL) signed with the test key by scripts/release.sh, which
# names another package. Each case signs its manifests into its own folder under www/.

TEST_KEY="$SRC/tests/release/vectors/key1.pem"

manifest_dir() { echo "$STATE/www/$NAME-$KIND"; }
# The address of a file of the case's manifest folder.
manifest_url() { url fast "$NAME-$KIND/$1"; }
# sign_manifest NAME PACKAGE VERSION [URL...]: NAME and NAME.sig in the case's folder.
sign_manifest() {
  local out=$1 pkg=$2 version=$3; shift 3
  [ $# -gt 0 ] || set -- "$(url fast "$pkg")"
  mkdir -p "$(manifest_dir)"
  bash "$SRC/scripts/release.sh" sign --out "$(manifest_dir)/$out" "$STATE/www/$pkg" "$version" \
    "$TEST_KEY" "$@" >>"$CASE/release.out" 2>&1 || bad "release.sh signs $out" "$(tail -3 "$CASE/release.out")"
  chmod -R a+rX "$(manifest_dir)"
}
# The installer's environment: the build's package is good.zip, the manifest is NAME.
manifest_env() {
  echo "QV_TEST_PACKAGE_URL=$(url fast good.zip)" "QV_TEST_PACKAGE_SHA256=$(sha good.zip)" \
    "QV_TEST_MANIFEST_URL=$(manifest_url "$1")"
}
record_version() { sed -n 's/^client //p' "$INST/Client/.qvinstall" 2>/dev/null | tr -d '\r'; }
package_requests() { grep -c "^$1 /fast/$NAME-$KIND/$2 " "$STATE/nginx/access.log"; }

# A manifest's package installed through the window; its version everywhere; then no
# downgrade unless asked for.
case_manifest_installs() {
  old_client
  sign_manifest current.json other.zip 1.2.0
  start $(manifest_env current.json)
  press_install
  wait_exit 60 || bad "the installer ends" "still running"
  check_installed other.zip
  check "the package came from the manifest's address" [ "$(package_requests GET other.zip)" -ge 1 ]
  check "the build's own package was not asked for" [ "$(package_requests GET good.zip)" = 0 ]
  check "the record keeps the client's version ($(record_version))" [ "$(record_version)" = 1.2.0 ]
  if [ "$KIND" = native ]; then
    check "the applications entry names the version" \
      grep -qx 'X-Quorvane-Version=1.2.0' "$(data_home)/applications/Quorvane.Client.desktop"
    check "the log names the manifest's version" \
      grep -q "manifest: version 1.2.0" "$CASE/home/.local/state/quorvane/install.log"
  else
    check "Apps & features shows the version" grep -qE '^ *DisplayVersion +REG_SZ +1\.2\.0$' <<<"$(reg_query)"
  fi
  # An older manifest is refused, and taken with --allow-downgrade.
  sign_manifest older.json good.zip 1.1.0
  local before; before=$(tree_digest "$INST/Client")
  run_silent 60 $(manifest_env older.json) -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "an older version is refused with code 4 (${CODE})" [ "$CODE" = 4 ]
  check "the client is untouched" [ "$(tree_digest "$INST/Client")" = "$before" ]
  check "the message says it is newer" grep -q '已安装的客户端比要安装的版本新' "$CASE/out.log"
  run_silent 60 $(manifest_env older.json) -- --silent --allow-downgrade "$(DIR_ARG)" "$(LOG_ARG)"
  check "with --allow-downgrade it installs (${CODE})" [ "$CODE" = 0 ]
  check_unpacked good.zip
  check "the record keeps the older version" [ "$(record_version)" = 1.1.0 ]
}

# refused_manifest FILE: a silent install against it ends with code 4, nothing touched and no
# package asked for.
refused_manifest() {
  local before; before=$(tree_digest "$INST/Client")
  run_silent 60 $(manifest_env "$1") -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "it is refused with code 4 (${CODE})" [ "$CODE" = 4 ]
  check "the old Client is untouched" [ "$(tree_digest "$INST/Client")" = "$before" ]
  check "no package was asked for" [ "$(package_requests GET '[a-z]*.zip')" = 0 ]
  check "nothing is left beside Client" [ -z "$(ls -A "$INST" | grep -vxF -e Client -e .qvsetup.lock)" ]
}

case_manifest_changed_byte() {
  old_client
  sign_manifest current.json other.zip 1.2.0
  sed -i 's/"1.2.0"/"1.2.1"/' "$(manifest_dir)/current.json"
  refused_manifest current.json
  check "the message says the signature is wrong" grep -q '发布清单的签名不正确' "$CASE/out.log"
}

case_manifest_unsigned() {
  old_client
  sign_manifest current.json other.zip 1.2.0
  rm "$(manifest_dir)/current.json.sig"
  refused_manifest current.json
  check "the message says the signature is missing" grep -q '发布清单没有签名' "$CASE/out.log"
  check "the signature was asked for once" [ "$(package_requests GET "$NAME-$KIND/current.json.sig")" = 1 ]
}

case_manifest_not_found() {
  old_client
  run_silent 60 $(manifest_env missing.json) -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "a manifest answered with 404 falls back to the build's package (${CODE})" [ "$CODE" = 0 ]
  check_unpacked good.zip
  check "the log says so" log_has "manifest unreachable (not found (404)): falling back to the built-in package"
}

# The server's package is not the manifest's: another size stops before the body, another
# digest of the same size is refused after the download.
case_manifest_mismatch() {
  old_client
  sign_manifest sized.json other.zip 1.2.0 "$(url fast big.zip)"
  refused_manifest sized.json
  check "the message names the sizes" grep -q '与发布清单 (.* 字节) 不符' "$CASE/out.log"
  check "big.zip was only asked its size" [ "$(package_requests HEAD big.zip)" -ge 1 ]
  # The same size with another digest: other.zip's manifest, good.zip's bytes in its place.
  mkdir -p "$(manifest_dir)/swap"
  cp "$STATE/www/other.zip" "$(manifest_dir)/swap/pkg.zip"
  sign_manifest digest.json "$NAME-$KIND/swap/pkg.zip" 1.2.0 "$(url fast "$NAME-$KIND/swap/pkg.zip")"
  python3 - "$STATE/www/good.zip" "$(manifest_dir)/swap/pkg.zip" <<'PY'
import sys
good = open(sys.argv[1], "rb").read()
size = len(open(sys.argv[2], "rb").read())
# good.zip's bytes, cut or padded to the signed size, so only the digest can tell.
open(sys.argv[2], "wb").write((good + bytes(size))[:size])
PY
  local before; before=$(tree_digest "$INST/Client")
  run_silent 60 $(manifest_env digest.json) -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "a package of the right size but another digest is refused with code 4 (${CODE})" [ "$CODE" = 4 ]
  check "the old Client is untouched" [ "$(tree_digest "$INST/Client")" = "$before" ]
  check "the message is the digest's" grep -q 'SHA-256 不符' "$CASE/out.log"
}

# A package on disk with its manifest beside it installs with every server unreachable.
case_manifest_offline() {
  old_client
  sign_manifest current.json other.zip 1.2.0
  mkdir -p "$CASE/media"
  cp "$STATE/www/other.zip" "$CASE/media/Client_003.zip"
  cp "$(manifest_dir)/current.json" "$CASE/media/Client_003.json"
  cp "$(manifest_dir)/current.json.sig" "$CASE/media/Client_003.json.sig"
  local dead; dead="http://127.0.0.1:$(free_port)"
  run_silent 60 QV_TEST_PACKAGE_URL="$dead/good.zip" QV_TEST_PACKAGE_SHA256="$(sha good.zip)" \
    QV_TEST_MANIFEST_URL="$dead/current.json" -- --silent "$(DIR_ARG)" "$(LOG_ARG)" \
    "--package=$(hostpath "$CASE/media/Client_003.zip")" "--manifest=$(hostpath "$CASE/media/Client_003.json")"
  check "--package with --manifest installs with no network (${CODE})" [ "$CODE" = 0 ]
  check_unpacked other.zip
  check "the admin's package stays" [ -s "$CASE/media/Client_003.zip" ]
  check "no server was asked anything" bash -c "! grep -q 'HEAD \|GET ' '$CASE/install.log'"
  check "the record keeps the manifest's version" [ "$(record_version)" = 1.2.0 ]
}
