# The folder box's text with a trailing delimiter, as Browse leaves it or a user types it: the
# same folder as without, so the window's own lock from its start-up is no other installer.
case_folder_trailing_delimiter() {
  old_client
  START_ARGS="--log=$(logpath)" start $(pkg_env fast good.zip)
  local ex ey ew eh
  read -r ex ey ew eh <<<"$QV_FOLDER_EDIT"
  xdotool windowfocus --sync "$WID" 2>/dev/null
  xdotool mousemove $((X + ex + ew / 2)) $((Y + ey + eh / 2)) click 1
  sleep 0.3
  xdotool key End
  if [ "$KIND" = wine ]; then xdotool key backslash; else xdotool key slash; fi
  sleep 0.3
  press_install
  wait_exit 60 || bad "the installer ends" "still running"
  check "the log shows the folder as typed, with its delimiter" grep -aqE 'Install pressed; folder: .*[\\/]$' "$CASE/install.log"
  check "no other installer was seen" lacks_text "另一个安装程序" "$CASE/install.log"
  check_installed good.zip
}
lacks_text() { ! grep -aqF "$1" "$2"; }
