#!/usr/bin/env bash
# Runs ControlBoard.exe under wine on a private X server and checks its real
# window from another process with wintool.exe:
#   device        two simulated devices (4 and 2 lines) on COM5 and COM6: the
#                 headers, one row per line, and the board through an
#                 answered call, a missed call and an outgoing call; closing
#                 stops the devices: their ports close while the program is
#                 still inside its close; with TELO_LINE_SERVER_EXE set
#                 (LineServer.exe) the same, the devices on another PC
#                 behind that line server (a second prefix)
#   nodevice      no device answers: "啟動失敗!!" with the error icon, the
#                 headers over an empty list
#   unregistered  the control is not registered: a message says so and the
#                 program ends with 1
set -euo pipefail
build=$1 devsim=$2 exe=$3 wintool=$4 ocx=$5 case=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" "controlboard-$case"

source "$here/../support/window_test.sh"

# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
if [[ $case == device ]]; then
  wt_devsim_fed "$devsim" --log "$WT_TMP/devsim.log" -d "lines=4,serial=CB-1,link=$WT_TMP/dev1" \
    -d "lines=2,serial=CB-2,link=$WT_TMP/dev2"
  if [[ -n ${TELO_LINE_SERVER_EXE:-} ]]; then
    # The devices sit on another PC, behind a line server (a second prefix).
    source "$here/../support/line_server_pc.sh"
    line_server_pc "$TELO_LINE_SERVER_EXE"
  else
    wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || fail "the simulator made no ports"
    wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"
  fi
fi
wt_cjk_fonts || fail "could not set the font replacements"
if [[ $case != unregistered ]]; then
  wt_run regsvr32 /s "$(winepath -w "$ocx")" || fail "registration failed"
fi

timeout 540 "$WT_WINERUN" "$exe" >"$WT_TMP/app.out" 2>&1 &
app=$!
wt_track "$app"

case $case in
  unregistered)
    message=$(tool message ControlBoard) || fail "no message box"
    [[ $message == icon=error$'\n'*norvanetelo.TELO* ]] || fail "message: [$message]"
    rc=0
    wait "$app" || rc=$?
    expect "exit code without the control" 1 "$rc"
    echo "ok: $case"
    exit 0
    ;;
  nodevice)
    expect "message box" $'icon=error\n啟動失敗!!' "$(tool message ControlBoard)"
    tool wait Form1 >/dev/null || fail "no window after the failed start"
    expect_empty_list "rows" $'96\t線路\n96\t電話\n96\t響鈴\n96\t舉機'
    ;;
  device)
    cell 6 1 6
    expect "rows" $'1\t\t\t\n2\t\t\t\n3\t\t\t\n4\t\t\t\n5\t\t\t\n6\t\t\t' "$(tool listview Form1)"
    # Inner area 407 x 162, the list filling it.
    expect "client area" "0 0 407 162" "$(tool rect Form1)"
    expect "ListView1" "0 0 407 162" "$(tool rect Form1 SysListView32)"
    # Resized, the list still fills the inner area.
    tool resize Form1 600 300 >/dev/null || fail "could not resize the window"
    expect_soon "ListView1 after a resize" "0 0 600 300" rect Form1 SysListView32

    # Answered: pickup before ring stop keeps the number; hang-up clears.
    echo "1.2 callerid 0912345678" >&7
    echo "1.2 ring" >&7
    cell 2 2 0912345678
    cell 2 3 On
    echo "1.2 offhook" >&7
    cell 2 4 Yes
    cell 2 3 ""
    cell 2 2 0912345678
    echo "1.2 digit 5" >&7
    cell 2 2 09123456785
    echo "1.2 onhook" >&7
    cell 2 4 ""
    cell 2 2 ""

    # Missed, on the second device's first line (line 5).
    echo "2.1 callerid 0277001234" >&7
    echo "2.1 ring" >&7
    cell 5 2 0277001234
    cell 5 3 On
    echo "2.1 ringstop" >&7
    cell 5 3 ""
    cell 5 2 ""

    # Outgoing: the digits build the number, the hang-up clears it.
    echo "1.3 offhook" >&7
    echo "1.3 digits 123 gap=50" >&7
    cell 3 2 123
    cell 3 4 Yes
    echo "1.3 onhook" >&7
    cell 3 2 ""
    expect "rows after the calls" $'1\t\t\t\n2\t\t\t\n3\t\t\t\n4\t\t\t\n5\t\t\t\n6\t\t\t' "$(tool listview Form1)"
    ;;
  *) fail "unknown case $case" ;;
esac

if [[ $case == device && -z ${TELO_LINE_SERVER_EXE:-} ]]; then
  # Closing stops the devices through the control: both ports close before
  # the window is gone.
  close_window_stopping "ControlBoard" 1 2
else
  close_window "ControlBoard"
fi
echo "ok: $case"
