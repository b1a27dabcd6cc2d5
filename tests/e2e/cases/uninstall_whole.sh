# The uninstaller as part of the install's system: it removes the installer's own files and the
# install folder with them, and its caller learns how it ended.

# Everything goes with --remove-data: the client, its pictures, the uninstaller, the
# installer's own files (the lock file on Linux) and the install folder itself.
case_uninstall_leaves_no_folder() {
  old_client
  start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the install ends"
  check "the install ended with code 0 (${CODE})" [ "${CODE:-x}" = 0 ]
  run_uninstall --uninstall --silent --remove-data
  check "the uninstaller ended with code 0 ($CODE)" [ "${CODE:-x}" = 0 ]
  local deadline=$((SECONDS + 10))
  while [ -e "$INST" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  [ ! -e "$INST" ] && ok "the install folder is gone" ||
    bad "the install folder is gone" "left: $(cd "$INST" && find . -mindepth 1 -printf '%p ' 2>/dev/null)"
  check "its parent stays" [ -d "$(dirname "$INST")" ]
}

# A silent uninstall that is refused tells its caller so, and touches nothing. Under wine a
# client file is held open (the client in use, code 7), through the installed copy that hands
# over to its temporary one; Linux locks no files, so there another installer holds the
# folder (code 8), as a second installer's lock file would.
case_uninstall_refused_code() {
  old_client
  start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the install ends"
  local before holder want
  before=$(tree_digest "$INST")
  touch "$CASE/hold.flag"
  if [ "$KIND" = wine ]; then
    want=7
    "$WINE" "$QV_E2E_HOLD" "$(winpath "$INST/Client/$CLIENT_NAME")" "$(winpath "$CASE/hold.flag")" \
      >"$CASE/hold.out" 2>&1 &
  else
    want=8
    flock -x "$INST/.qvsetup.lock" sh -c 'echo held; while [ -e "$1" ]; do sleep 0.1; done' _ "$CASE/hold.flag" \
      >"$CASE/hold.out" 2>&1 &
  fi
  holder=$!
  local deadline=$((SECONDS + 60))
  until grep -q held "$CASE/hold.out" 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
  grep -q held "$CASE/hold.out" || bad "the file is held" "$(cat "$CASE/hold.out")"
  run_uninstall --uninstall --silent --remove-data
  check "the uninstaller ended with code $want ($CODE)" [ "${CODE:-x}" = "$want" ]
  rm -f "$CASE/hold.flag"
  wait "$holder" 2>/dev/null
  check "nothing in the install folder was touched" [ "$(tree_digest "$INST")" = "$before" ]
  check "the uninstaller is still there" [ -s "$(uninstaller)" ]
}
