#!/usr/bin/env bash
# Runs SerialBoard.exe under wine on a private X server and checks its real
# window from another process with wintool.exe:
#   device    a simulated four-line device on COM3: the prompt answered "3",
#             the label, rows, columns and layout, a scripted set of calls;
#             leaves a screenshot in <out>/serialboard.png
#   badanswer the prompt answered "abc": "輸入錯誤!!", the window without a port
#   noport    the prompt answered "9" with no COM9: "無法開啟 COM9 !!"
#   reconnect the device on COM3 is unplugged: the label says the port is
#             lost; plugged in again, the program opens COM3 by itself, the
#             label says so and frames reach the rows again
set -euo pipefail
build=$1 devsim=$2 exe=$3 wintool=$4 out=$5 case=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" "serialboard-$case"
mkdir -p "$out"

source "$here/../support/window_test.sh"

# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
wt_cjk_fonts || fail "could not set the font replacements"

if [[ $case == device || $case == reconnect ]]; then
  wt_devsim_fed "$devsim" --log "$WT_TMP/devsim.log" -d "lines=4,serial=SB-0042,link=$WT_TMP/dev1"
  wt_wait_for_paths "$WT_TMP/dev1" || fail "the simulator made no port"
  wt_declare_ports COM3 "$WT_TMP/dev1"
fi

timeout 540 "$WT_WINERUN" "$exe" >"$WT_TMP/app.out" 2>&1 &
app=$!
wt_track "$app"

# label_soon <what> <text>: waits up to 30 s until the label reads <text>.
label_soon() {
  local got= deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    got=$(tool text Form1 Static 1) && [[ $got == "$2" ]] && return 0
    sleep 0.2
  done
  fail "$1: wanted [$2], got [$got]"
}

# log_soon <line> <text>: waits up to 30 s until the simulator has logged
# the line <text> at or after line <line> of its log.
log_soon() {
  local deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    tail -n "+$1" "$WT_TMP/devsim.log" | grep -qxF "$2" && return 0
    sleep 0.1
  done
  fail "the simulator did not log [$2]"
}

answer=3
[[ $case == badanswer ]] && answer=abc
[[ $case == noport ]] && answer=9
columns=$'60\t線路\n200\t電話\n60\t響鈴\n60\t舉機'
prompt=$(tool answer SerialBoard "$answer") || fail "no input box"
expect "prompt" '請輸入來電裝置所使用的 COM PORT\r\n\r\n\r\n例如：COM3 請輸入 3' "$prompt"

case $case in
  badanswer | noport)
    message=$(tool message SerialBoard) || fail "no message box"
    want='無法開啟 COM9 !!'
    [[ $case == badanswer ]] && want='輸入錯誤!!'
    expect "message box" "icon=error"$'\n'"$want" "$message"
    # The window comes up anyway, with no port and no rows.
    expect "label" "裝置序號：" "$(tool text Form1 Static 1)"
    expect_empty_list "rows" "$columns"
    ;;
  device)
    cell 4 1 4
    expect "label" "裝置序號：SB-0042" "$(tool text Form1 Static 1)"
    expect "rows" $'1\t\t\t\n2\t\t\t\n3\t\t\t\n4\t\t\t' "$(tool listview Form1)"
    expect "columns" "$columns" "$(tool columns Form1)"
    # Twips at 96 dpi, 15 to the pixel.
    expect "client area" "0 0 421 134" "$(tool rect Form1)"
    expect "ListView1" "6 6 407 94" "$(tool rect Form1 SysListView32)"
    expect "Label1" "6 110 407 13" "$(tool rect Form1 Static)"

    # A call nobody answers: the number and "On", then nothing.
    echo "1.2 callerid 0912345678" >&7
    echo "1.2 ring" >&7
    cell 2 2 0912345678
    cell 2 3 On
    echo "1.2 ring" >&7
    DISPLAY=$DISPLAY import -window root "$out/serialboard.png" || fail "no screenshot"
    echo "1.2 ringstop" >&7
    cell 2 3 ""
    cell 2 2 ""

    # Picked up while ringing: the number stays until the hang-up.
    echo "1.3 callerid 0223456789" >&7
    echo "1.3 ring" >&7
    cell 3 3 On
    echo "1.3 offhook" >&7
    cell 3 4 Yes
    echo "1.3 ringstop" >&7
    cell 3 3 ""
    cell 3 2 0223456789
    echo "1.3 digits 5# gap=50" >&7
    cell 3 2 0223456789'5#'
    echo "1.3 onhook" >&7
    cell 3 4 ""
    cell 3 2 ""

    # Dialled digits accumulate; a frame cut in two with noise around it is
    # shown once; a frame for a line the device does not have is skipped and
    # the next one still counts.
    echo "1.1 offhook" >&7
    echo "1.1 digits 025 gap=50" >&7
    cell 1 2 025
    echo 'raw 1 "noiseSS1"' >&7
    cell 1 2 025
    echo 'raw 1 "57XjunkSS7155XSS158X"' >&7
    cell 1 2 02578
    expect "rows after the calls" $'1\t02578\t\tYes\n2\t\t\t\n3\t\t\t\n4\t\t\t' "$(tool listview Form1)"
    grep -qx "rx 1 TT00X" "$WT_TMP/devsim.log" || fail "no identity request reached the device"
    ;;
  reconnect)
    # The device's label, then the port's state after an ideographic space.
    label="裝置序號：SB-0042"
    lost="$label　連接埠已中斷，等待裝置重新連接…"
    back="$label　連接埠已恢復"
    cell 4 1 4
    expect "label" "$label" "$(tool text Form1 Static 1)"
    echo "1.2 callerid 0912345678" >&7
    cell 2 2 0912345678

    from=$(($(wc -l <"$WT_TMP/devsim.log") + 1))
    echo "unplug 1" >&7
    label_soon "label after the unplug" "$lost"
    # The rows keep what they showed.
    cell 2 2 0912345678
    log_soon "$from" "unplug 1"

    from=$(($(wc -l <"$WT_TMP/devsim.log") + 1))
    echo "plug 1" >&7
    # Nobody typed anything: the program opens COM3 again on its own and
    # asks the device who it is, whose answer builds the rows anew.
    log_soon "$from" "open 1"
    log_soon "$from" "rx 1 TT00X"
    label_soon "label once the port is back" "$back"
    cell 2 2 ""
    echo "1.3 callerid 0223456789" >&7
    cell 3 2 0223456789
    expect "rows after the return" $'1\t\t\t\n2\t\t\t\n3\t0223456789\t\t\n4\t\t\t' "$(tool listview Form1)"
    ;;
  *) fail "unknown case $case" ;;
esac

close_window "SerialBoard"
echo "ok: $case"
