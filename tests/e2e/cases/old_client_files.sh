# The old client's own files whatever their attributes.

# A read-only file in the old client (natively also a folder without its write bit; under
# wine the host's missing write bit is the read-only attribute): the install replaces the
# client whole and leaves nothing beside Client, and so does the next one over read-only files
# of the new client.
case_readonly_old_client() {
  old_client
  chmod a-w "$INST/Client/stale.txt" "$INST/Client/lib/stale.dll"
  [ "$KIND" = native ] && chmod a-w "$INST/Client/lib"
  START_ARGS="--log=$(logpath)" start $(pkg_env fast good.zip)
  press_install
  wait_exit 60 || bad "the first install ends"
  check_installed good.zip
  check "no folder is left beside Client after the first install" no_other_folders
  chmod a-w "$INST/Client/$CLIENT_NAME" "$INST/Client/$RECORD_NAME"
  run_silent 60 $(pkg_env fast other.zip) -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "the second install ended with code 0 (${CODE})" [ "$CODE" = 0 ]
  check_unpacked other.zip
  check "no file of the client two installs back came back" \
    [ ! -e "$INST/Client/stale.txt" -a ! -e "$INST/Client/lib/stale.dll" ]
  check "PicCache survived both" [ "$(tree_digest "$INST/Client/PicCache")" = "$PIC" ]
  check "no folder is left beside Client after the second install" no_other_folders
  check "no crash report" no_crash_report
}
