#!/usr/bin/env bash
# Runs PollWatch.exe or PollBoard.exe under wine on a private X server and
# checks its real window from another process with wintool.exe:
#   device     two simulated devices (4 and 2 lines) on COM5 and COM6: the
#              columns, one row per line, the device lists, the layout; a
#              ringing line and an off-hook line shown by the ticks; "Swap"
#              with nothing chosen changes nothing, with devices 1 and 2
#              chosen moves the lines; closing: PollWatch closes the ports
#              as it closes its window, PollBoard leaves them open. Leaves a
#              screenshot in <out>/<program>.png
#   nodevice   no device answers: no message, the columns over an empty list,
#              empty device lists
#   nolibrary  (PollBoard) a copy of the program without norvanetelo.dll
#              beside it: the binder's not-found message, then the program ends
set -euo pipefail
build=$1 devsim=$2 exe=$3 wintool=$4 out=$5 case=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
program=$(basename "$exe" .exe)
wt_test_begin "$build" "$program-$case"
mkdir -p "$out"

FAIL_CONTEXT="$program $case"
source "$here/../support/window_test.sh"
# row <line> <cells...>: waits up to 5 s until the whole row reads so.
row() {
  local line=$1 want got
  shift
  want=$(IFS=$'\t'; echo "$*")
  got=$(tool waitrow Form1 "$line" "$want" 5000) || fail "row $line: wanted [$want], got [$got]"
}
# no_device <list> <text>: the list is there and offers no such device.
no_device() {
  local rc=0 got
  got=$(tool select Form1 "$1" "$2" 2>/dev/null) || rc=$?
  expect "device list $1 choosing $2" "3 no such item" "$rc $got"
}

case $program in
  PollWatch) yes=-1 no=0 bar=29 ;;
  PollBoard) yes=True no=False bar=31 ;;
  *) fail "unknown program" ;;
esac

# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb

if [[ $case == nolibrary ]]; then
  [[ $program == PollBoard ]] || fail "only PollBoard starts without its library"
  mkdir "$WT_TMP/alone"
  cp "$exe" "$WT_TMP/alone/"
  (cd "$WT_TMP/alone" && exec timeout 540 "$WT_WINERUN" "$WT_TMP/alone/$program.exe") >"$WT_TMP/app.out" 2>&1 &
  app=$!
  wt_track "$app"
  expect "message box" $'icon=error\nFile not found: norvanetelo.dll' "$(tool message "$program")"
  rc=0
  wait "$app" || rc=$?
  expect "exit code" 53 "$rc"
  echo "ok: $program $case"
  exit 0
fi

if [[ $case == device ]]; then
  wt_devsim_fed "$devsim" --log "$WT_TMP/devsim.log" -d "lines=4,serial=PW-A,link=$WT_TMP/dev1" \
    -d "lines=2,serial=PW-B,link=$WT_TMP/dev2"
  wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || fail "the simulator made no ports"
  wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"
fi

timeout 540 "$WT_WINERUN" "$exe" >"$WT_TMP/app.out" 2>&1 &
app=$!
wt_track "$app"
tool wait Form1 >/dev/null || fail "no window"

columns=$'60\tLine\n60\tDirection\n100\tCallerID\n100\tDialDigit\n100\tDTMFs\n60\tIsRing\n70\tRingCount\n60\tIsPickup\n80\tLastTalkTime\n80\tLineOfDevice'
expect "columns" "$columns" "$(tool columns Form1)"
# The list fills the inner area above the bar.
read -r _ _ width height <<<"$(tool rect Form1)"
expect "ListView1" "0 0 $width $((height - bar))" "$(tool rect Form1 SysListView32)"
expect "bar" "0 $((height - bar)) $width $bar" "$(tool rect Form1 PollBar)"
if [[ $program == PollBoard ]]; then
  expect "inner area" "795 202" "$width $height"
fi

case $case in
  nodevice)
    # The start made no row and no device to choose, and said nothing.
    expect_empty_list "rows" "$columns"
    no_device 1 1
    no_device 2 1
    tool message "$program" 300 >/dev/null 2>&1 && fail "a message box"
    tool click Form1 Swap || fail "Swap could not be pressed"
    ;;
  device)
    for line in 1 2 3 4 5 6; do
      device=1
      ((line > 4)) && device=2
      row "$line" "$line" -1 "" "" "" "$no" 0 "$no" 0 "$device"
    done
    expect "rows" 6 "$(tool listview Form1 | wc -l)"
    for list in 1 2; do
      no_device $list 3
    done

    # A call rings on the second device's first line (line 5); a handset is
    # lifted on the first device's second line (line 2).
    echo "2.1 callerid 0277001234" >&7
    echo "2.1 ring" >&7
    echo "2.1 ring" >&7
    echo "1.2 offhook" >&7
    echo "1.2 digits 0800 gap=20" >&7
    row 5 5 1 0277001234 "" "" "$yes" 2 "$no" 0 2
    cell 2 8 "$yes"
    cell 2 4 0800
    DISPLAY=$DISPLAY import -window root "$out/$program.png" || fail "no screenshot"

    # Nothing chosen: the library gets (0, 0) and keeps the devices. The
    # press is handled when the click returns; a third ring after it shows
    # on line 5 still, of device 2, and the lifted handset on line 2.
    tool click Form1 Swap || fail "Swap could not be pressed"
    echo "2.1 ring" >&7
    row 5 5 1 0277001234 "" "" "$yes" 3 "$no" 0 2
    cell 2 8 "$yes"

    # Devices 1 and 2 chosen: the two-line device comes first, its ringing
    # line becomes line 1 and the four lines of the other become 3 to 6.
    tool select Form1 1 1 || fail "no device 1 in the first list"
    tool select Form1 2 2 || fail "no device 2 in the second list"
    tool click Form1 Swap || fail "Swap could not be pressed"
    row 1 1 1 0277001234 "" "" "$yes" 3 "$no" 0 1
    row 5 5 -1 "" "" "" "$no" 0 "$no" 0 2
    cell 4 8 "$yes"
    cell 4 4 0800
    cell 2 8 "$no"
    for line in 2 3 6; do
      device=2
      ((line == 2)) && device=1
      cell "$line" 10 "$device"
    done
    expect "rows after the swap" 6 "$(tool listview Form1 | wc -l)"

    if [[ $program == PollBoard ]]; then
      # The bar stays at the bottom with its height, the list takes the rest.
      tool resize Form1 1000 500 || fail "could not resize"
      expect_soon "ListView1 when larger" "0 0 1000 469" rect Form1 SysListView32
      expect_soon "bar when larger" "0 469 1000 31" rect Form1 PollBar
    fi
    ;;
  *) fail "unknown case $case" ;;
esac

if [[ $case == device && $program == PollWatch ]]; then
  # PollWatch stops the devices as it closes: both ports close before its
  # window is gone.
  close_window_stopping "$program" 1 2
elif [[ $case == device ]]; then
  # PollBoard leaves them running: both ports are still open then.
  close_window_leaving_open "$program" 1 2
else
  close_window "$program"
fi
echo "ok: $program $case"
