# Behind a proxy that wants a sign-in (tests/transfer/test_proxy.py, one per case, on a port it
# picks). The package's host, packages.quorvane.test, is known to the proxy alone, so nothing
# reaches nginx around it. Natively the proxy comes from http_proxy or --proxy; under wine from
# the prefix's Internet Settings (set and put back within the case) or --proxy.

PROXY_USER=qvproxy
PROXY_PASSWORD=Proxy-Pass-26
SIGN_IN_CAPTION=代理服务器登录
INTERNET_SETTINGS='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'

# proxy_start MODE: the proxy in the case's folder; sets PROXY_PORT. Stopped when the case ends.
proxy_start() {
  python3 "$SRC/tests/transfer/test_proxy.py" --port-file "$CASE/proxy.port" --mode "$1" \
    >"$CASE/proxy.out" 2>&1 &
  echo $! >"$CASE/proxy.pid"
  trap proxy_stop EXIT
  local n
  for n in $(seq 50); do [ -s "$CASE/proxy.port" ] && break; sleep 0.1; done
  PROXY_PORT=$(awk '{print $2}' "$CASE/proxy.port")
  [ -n "$PROXY_PORT" ] || { bad "the proxy starts" "$(cat "$CASE/proxy.out")"; finish; }
}
proxy_stop() {
  [ -s "$CASE/proxy.pid" ] && kill "$(cat "$CASE/proxy.pid")" 2>/dev/null
  [ -n "${IE_PROXY_SET:-}" ] && "$WINE" reg delete "$INTERNET_SETTINGS" /v DefaultConnectionSettings /f >/dev/null 2>&1
  [ -n "${POLICY_SET:-}" ] && "$WINE" reg delete 'HKLM\Software\Policies\Quorvane' /f >/dev/null 2>&1
  return 0
}
proxy_log() { curl -s --noproxy '*' "http://127.0.0.1:$PROXY_PORT/_log"; }
log_has_text() { grep -qaF -- "$1" "$CASE/install.log" 2>/dev/null; }  # a fixed string
proxied_url() { echo "http://packages.quorvane.test:$(cat "$STATE/nginx.port")/$1/$NAME-$KIND/$2"; }

