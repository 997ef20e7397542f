#!/usr/bin/env bash
# Runs MessageBoard.exe or CallbackBoard.exe under wine on a private X server
# and checks its real window from another process with wintool.exe:
#   device     two simulated devices (4 and 2 lines) on COM5 and COM6: caption
#              bars, columns, one row per line, the layout; an answered call,
#              a missed call, an outgoing call, a lift without dialling and a
#              call answered without a ring, on the line board and in the
#              call log; the layout after resizing; closing stops the
#              devices: their ports close while the program is still inside
#              its close
#   nodevice   no device answers: "啟動失敗!!" with the error icon, the
#              columns over an empty line board
#   nolibrary  the program alone in a folder without norvanetelo.dll: the
#              first call of the library says what is missing and ends it
#   healing    the library heals its devices behind the window: device 1
#              (COM5) is unplugged during a ring and during a talk, and the
#              board ends both calls; it is plugged back in, first behind
#              COM5 and then behind COM8, and its frames reach the same rows
#              again; a stranger on COM7 while it is lost adds no rows; after
#              a resume broadcast it answers nothing (it slept), so its call
#              ends, its port is opened anew and it is heard again
#
# MessageBoard's device message goes through the window procedure it puts in
# place of the form's own. That procedure hands every message on unchanged,
# and a device message changes nothing in the form's own procedure, so what
# a test can see of the hand-over is (a) the board following the device, so
# the message reached the replacement, and (b) the form's own procedure still
# answering everything behind it: the layout on WM_SIZE, the caption bars'
# colours on WM_CTLCOLORSTATIC, the caption on WM_GETTEXT, the devices
# stopped on WM_CLOSE (here, and in tests/forms over a recording library).
# That the replacement was put in place at all shows in the window's
# procedure becoming an ANSI one (it is set with the ANSI function);
# CallbackBoard's stays wide. The order (the device message is handled first
# and then passed on, its result returned) is tested natively in
# board_form_test.
set -euo pipefail
build=$1 devsim=$2 exe=$3 wintool=$4 case=$5
program=$(basename "$exe" .exe)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" "$program-$case"

FAIL_CONTEXT="$program $case"
source "$here/../support/window_test.sh"
# board|log row column text: waits for a cell of the line board (list 1) or
# the call log (list 2).
cell() {
  local list=1
  [[ $1 == log ]] && list=2
  shift
  tool --list $list waitcell Form1 "$@" 5000 >/dev/null ||
    fail "list $list cell $1,$2 is [$(tool --list $list waitcell Form1 "$1" "$2" "$3" 0)], not [$3]"
}
rows() { tool --list "$1" listview Form1; }
now() { date +%s.%N; }

# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
wt_cjk_fonts || fail "could not set the font replacements"
# Formats of our own, so that the start time can only be right if the
# program writes it through the user's locale.
wt_run reg add 'HKCU\Control Panel\International' /v sShortDate /d 'dd.MM.yyyy' /f >/dev/null &&
  wt_run reg add 'HKCU\Control Panel\International' /v sTimeFormat /d 'HH-mm-ss' /f >/dev/null ||
  fail "could not set the date and time formats"

if [[ $case == device ]]; then
  wt_devsim_fed "$devsim" --log "$WT_TMP/devsim.log" -d "lines=4,serial=MB-1,link=$WT_TMP/dev1" \
    -d "lines=2,serial=MB-2,link=$WT_TMP/dev2"
  wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || fail "the simulator made no ports"
  wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"
fi
if [[ $case == healing ]]; then
  # Device 3 is a stranger: another serial number, plugged in only while
  # device 1 is lost. Device 1 moves to dev1b (COM8) later: a port is
  # declared and listed only over a path that exists, so a stand-in file is
  # there while it is declared, and nothing before the move.
  wt_devsim_fed "$devsim" --log "$WT_TMP/devsim.log" -d "lines=4,serial=MB-1,link=$WT_TMP/dev1" \
    -d "lines=2,serial=MB-2,link=$WT_TMP/dev2" -d "lines=2,serial=MB-9,link=$WT_TMP/dev3"
  wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" "$WT_TMP/dev3" || fail "the simulator made no ports"
  touch "$WT_TMP/dev1b"
  wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2" COM7 "$WT_TMP/dev3" COM8 "$WT_TMP/dev1b"
  rm "$WT_TMP/dev1b"
  echo "unplug 3" >&7
  wt_wait_for_gone "$WT_TMP/dev3" || fail "the stranger was not unplugged"
