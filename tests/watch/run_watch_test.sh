#!/usr/bin/env bash
# Runs MessageWatch.exe or CallbackWatch.exe under wine on a private X server
# and checks its real window from another process with wintool.exe:
#   device    two simulated devices (4 and 2 lines) on COM5 and COM6: the
#             window's size and place, caption bars, colours, both grids'
#             columns and rows; an answered call with touch-tone digits, a
#             missed call and an outgoing call on the line board and in the
#             call log (start times in the user's date and time formats);
#             a click selects one cell; the splitter resizes the line board
#             within its limits; closing stops the devices: their ports
#             close while the program is still inside its close
#   nodevice  no device answers: "啟動失敗!!" in a plain box, the line board
#             keeps 9 rows without line numbers; a device message still
#             reaches MessageWatch's line board, not CallbackWatch's (it
#             registered nothing)
set -euo pipefail
build=$1 devsim=$2 exe=$3 wintool=$4 program=$5 case=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" "$program-$case"

source "$here/../support/window_test.sh"
fail_details() {
  echo "--- line board"; tool grid Form1 1 0 || true
  echo "--- call log"; tool grid Form1 2 0 || true
}
# board|log row column text: waits until the cell reads text.
cell() {
  local grid=1
  [[ $1 == log ]] && grid=2
  tool waitgrid Form1 "$grid" "$2" "$3" "$4" 5000 >/dev/null ||
    fail "$1 cell $2,$3 is [$(tool waitgrid Form1 "$grid" "$2" "$3" "$4" 0)], not [$4]"
}
# Drives the simulator; "wait" lines pause it, so the device times the call.
say() { printf '%s\n' "$@" >&7; }

# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
wt_cjk_fonts || fail "could not set the font replacements"
# The user's own date and time formats, so that the call log shows that it
# asks the locale rather than writing a fixed format.
wt_run reg add 'HKCU\Control Panel\International' /v sShortDate /d dd.MM.yyyy /f >/dev/null &&
  wt_run reg add 'HKCU\Control Panel\International' /v sTimeFormat /d "HH 'h' mm 'm' ss 's'" /f >/dev/null ||
  fail "could not set the date and time formats"

if [[ $case == device ]]; then
  wt_devsim_fed "$devsim" --log "$WT_TMP/devsim.log" -d "lines=4,serial=MW-1,link=$WT_TMP/dev1" \
    -d "lines=2,serial=MW-2,link=$WT_TMP/dev2"
  wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || fail "the simulator made no ports"
  wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"
fi

timeout 540 "$WT_WINERUN" "$exe" >"$WT_TMP/app.out" 2>&1 &
app=$!
wt_track "$app"

height=507
[[ $program == CallbackWatch ]] && height=500
line_headers=$'線路\t電話號碼\t二次撥碼\t響鈴\t舉機'
log_headers=$'時間\t線路\t撥出/撥入\t電話號碼\t二次撥碼\t通話秒數'

# The start time of a call log row, as seconds since the epoch; fails unless
# it is in the user's formats: dd.MM.yyyy HH 'h' mm 'm' ss 's'.
start_seconds() {
  local text=$1
  [[ $text =~ ^([0-9]{2})\.([0-9]{2})\.([0-9]{4})\ ([0-9]{2})\ h\ ([0-9]{2})\ m\ ([0-9]{2})\ s$ ]] ||
    fail "start time [$text] is not in the user's formats"
  local m=("${BASH_REMATCH[@]}")
  date -d "${m[3]}-${m[2]}-${m[1]} ${m[4]}:${m[5]}:${m[6]}" +%s
}
# log row: the start time lies between two readings of the clock (whole
# seconds: the text has no fraction).
started_between() {
  local at
  at=$(start_seconds "$(tool grid Form1 2 | sed -n "$(($1 + 1))p" | cut -f1)")
  ((at >= $2 && at <= $3)) || fail "log row $1 started at $at, not within $2..$3"
}