# The user's proxy as the system keeps it: http_proxy natively; under wine the Internet
# Settings' connection record, which WinHTTP's lookup of the user's proxy reads (the
# ProxyEnable and ProxyServer values are the older form, which it does not).
system_proxy() {
  if [ "$KIND" = native ]; then
    SYSTEM_PROXY_ENV="http_proxy=http://127.0.0.1:$PROXY_PORT"
    return
  fi
  SYSTEM_PROXY_ENV="QV_E2E_NONE=1"
  local blob
  blob=$(python3 -c 'import struct, sys
p = sys.argv[1].encode(); b = b"<local>"
print((struct.pack("<III", 0x46, 1, 3) + struct.pack("<I", len(p)) + p + struct.pack("<I", len(b)) + b
       + struct.pack("<I", 0) + bytes(32)).hex())' "127.0.0.1:$PROXY_PORT")
  IE_PROXY_SET=1
  "$WINE" reg add "$INTERNET_SETTINGS" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f \
    >/dev/null 2>&1 || bad "the prefix's Internet Settings take the proxy"
}

# What every case checks of the proxy's log: a scheme only where the proxy asked for it on
# that connection, and no credential for the server behind it.
check_proxy_log() {
  proxy_log >"$CASE/proxy.log"
  check "the proxy saw the requests" grep -q "^mode=" "$CASE/proxy.log"
  check "no scheme went to the proxy unasked" bash -c "! grep -q 'scheme=[A-Za-z].* asked=0' '$CASE/proxy.log'"
  check "no credential went to the server" bash -c "! grep -qi '^H Authorization:' '$CASE/proxy.log'"
}
check_no_secret() {
  check "the password is in no log" bash -c "! grep -qa -- '$PROXY_PASSWORD' '$CASE/install.log' '$CASE/out.log'"
  check "the proxy's Basic token is in no log" bash -c "! grep -qa 'cXZwcm94eTpQcm94eS1QYXNzLTI2' '$CASE/install.log' '$CASE/out.log'"
}

# wait_sign_in TIMEOUT_S [NOT_ID]: the sign-in dialog's window (not the one answered before).
wait_sign_in() { CAPTION=$SIGN_IN_CAPTION SKIP_WID=${2:-none} find_window "$1"; }
# answer_sign_in ID [USER] PASSWORD: types into the dialog as a user does. The name field has
# the focus when it is empty, the password's when the name is already there (GTK and CredUI
# alike); Return presses OK.
answer_sign_in() {
  local id=$1
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id" 2>/dev/null
  sleep 0.3
  if [ $# = 3 ]; then
    xdotool type --delay 30 "$2"; xdotool key Tab; sleep 0.1
    shift
  fi
  xdotool type --delay 30 "$2"
  xdotool key Return
}

# The window asks, in its own dialog; a wrong password asks again; the right one installs.
case_proxy_sign_in() {
  proxy_start basic
  system_proxy
  old_client
  START_ARGS="--log=$(logpath)" start $SYSTEM_PROXY_ENV QV_TEST_PACKAGE_URL="$(proxied_url fast good.zip)" \
    QV_TEST_PACKAGE_SHA256="$(sha good.zip)"
  press_install
  local first second
  first=$(wait_sign_in 30) || { bad "the window asks for the proxy's sign-in" "$(tail -n 5 "$CASE/install.log")"; finish; }
  ok "the window asks for the proxy's sign-in"
  import -window root "$CASE/sign-in.png" 2>/dev/null
  answer_sign_in "$first" "$PROXY_USER" "not-the-password"
  second=$(wait_sign_in 30 "$first") || { bad "a wrong password asks again"; finish; }
  ok "a wrong password asks again"
  answer_sign_in "$second" "$PROXY_PASSWORD"
  wait_exit 60 || bad "the installer ends after the right password"
  check_installed good.zip
  check "the log tells the proxy's wish and the schemes" log_has_text "the proxy asks for a sign-in (Basic)"
  check "the log tells the refusal" log_has "the proxy refused the sign-in"
  check_proxy_log
  check_no_secret
  check "no crash report" no_crash_report
}

# Cancel ends the install with a clear message, and the window is idle again.
case_proxy_cancel() {
  proxy_start basic
  system_proxy
  START_ARGS="--log=$(logpath)" start $SYSTEM_PROXY_ENV QV_TEST_PACKAGE_URL="$(proxied_url fast good.zip)" \
    QV_TEST_PACKAGE_SHA256="$(sha good.zip)"
  press_install
  local id
  id=$(wait_sign_in 30) || { bad "the window asks for the proxy's sign-in"; finish; }
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id" 2>/dev/null
  sleep 0.3
  xdotool key Escape
  # The pointer left Install while the dialog held it: the window learns so when it moves.
  sleep 0.5
  xdotool mousemove $((X + BG_X + 2)) $((Y + BG_Y + 2)) mousemove $((X + BG_X)) $((Y + BG_Y))
  wait_idle_with_error 30 && ok "after Cancel an error shows and Install is back" ||
    bad "after Cancel an error shows and Install is back"
  check "the message says the sign-in was cancelled" grep -aq "已取消代理服务器登录" "$CASE/install.log"
  check "nothing was installed" [ ! -e "$INST/Client/$CLIENT_NAME" ]
  press_close
  wait_exit 10 && check "closed with code 3 (download failed)" [ "$CODE" = 3 ] ||
    bad "the close button ends the program"
}

# --silent with --proxy-user and the password in QV_PROXY_PASSWORD installs; with a wrong
# password it ends with code 3, saying so.
case_proxy_silent_user() {
  proxy_start basic
  run_silent 60 QV_TEST_PACKAGE_URL="$(proxied_url fast good.zip)" QV_TEST_PACKAGE_SHA256="$(sha good.zip)" \
    QV_PROXY_PASSWORD="$PROXY_PASSWORD" -- --silent "--proxy=http://127.0.0.1:$PROXY_PORT" \
    "--proxy-user=$PROXY_USER" "$(DIR_ARG)" "$(LOG_ARG)"
  check "the silent install through the proxy ended with code 0 (${CODE})" [ "$CODE" = 0 ]
  check_unpacked good.zip
  check "the log names the proxy from the command line" log_has_text "proxy: 127.0.0.1:$PROXY_PORT (--proxy)"
  check_proxy_log
  run_silent 60 QV_TEST_PACKAGE_URL="$(proxied_url fast other.zip)" QV_TEST_PACKAGE_SHA256="$(sha other.zip)" \
    QV_PROXY_PASSWORD=wrong-one -- --silent "--proxy=http://127.0.0.1:$PROXY_PORT" \
    "--proxy-user=$PROXY_USER" "$(DIR_ARG)" "$(LOG_ARG)"
  check "a wrong password ends with code 3 (${CODE})" [ "$CODE" = 3 ]
  check "it says the proxy refused the given name" grep -aq "代理服务器不接受 --proxy-user" "$CASE/out.log"
  check_no_secret
}

# --silent with nobody to answer: code 3, and the log says what the proxy offered.
case_proxy_silent_refused() {
  proxy_start forever
  system_proxy
  run_silent 60 $SYSTEM_PROXY_ENV QV_TEST_PACKAGE_URL="$(proxied_url fast good.zip)" \
    QV_TEST_PACKAGE_SHA256="$(sha good.zip)" -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "a proxy nobody can sign in to ends with code 3 (${CODE})" [ "$CODE" = 3 ]
  check "the log says the proxy wants a sign-in and names its schemes" \
    log_has_text "代理服务器要求登录 (它接受的登录方式: Negotiate, NTLM, Basic)"
  check "the log keeps what the proxy sent" log_has "Proxy-Authenticate: Negotiate"
  check "it was not retried" log_has "not retried: the failure is permanent"
  check "nothing was installed" [ ! -e "$INST/Client/$CLIENT_NAME" ]
  check_proxy_log
}

# The admin's proxy and mirror, from the policy file (natively, in the user's config folder)
# or the machine's policy key (wine): the primary is missing, the mirror through the proxy
# installs, and the log names where each came from.
case_proxy_policy() {
  proxy_start open
  local mirror source
  mirror=$(proxied_url fast good.zip)
  if [ "$KIND" = native ]; then
    source="$CASE/home/.config/quorvane/setup.conf"
    mkdir -p "$(dirname "$source")"
    printf '# the branch office\nProxy = http://127.0.0.1:%s\nMirrors = %s\nUnknown = 1\n' \
      "$PROXY_PORT" "$mirror" >"$source"
  else
    source='HKLM\Software\Policies\Quorvane\Setup'
    POLICY_SET=1
    "$WINE" reg add "$source" /v Proxy /d "http://127.0.0.1:$PROXY_PORT" /f >/dev/null 2>&1 &&
      "$WINE" reg add "$source" /v Mirrors /d "$mirror" /f >/dev/null 2>&1 &&
      "$WINE" reg add "$source" /v ManifestUrl /t REG_DWORD /d 1 /f >/dev/null 2>&1 ||
      bad "the policy key is written"
  fi
  run_silent 60 QV_TEST_PACKAGE_URL="$(proxied_url fast missing.zip)" QV_TEST_PACKAGE_SHA256="$(sha good.zip)" \
    -- --silent "$(DIR_ARG)" "$(LOG_ARG)"
  check "the install from the admin's mirror ended with code 0 (${CODE})" [ "$CODE" = 0 ]
  check_unpacked good.zip
  check "the log names the policy's proxy and its source" log_has_text "proxy: 127.0.0.1:$PROXY_PORT ($source)"
  check "the log names the policy's mirror and its source" log_has_text "mirrors: $mirror ($source)"
  if [ "$KIND" = native ]; then
    check "the log reports the unknown setting" log_has "setting ignored: .*unknown setting \"Unknown\""
  else
    check "the log reports the value of the wrong type" log_has "setting ignored: .*ManifestUrl is not a text value"
  fi
  proxy_log >"$CASE/proxy.log"
  check "the primary and the mirror went through the proxy" \
    bash -c "grep -q 'target=http://packages.quorvane.test:[0-9]*/fast/$NAME-$KIND/missing.zip' '$CASE/proxy.log' &&
             grep -q 'target=http://packages.quorvane.test:[0-9]*/fast/$NAME-$KIND/good.zip' '$CASE/proxy.log'"
}