fi
if [[ $case == nolibrary ]]; then
  mkdir "$WT_TMP/alone"
  cp "$exe" "$WT_TMP/alone/"
  exe=$WT_TMP/alone/$(basename "$exe")
else
  [[ -f $(dirname "$exe")/norvanetelo.dll ]] || fail "norvanetelo.dll is not beside $exe"
fi

timeout 540 "$WT_WINERUN" "$exe" >"$WT_TMP/app.out" 2>&1 &
app=$!
wt_track "$app"

# The start time text "dd.MM.yyyy HH-mm-ss" as seconds since the epoch.
epoch_of() {
  [[ $1 =~ ^([0-9]{2})\.([0-9]{2})\.([0-9]{4})\ ([0-9]{2})-([0-9]{2})-([0-9]{2})$ ]] ||
    fail "start time [$1] is not in the user's formats"
  date -d "${BASH_REMATCH[3]}-${BASH_REMATCH[2]}-${BASH_REMATCH[1]} ${BASH_REMATCH[4]}:${BASH_REMATCH[5]}:${BASH_REMATCH[6]}" +%s
}
# A start time between two moments the test took (the text has whole seconds).
start_between() {
  local what=$1 text=$2 from=$3 to=$4 at
  at=$(epoch_of "$text")
  ((at >= ${from%.*} && at <= ${to%.*})) || fail "$what: start time [$text] not between $from and $to"
}

line_columns=$'96\t線路\n96\t電話號碼\n96\t二次撥碼\n96\t響鈴\n96\t舉機'
log_columns=$'120\t時間\n96\t線路\n96\t撥出/撥入\n96\t電話號碼\n96\t二次撥碼\n96\t通話秒數'
columns_and_bars() {
  expect "line board columns" "$line_columns" "$(tool --list 1 columns Form1)"
  expect "call log columns" "$log_columns" "$(tool --list 2 columns Form1)"
  expect "first caption bar" "線路狀態" "$(tool text Form1 Static 1)"
  expect "second caption bar" "通話記錄" "$(tool text Form1 Static 2)"
}

# client-width log-height: the four controls as the form lays them out,
# the call log as high as `log`; read until they settle after a resize.
layout_is() {
  local w=$1 log=$2
  expect_soon "ListView2" "0 124 $w $log" rect Form1 SysListView32 2
  expect "Label1" "0 0 $w 16" "$(tool rect Form1 Static 1)"
  expect "ListView1" "0 16 $w 88" "$(tool rect Form1 SysListView32 1)"
  expect "Label2" "0 108 $w 16" "$(tool rect Form1 Static 2)"
}

