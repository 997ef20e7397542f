#!/usr/bin/env bash
# Plays the demo: two simulated line monitors (4 and 2 lines), the control
# registered in a private wine prefix, ControlBoard showing every line, and a
# scripted set of calls. Prints each line event as the device sends it; at
# each screenshot waits until ControlBoard's board shows what the calls so
# far make of it (and fails when it does not), then prints the board.
# Screenshots go to <build>/demo/.
#
# usage: run-demo.sh <native-build-dir> <windows-build-dir> [--keep-open]
set -euo pipefail
native=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
keep_open=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wine/lib.sh"

out=$build/demo
mkdir -p "$out"
rm -f "$out"/*.png

wt_init "$build"
wt_new_prefix demo
trap wt_cleanup EXIT
trap 'exit 143' TERM INT
wt_tmpdir demo
# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
if [[ $keep_open != --keep-open || -z ${DISPLAY:-} ]]; then
  wt_xvfb
fi

# The simulator plays calls.txt as the demo hands it over, one "echo" line
# at a time: the board can be read at each of them before the calls go on.
wt_devsim_fed "$native/bin/devsim" -d "lines=4,serial=DEMO-0001,link=$WT_TMP/dev1" \
  -d "lines=2,serial=DEMO-0002,link=$WT_TMP/dev2"
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" ||
  { echo "the simulator made no ports"; cat "$WT_TMP/devsim.out"; exit 1; }
echo "devices: two simulated line monitors on COM3 (4 lines) and COM4 (2 lines)"
wt_declare_ports COM3 "$WT_TMP/dev1" COM4 "$WT_TMP/dev2"

wt_cjk_fonts
wt_run regsvr32 /s "$(winepath -w "$build/bin/norvanetelo.ocx")"
echo "control: norvanetelo.ocx registered"

wt_run "$build/bin/ControlBoard.exe" >"$WT_TMP/controlboard.out" 2>&1 &
board_pid=$!
wt_track "$board_pid"
echo "ControlBoard started"

wintool=$build/bin/wintool.exe
[[ -f $wintool ]] || { echo "no $wintool: build the wintool target"; exit 1; }
show_board() {
  wt_run "$wintool" listview "Form1" 2>/dev/null | sed 's/^/    | /' || true
}

# The rows the board shows at each screenshot, as "<row> <cells>", the cells
# separated by a tab.
board_at() {
  case $1 in
    started) echo $'6 6\t\t\t' ;;
    ringing) echo $'2 2\t0912345678\tOn\t' ;;
    answered) echo $'2 2\t091234567812\t\tYes' ;;
    missed-call-ringing) echo $'5 5\t0277001234\tOn\t' ;;
    dialling) echo $'3 3\t0223456789\t\tYes' ;;
    both-devices) echo $'1 1\t0933111222\tOn\t' && echo $'6 6\t0955666777\tOn\t' ;;
    one-answered) echo $'1 1\t0933111222\t\tYes' && echo $'6 6\t\t\t' ;;
  esac
}

# Waits (up to 10 s a row) until the board shows what the calls so far make
# of it; the simulator sends nothing more meanwhile.
wait_for_board() {
  local entry rows
  mapfile -t rows < <(board_at "$1")
  for entry in "${rows[@]}"; do
    wt_run "$wintool" waitrow Form1 "${entry%% *}" "${entry#* }" 10000 >/dev/null 2>&1 || {
      echo "the board did not come to show row ${entry%% *} as [${entry#* }]:"
      show_board
      exit 1
    }
  done
}

describe() {  # a frame the device sent, in words
  local dev=$1 frame=$2 line type data
  [[ $frame =~ ^SS(.)(.)(.*)X$ ]] || return 0
  line=${BASH_REMATCH[1]} type=${BASH_REMATCH[2]} data=${BASH_REMATCH[3]}
  case $type in
    F) echo "device $dev: identity, $line lines, serial number $data" ;;
    0) echo "device $dev: firmware $data" ;;
    E) echo "device $dev: user code \"$data\"" ;;
    1) echo "device $dev line $line: caller ID $data" ;;
    2) echo "device $dev line $line: ring $data" ;;
    3) echo "device $dev line $line: ringing stopped" ;;
    4) [[ $data == 1 ]] && echo "device $dev line $line: handset lifted" || echo "device $dev line $line: handset put down" ;;
    5) echo "device $dev line $line: digit $data" ;;
  esac
}

# Prints the line events the simulator has sent since last time, until it
# reports the echo line <text> (every command before it played); at most
# 90 s, ControlBoard still running.
seen=0
follow_until() {
  local text=$1 deadline=$((SECONDS + 90)) l lines dev frame
  while ((SECONDS < deadline)); do
    mapfile -t lines < <(tail -n +$((seen + 1)) "$WT_TMP/devsim.out")
    for l in "${lines[@]}"; do
      seen=$((seen + 1))
      case $l in
        "tx "*) read -r _ dev frame <<<"$l"; describe "$dev" "$frame" ;;
        "echo $text") return 0 ;;
      esac
    done
    kill -0 "$board_pid" 2>/dev/null || { echo "ControlBoard ended early"; cat "$WT_TMP/controlboard.out"; exit 1; }
    sleep 0.1
  done
  echo "the simulator did not come to \"echo $text\" in time"
  exit 1
}

# Read on a descriptor of its own: the programs run meanwhile keep stdin.
while IFS= read -r -u 6 command || [[ -n $command ]]; do
  [[ $command =~ ^[[:space:]]*(#|$) ]] && continue
  echo "$command" >&7
  [[ $command =~ ^echo\ (.*)$ ]] || continue
  marker=${BASH_REMATCH[1]}
  follow_until "$marker"
  case $marker in
    "shot "*)
      name=${marker#shot }
      wait_for_board "$name"
      import -display "$DISPLAY" -window root "$out/$name.png" 2>/dev/null && echo "  [screenshot $out/$name.png]"
      show_board ;;
    done) break ;;
  esac
done 6<"$here/calls.txt"

if [[ $keep_open == --keep-open ]]; then
  echo "The window stays open; close it to end the demo."
  wait "$board_pid" || true
else
  wt_run "$wintool" close "Form1" >/dev/null 2>&1 || true
  for _ in $(seq 50); do kill -0 "$board_pid" 2>/dev/null || break; sleep 0.1; done
fi
echo "demo done; screenshots in $out"
