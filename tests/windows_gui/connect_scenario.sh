# Sourced by client_under_wine.sh: the connect flow as far as Wine allows (the account import
# over HTTPS with Schannel and CNG, the connect up to the host's start of sing-box). Needs
# QUORV_ACCOUNT_API_SERVER (the Linux stand-in account API) and, in $build, the Windows stand-in
# sing-box and the stand-in wintun.dll.

# The app's log lines of today (the daily file in the Wine user's Roaming folder).
app_log() {
  cat "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/quorv_vasko/logs/quorv_*.log 2>/dev/null |
    tr -d '\r'
}
# grep reads to the end: with -q it would stop at the first match, and the writer's SIGPIPE would
# fail the pipeline (pipefail) once the log outgrows the pipe's buffer.
log_has() { app_log | grep -F "$1" >/dev/null; }
singbox_running() { pgrep -f 'sing-box-amd64.exe' >/dev/null; }
singbox_stopped() { ! singbox_running; }
service_listens() { grep -q 'Serving .* on ' "$work/service.log" 2>/dev/null; }

# The account of the stand-in account API imported by quorvctl.exe, with sing-box and wintun.dll
# in the install folder's data\.
import_account() {
  local server=${QUORV_ACCOUNT_API_SERVER:-}
  if [ ! -x "$server" ]; then
    echo "SKIP: no stand-in account API (QUORV_ACCOUNT_API_SERVER)"
    exit 77
  fi
  cp "$build/tests/windows_gui/fake_singbox.exe" "$install/data/sing-box-amd64.exe"
  cp "$build/tests/windows_gui/fake_wintun.dll" "$install/data/wintun.dll"
  # The account, stored as the settings page's import does, by quorvctl.exe against the stand-in.
  "$server" "$work/ca.pem" ok tester secret >"$work/api.out" 2>"$work/api.err" &
  pids+=($!)
  within 20 has_line "$work/api.out" '^PORT ' || fail "the stand-in account API did not start"
  local port import
  port=$(sed -n 's/^PORT //p' "$work/api.out")
  import="sdwan://$(printf 'tester:secret#https://127.0.0.1:%s' "$port" | base64 -w0)"
  # Schannel checks the chain against the system's stores: the stand-in's authority goes into
  # this prefix's user root store for the run.
  trusted_ca=$(winepath -w "$work/ca.pem")
  wine "$build/tests/windows_gui/test_root_ca.exe" add "$trusted_ca" ||
    fail "cannot trust the test CA"
  wine "$install/quorvctl.exe" import "$import" >"$work/import.out" 2>&1 ||
    fail "quorvctl import: $(tr -d '\r' <"$work/import.out" | tail -3)"
  grep -q '导入成功' "$work/import.out" || fail "no 导入成功: $(tr -d '\r' <"$work/import.out")"
}

# Clicks the connect button: the disc in the middle of the home page.
click_connect() {
  local window
  within 90 has_line "$1" 'quorv_vasko: first frame' || fail "no first frame"
  within 20 is_visible Quorvdesk || fail "the window is not shown"
  window=$(visible_window Quorvdesk)
  xdotool mousemove --window "$window" 210 300 click 1
}

scenario_connect() {
  import_account
  local client
  start_client "$work/client.log"
  client=$started
  click_connect "$work/client.log"
  log_has '运行模式: 进程内' || fail "the client did not run the host in process"
  # Wine's token is already elevated, so the in-process client goes on without starting itself
  # again with administrator rights.
  log_has '以管理员身份' && fail "the elevated client asked for administrator rights again"
  # An elevated client starts sing-box only from a folder that only administrators can change.
  # Stock Wine keeps no security descriptors for files: it reports each one as owned by the user,
  # so here the host refuses the folder.
  within 60 log_has 'UNTRUSTED_INSTALL_FOLDER' ||
    fail "the connect did not reach the host's start: $(app_log | tail -5)"
  within 30 log_has '[VpnService] 连接操作完成' || fail "the connect did not finish"
  singbox_running && fail "sing-box started from an untrusted folder"
  [ -z "$screenshot" ] || screenshot_window "$screenshot"

  tray_exit
  wait_for_exit "$client" 30
  [ "$code" = 0 ] || fail "exit code $code after 退出"
  singbox_running && fail "sing-box outlived the client"
  return 0
}

# The same connect with quorv_hostd.exe serving the host over its named pipe (as a plain process:
# the service's install check is skipped, as Wine gives every file to the user): the client hands
# it the configuration, the service starts sing-box, the TUN adapter never comes (no TUN under
# Wine), the verifier gives up with its message, and the service's sing-box ends with it.
scenario_connect_service() {
  import_account
  local pipe='\\.\pipe\quorvdesk-wine-gui' service client
  ln -s "$build/host/service/quorv_hostd.exe" "$install/quorv_hostd.exe"
  mkdir -p "$work/state"
  wine "$install/quorv_hostd.exe" --foreground --endpoint "$pipe" \
    --state-dir "$(winepath -w "$work/state")" --install-dir "$(winepath -w "$install")" \
    --skip-install-check >"$work/service.log" 2>&1 &
  service=$!
  pids+=("$service")
  within 60 service_listens || fail "the service did not start: $(tail -5 "$work/service.log")"

  QUORV_SERVICE_ENDPOINT=$pipe start_client "$work/client.log"
  client=$started
  click_connect "$work/client.log"
  within 30 log_has '运行模式: 服务' || fail "the client did not use the service: $(app_log | tail -5)"
  within 60 singbox_running || fail "the service did not start sing-box: $(tail -5 "$work/service.log")"
  within 120 log_has 'VPN服务启动失败，请检查配置或网络连接' ||
    fail "the verifier did not give up: $(app_log | tail -5)"
  within 30 log_has '[VpnService] 连接操作完成' || fail "the connect did not finish"
  within 10 singbox_stopped || fail "sing-box outlived the failed connect"
  [ -z "$screenshot" ] || screenshot_window "$screenshot"

  tray_exit
  wait_for_exit "$client" 30
  [ "$code" = 0 ] || fail "exit code $code after 退出"
  ended "$service" && fail "the service ended with its client"
  singbox_running && fail "sing-box outlived the client"
  return 0
}