case $case in
  nolibrary)
    expect "message box" $'icon=error\nFile not found: norvanetelo.dll' "$(tool message "$program")"
    rc=0
    wait "$app" || rc=$?
    [[ $rc -eq 53 ]] || fail "the program ended with $rc, not 53 (file not found)"
    echo "ok: $program $case"
    exit 0
    ;;
  nodevice)
    expect "message box" $'icon=error\n啟動失敗!!' "$(tool message "$program")"
    tool wait Form1 >/dev/null || fail "no window after the failed start"
    columns_and_bars
    expect_empty_list "line board" "$line_columns" --list 1
    expect_empty_list "call log" "$log_columns" --list 2
    ;;
  device)
    cell board 6 1 6
    columns_and_bars
    expect "line board" $'1\t\t\t\t\n2\t\t\t\t\n3\t\t\t\t\n4\t\t\t\t\n5\t\t\t\t\n6\t\t\t\t' "$(rows 1)"
    expect_empty_list "call log" "$log_columns" --list 2
    expect "client area" "0 0 623 360" "$(tool rect Form1)"
    layout_is 623 236
    expect "first caption bar's colour" 60A0E0 "$(tool pixel Form1 Static 1 3 3)"
    expect "second caption bar's colour" 60B060 "$(tool pixel Form1 Static 2 3 3)"
    if [[ $program == MessageBoard ]]; then
      expect "window procedure" ansi "$(tool charset Form1)"
    else
      expect "window procedure" unicode "$(tool charset Form1)"
    fi

    # Answered on line 2: the first ring stamps the start; the talk time
    # runs from pickup to hang-up, at least the 2 s the device waits between
    # them and at most the time from sending the pickup to seeing the
    # hang-up.
    echo "1.2 callerid 0912345678" >&7
    t0=$(now)
    echo "1.2 ring" >&7
    cell board 2 4 1
    t1=$(now)
    cell board 2 2 0912345678
    echo "1.2 ring" >&7
    cell board 2 4 2
    talk_from=$(now)
    echo "1.2 offhook" >&7
    cell board 2 5 Yes
    cell board 2 4 ""
    echo "wait 2s" >&7
    echo "1.2 digit 5" >&7
    cell board 2 3 5
    echo "1.2 onhook" >&7
    cell board 2 5 ""
    talk_to=$(now)
    cell board 2 2 ""
    cell board 2 3 ""
    cell log 1 2 2
    IFS=$'\t' read -r start line direction number dtmfs talk <<<"$(rows 2 | sed -n 1p)"
    start_between "answered call" "$start" "$t0" "$t1"
    expect "answered call" $'2\t撥入\t0912345678\t5' "$line"$'\t'"$direction"$'\t'"$number"$'\t'"$dtmfs"
    longest=$(awk -v a="$talk_from" -v b="$talk_to" 'BEGIN { printf "%d", b - a + 0.5 }')
    ((talk >= 2 && talk <= longest)) || fail "answered call: talk time [$talk], not 2 to $longest"

    # Missed on the second device's first line (line 5): written at the ring
    # stop, with no talk time.
    echo "2.1 callerid 0277001234" >&7
    t0=$(now)
    echo "2.1 ring" >&7
    cell board 5 4 1
    t1=$(now)
    cell board 5 2 0277001234
    echo "2.1 ringstop" >&7
    cell board 5 4 ""
    cell board 5 2 ""
    cell log 2 2 5
    IFS=$'\t' read -r start rest <<<"$(rows 2 | sed -n 2p)"
    start_between "missed call" "$start" "$t0" "$t1"
    expect "missed call" $'5\t撥入\t0277001234\t\t0' "$rest"

    # Outgoing on line 3: the pickup stamps the start; the digits build the
    # number; hung up inside the dial window, so no talk time.
    t0=$(now)
    echo "1.3 offhook" >&7
    cell board 3 5 Yes
    t1=$(now)
    echo "1.3 digits 123 gap=50" >&7
    cell board 3 2 123
    echo "1.3 onhook" >&7
    cell board 3 2 ""
    cell log 3 2 3
    IFS=$'\t' read -r start rest <<<"$(rows 2 | sed -n 3p)"
    start_between "outgoing call" "$start" "$t0" "$t1"
    expect "outgoing call" $'3\t撥出\t123\t\t0' "$rest"

    # A lift and put-down without dialling on line 4 writes nothing. A call
    # answered without a ring on line 6 never stamped a start: the zero date
    # is the time of midnight alone. Its talk time runs from the pickup, so
    # it is at most the time from sending the pickup to seeing the record.
    echo "1.4 offhook" >&7
    cell board 4 5 Yes
    echo "1.4 onhook" >&7
    cell board 4 5 ""
    echo "2.2 callerid 0800111222" >&7
    cell board 6 2 0800111222
    talk_from=$(now)
    echo "2.2 offhook" >&7
    cell board 6 5 Yes
    echo "2.2 onhook" >&7
    cell log 4 2 6
    talk_to=$(now)
    IFS=$'\t' read -r start rest <<<"$(rows 2 | sed -n 4p)"
    expect "call answered without a ring" $'00-00-00\t6\t撥入\t0800111222\t' "$start"$'\t'"${rest%$'\t'*}"
    talk=${rest##*$'\t'}
    longest=$(awk -v a="$talk_from" -v b="$talk_to" 'BEGIN { printf "%d", b - a + 0.5 }')
    [[ $talk =~ ^[0-9]+$ ]] && ((talk <= longest)) ||
      fail "call answered without a ring: talk time [$talk], not 0 to $longest"
    expect "call log rows" 4 "$(rows 2 | wc -l)"
    expect "line board after the calls" $'1\t\t\t\t\n2\t\t\t\t\n3\t\t\t\t\n4\t\t\t\t\n5\t\t\t\t\n6\t\t\t\t' \
      "$(rows 1)"

    # Wider and taller: every control as wide, only the call log taller.
    tool resize Form1 900 500 || fail "could not resize the window"
    layout_is 900 376
    # Lower than the second caption bar: the controls follow the width, the
    # call log keeps its height.
    tool resize Form1 400 60 || fail "could not resize the window"
    layout_is 400 376
    read -r _ _ w h <<<"$(tool rect Form1)"
    ((h < 124)) || fail "the window would not get lower than the caption bar ($w x $h)"
    tool resize Form1 623 360 || fail "could not resize the window"
    layout_is 623 236
    # The board still follows the device after all that.
    echo "1.1 callerid 0911000111" >&7
    cell board 1 2 0911000111
    ;;
  healing)
    # mark: the simulator's log from here on is what log_soon reads.
    mark() { from=$(($(wc -l <"$WT_TMP/devsim.log") + 1)); }
    # log_soon <line...>: waits up to 20 s until the simulator has logged
    # each line, in this order, since the mark.
    log_soon() {
      local deadline=$((SECONDS + 20)) want
      want=$(printf '%s\n' "$@")
      while ((SECONDS < deadline)); do
        tail -n "+$from" "$WT_TMP/devsim.log" |
          awk -v want="$want" 'BEGIN { n = split(want, w, "\n") }
                               got < n && $0 == w[got + 1] { got++ }
                               END { exit got == n ? 0 : 1 }' && return 0
        sleep 0.1
      done
      fail "the simulator did not log [$*] in this order"
    }
    # plugged_back <devsim command...>: plugs device 1 in as told; it is back
    # once the library has asked it who it is on its own.
    plugged_back() {
      mark
      echo "$*" >&7
      log_soon "open 1" "rx 1 TT00X" "tx 1 SS4FMB-1X"
    }
    unplugged() {
      mark
      echo "unplug 1" >&7
      log_soon "unplug 1"
    }
    board_is() { expect "$1" "$2" "$(rows 1)"; }
    idle=$'1\t\t\t\t\n2\t\t\t\t\n3\t\t\t\t\n4\t\t\t\t\n5\t\t\t\t\n6\t\t\t\t'

    cell board 6 1 6
    board_is "line board" "$idle"

    # Ringing on line 2 when device 1 goes: the ring ends as if the device
    # had said so, a missed call. The other device goes on.
    echo "1.2 callerid 0912345678" >&7
    echo "1.2 ring" >&7
    cell board 2 4 1
    cell board 2 2 0912345678
    unplugged
    cell board 2 4 ""
    cell board 2 2 ""
    cell log 1 2 2
    IFS=$'\t' read -r _ rest <<<"$(rows 2 | sed -n 1p)"
    expect "call missed when the device went" $'2\t撥入\t0912345678\t\t0' "$rest"
    echo "2.1 callerid 0277001234" >&7
    cell board 5 2 0277001234

    # Back behind its own port: the same rows hear it.
    plugged_back plug 1
    echo "1.1 callerid 0911000111" >&7
    cell board 1 2 0911000111

    # Talking on line 3 when device 1 goes: it hangs up, the talk time runs
    # to the loss.
    echo "1.3 callerid 0223456789" >&7
    echo "1.3 ring" >&7
    cell board 3 4 1
    talk_from=$(now)
    echo "1.3 offhook" >&7
    cell board 3 5 Yes
    echo "wait 2s" >&7
    echo "echo talked" >&7
    mark
    log_soon "echo talked"
    unplugged
    cell board 3 5 ""
    cell board 3 2 ""
    cell log 2 2 3
    talk_to=$(now)
    # read would run the empty touch-tone cell into its neighbours: the talk
    # time is cut off the end instead.
    IFS=$'\t' read -r _ rest <<<"$(rows 2 | sed -n 2p)"
    expect "call cut when the device went" $'3\t撥入\t0223456789\t' "${rest%$'\t'*}"
    talk=${rest##*$'\t'}
    longest=$(awk -v a="$talk_from" -v b="$talk_to" 'BEGIN { printf "%d", b - a + 0.5 }')
    [[ $talk =~ ^[0-9]+$ ]] && ((talk >= 2 && talk <= longest)) ||
      fail "call cut when the device went: talk time [$talk], not 2 to $longest"
    board_is "line board after the losses" $'1\t0911000111\t\t\t\n2\t\t\t\t\n3\t\t\t\t\n4\t\t\t\t\n5\t0277001234\t\t\t\n6\t\t\t\t'

    # Back behind its own port again, then moved behind COM8.
    plugged_back plug 1
    echo "1.4 callerid 0933000444" >&7
    cell board 4 2 0933000444
    unplugged
    plugged_back plug 1 "link=$WT_TMP/dev1b"
    echo "1.2 callerid 0955000222" >&7
    cell board 2 2 0955000222

    # A stranger on COM7 while device 1 is lost: asked, not taken, closed.
    unplugged
    mark
    echo "plug 3" >&7
    log_soon "open 3" "rx 3 TT00X" "tx 3 SS2FMB-9X" "close 3"
    # Asked again a look later, and closed again.
    mark
    log_soon "open 3" "rx 3 TT00X" "close 3"
    echo "unplug 3" >&7
    expect "rows with a stranger about" 6 "$(rows 1 | wc -l)"
    echo "2.2 callerid 0800111222" >&7
    cell board 6 2 0800111222
    board_is "line board with a stranger about" \
      $'1\t0911000111\t\t\t\n2\t0955000222\t\t\t\n3\t\t\t\t\n4\t0933000444\t\t\t\n5\t0277001234\t\t\t\n6\t0800111222\t\t\t'
    plugged_back plug 1
    echo "1.3 callerid 0966000333" >&7
    cell board 3 2 0966000333

    # The system resumes while device 1 sleeps with a call ringing on line
    # 1: it answers nothing, so the call ends, its port is opened anew, which
    # wakes it, and it is heard again. Device 2 answers and stays.
    echo "1.1 callerid 0944000777" >&7
    echo "1.1 ring" >&7
    cell board 1 4 1
    cell board 1 2 0944000777
    mark
    echo "deaf 1" >&7
    log_soon "deaf 1"
    mark
    tool broadcast-resume 10000 || fail "could not broadcast the resume"
    cell board 1 4 ""
    cell board 1 2 ""
    cell log 3 2 1
    IFS=$'\t' read -r _ rest <<<"$(rows 2 | sed -n 3p)"
    expect "call missed when the device slept" $'1\t撥入\t0944000777\t\t0' "$rest"
    log_soon "rx 2 TT00X" "tx 2 SS2FMB-2X"
    log_soon "rx 1 TT00X" "close 1" "open 1" "hearing 1" "rx 1 TT00X" "tx 1 SS4FMB-1X"
    tail -n "+$from" "$WT_TMP/devsim.log" | grep -qx "close 2" && fail "device 2 answered the resume and was closed"
    echo "1.4 callerid 0977000555" >&7
    cell board 4 2 0977000555
    echo "2.1 callerid 0288000666" >&7
    cell board 5 2 0288000666
    ;;
  *) fail "unknown case $case" ;;
esac

if [[ $case == device || $case == healing ]]; then
  # Both ports close before the window is gone: the program's own stop, not
  # its exit.
  close_window_stopping "$program" 1 2
else
  close_window "$program"
fi
echo "ok: $program $case"
