#!/usr/bin/env bash
# Plays the demo: two simulated line monitors (4 and 2 lines), the control
# registered in a private wine prefix, ControlBoard showing every line, and a
# scripted set of calls. Prints each line event as the device sends it and
# the board as ControlBoard shows it; screenshots go to <build>/demo/.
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

"$native/bin/devsim" -d "lines=4,serial=DEMO-0001,link=$WT_TMP/dev1" \
  -d "lines=2,serial=DEMO-0002,link=$WT_TMP/dev2" "$here/calls.txt" </dev/null >"$WT_TMP/devsim.out" 2>&1 &
wt_track $!
for _ in $(seq 100); do [[ -e $WT_TMP/dev1 && -e $WT_TMP/dev2 ]] && break; sleep 0.05; done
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
show_board() {
  [[ -x $wintool || -f $wintool ]] || return 0
  wt_run "$wintool" listview "Form1" 2>/dev/null | sed 's/^/    | /' || true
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

deadline=$((SECONDS + 120))
seen=0
while ((SECONDS < deadline)); do
  mapfile -t lines < <(tail -n +$((seen + 1)) "$WT_TMP/devsim.out")
  for l in "${lines[@]}"; do
    seen=$((seen + 1))
    case $l in
      "tx "*) read -r _ dev frame <<<"$l"; describe "$dev" "$frame" ;;
      "echo shot "*)
        name=${l#echo shot }
        sleep 0.3
        import -display "$DISPLAY" -window root "$out/$name.png" 2>/dev/null && echo "  [screenshot $out/$name.png]"
        show_board ;;
      "echo done") break 2 ;;
    esac
  done
  kill -0 "$board_pid" 2>/dev/null || { echo "ControlBoard ended early"; cat "$WT_TMP/controlboard.out"; exit 1; }
  sleep 0.1
done
((SECONDS < deadline)) || { echo "the demo did not finish in time"; exit 1; }

if [[ $keep_open == --keep-open ]]; then
  echo "The window stays open; close it to end the demo."
  wait "$board_pid" || true
else
  if [[ -f $wintool ]]; then wt_run "$wintool" close "Form1" >/dev/null 2>&1 || true; fi
  for _ in $(seq 50); do kill -0 "$board_pid" 2>/dev/null || break; sleep 0.1; done
fi
echo "demo done; screenshots in $out"