case $case in
  nodevice)
    expect "message box" $'icon=none\n啟動失敗!!' "$(tool message "$program")"
    tool wait Form1 >/dev/null || fail "no window after the failed start"
    expect "line board" "$line_headers$(printf '\n\t\t\t\t%.0s' {1..8})" "$(tool grid Form1 1)"
    expect "call log" "$log_headers"$'\n\t\t\t\t\t' "$(tool grid Form1 2)"
    # Off hook (41) on line 3, as the library would deliver it.
    expect "message result" 0 "$(tool send Form1 1192 41 3)"
    if [[ $program == MessageWatch ]]; then
      cell board 3 4 Yes
    else
      # Nothing registered, and the window itself does not handle the message.
      expect "row 3" $'\t\t\t\t' "$(tool grid Form1 1 | sed -n 4p)"
    fi
    ;;
  device)
    cell board 6 0 6
    expect "line board" "$line_headers"$'\n1\t\t\t\t\n2\t\t\t\t\n3\t\t\t\t\n4\t\t\t\t\n5\t\t\t\t\n6\t\t\t\t' \
      "$(tool grid Form1 1)"
    expect "call log" "$log_headers"$'\n\t\t\t\t\t' "$(tool grid Form1 2)"
    info=$(tool gridinfo Form1 1)
    expect "line board" $'rows 7\nrowheight 20\nwidths 64 213 131 64 64\ntop 1\nselection 1 0' "$info"
    info=$(tool gridinfo Form1 2)
    expect "call log" $'rows 2\nrowheight 20\nwidths 122 55 63 132 99 64\ntop 1\nselection 1 0' "$info"

    # 570 wide, centred on the 1024 x 768 screen.
    expect "window" "227 $(((768 - height) / 2)) 570 $height" "$(tool frame Form1)"
    read -r _ _ width client <<<"$(tool rect Form1)"
    expect "Panel1" "0 0 $width 29" "$(tool rect Form1 TeloPanel 1)"
    expect "StringGrid1" "0 29 $width 108" "$(tool rect Form1 TeloStringGrid 1)"
    expect "Splitter1" "0 137 $width 5" "$(tool rect Form1 TeloSplitter 1)"
    expect "Panel2" "0 142 $width 29" "$(tool rect Form1 TeloPanel 2)"
    expect "StringGrid2" "0 171 $width $((client - 171))" "$(tool rect Form1 TeloStringGrid 2)"
    expect "Panel1 caption" "線路狀態" "$(tool text Form1 TeloPanel 1)"
    expect "Panel2 caption" "通話記錄" "$(tool text Form1 TeloPanel 2)"
    # Colours, away from the texts and the bevels.
    expect "Panel1 colour" 60A0E0 "$(tool pixel Form1 TeloPanel 1 5 14)"
    expect "Panel2 colour" 60B060 "$(tool pixel Form1 TeloPanel 2 5 14)"
    expect "line board header" A6CAF0 "$(tool pixel Form1 TeloStringGrid 1 50 15)"
    expect "call log header" C0DCC0 "$(tool pixel Form1 TeloStringGrid 2 100 15)"
    expect "an empty cell" FFFFFF "$(tool pixel Form1 TeloStringGrid 2 150 30)"
    expect "a grid line" C0C0C0 "$(tool pixel Form1 TeloStringGrid 2 150 41)"

    # Answered on line 2, with touch-tone digits; two seconds of talk.
    before=$(date +%s)
    say "1.2 callerid 0912345678" "1.2 ring"
    cell board 2 3 1
    after=$(date +%s)
    cell board 2 1 0912345678
    say "1.2 ring"
    cell board 2 3 2
    offhook_at=$(date +%s)
    say "1.2 offhook"
    cell board 2 4 Yes
    say "1.2 ringstop"
    cell board 2 3 ""
    cell board 2 1 0912345678
    say "1.2 digit 5" "1.2 digit #"
    cell board 2 2 "5#"
    expect "log before the hang-up" $'\t\t\t\t\t' "$(tool grid Form1 2 | sed -n 2p)"
    say "wait 2s" "1.2 onhook"
    cell log 1 1 2
    logged_at=$(date +%s)
    expect "line 2 after the hang-up" $'2\t\t\t\t' "$(tool grid Form1 1 | sed -n 3p)"
    started_between 1 "$before" "$after"
    row=$(tool grid Form1 2 | sed -n 2p | cut -f2-)
    [[ $row == $'2\t撥入\t0912345678\t5#\t'* ]] || fail "log row 1: [$row]"
    # At least the two seconds the device waited; at most the time from the
    # pickup command to the record's appearance (whole seconds, rounded).
    talk=${row##*$'\t'}
    [[ $talk =~ ^[0-9]+$ ]] && ((talk >= 2 && talk <= logged_at - offhook_at + 1)) ||
      fail "log row 1: talk time $talk, not within 2..$((logged_at - offhook_at + 1))"
    expect "rows after one call" "rows 2" "$(tool gridinfo Form1 2 | head -1)"

    # Missed on the second device's first line (line 5).
    before=$(date +%s)
    say "2.1 callerid 0277001234" "2.1 ring"
    cell board 5 3 1
    after=$(date +%s)
    cell board 5 1 0277001234
    say "2.1 ring"
    cell board 5 3 2
    say "2.1 ringstop"
    cell log 2 1 5
    expect "line 5 after the ring stop" $'5\t\t\t\t' "$(tool grid Form1 1 | sed -n 6p)"
    started_between 2 "$before" "$after"
    expect "log row 2" $'5\t撥入\t0277001234\t\t0' "$(tool grid Form1 2 | sed -n 3p | cut -f2-)"

    # Outgoing on line 3: timed from six seconds after the last digit, so a
    # hang-up before that has no talk time.
    before=$(date +%s)
    say "1.3 offhook"
    cell board 3 4 Yes
    after=$(date +%s)
    say "1.3 digits 0223 gap=50"
    cell board 3 1 0223
    cell board 3 2 ""
    say "1.3 onhook"
    cell log 3 1 3
    started_between 3 "$before" "$after"
    expect "log row 3" $'3\t撥出\t0223\t\t0' "$(tool grid Form1 2 | sed -n 4p | cut -f2-)"
    # A lift and put-down without a digit writes nothing.
    say "1.4 offhook"
    cell board 4 4 Yes
    say "1.4 onhook"
    cell board 4 4 ""
    expect "log rows" "rows 4" "$(tool gridinfo Form1 2 | head -1)"
    expect "line board after the calls" \
      "$line_headers"$'\n1\t\t\t\t\n2\t\t\t\t\n3\t\t\t\t\n4\t\t\t\t\n5\t\t\t\t\n6\t\t\t\t' "$(tool grid Form1 1)"

    # A click selects the cell under the mouse; a click on the header does not.
    tool drag Form1 TeloStringGrid 2 260 50 0 0 || fail "click"
    expect "selection" "selection 2 3" "$(tool gridinfo Form1 2 | tail -1)"
    tool drag Form1 TeloStringGrid 2 20 5 0 0 || fail "click"
    expect "selection after a header click" "selection 2 3" "$(tool gridinfo Form1 2 | tail -1)"

    # The splitter: down by 40, then beyond both limits (each grid keeps 30).
    tool drag Form1 TeloSplitter 1 100 2 0 40 || fail "drag"
    expect "StringGrid1 dragged" "0 29 $width 148" "$(tool rect Form1 TeloStringGrid 1)"
    expect "Splitter1 dragged" "0 177 $width 5" "$(tool rect Form1 TeloSplitter 1)"
    expect "StringGrid2 dragged" "0 211 $width $((client - 211))" "$(tool rect Form1 TeloStringGrid 2)"
    tool drag Form1 TeloSplitter 1 100 2 0 -500 || fail "drag"
    expect "StringGrid1 smallest" "0 29 $width 30" "$(tool rect Form1 TeloStringGrid 1)"
    tool drag Form1 TeloSplitter 1 100 2 0 1000 || fail "drag"
    expect "StringGrid2 smallest" "0 $((client - 30)) $width 30" "$(tool rect Form1 TeloStringGrid 2)"
    expect "StringGrid1 largest" "0 29 $width $((client - 29 - 5 - 29 - 30))" "$(tool rect Form1 TeloStringGrid 1)"
    ;;
  *) fail "unknown case $case" ;;
esac

if [[ $case == device ]]; then
  # Both ports close before the window is gone: the program's own stop, not
  # its exit.
  close_window_stopping "$program" 1 2
else
  close_window "$program"
fi
echo "ok: $program $case"
