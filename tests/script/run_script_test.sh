#!/usr/bin/env bash
# Runs one of the shipped example scripts under wine's cscript against the
# simulator's two devices, in a private prefix with the control registered:
#
#   run_script_test.sh BUILD DEVSIM OCX ANSWER_BOXES_EXE SCENARIO SCRIPT [ARG...]
#
# The script's exit code is the verdict (each failed check has its own).
# Message boxes are answered by answer_boxes.exe; the driver also checks which
# boxes were shown and, for a user-code write, what the device received.
set -euo pipefail
build=$1 devsim=$2 ocx=$3 answer=$4 scenario=$5 script=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" "script-$(basename "$script")"
# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
log=$WT_TMP/devsim.log boxes=$WT_TMP/boxes.log stop=$WT_TMP/stop

# Line events for a script to see must reach the control after its start-up:
# frames that come in the middle of start-up's questions are not events. The
# script shows its first message box only once StartDevice has returned, so
# SCENARIO_after_box.txt, when there is one, goes to the simulator's input
# when the first box has been answered.
after_box=${scenario%.txt}_after_box.txt
mkfifo "$WT_TMP/devsim.in"
# Serial numbers, firmware and user codes the scripts are told to expect.
"$devsim" -q --log "$log" --stdin \
  -d "lines=4,serial=TEST-A,firmware=2.10,code=CODE-0123456789Z,link=$WT_TMP/dev1" \
  -d "lines=2,serial=TEST-B,firmware=1.07,code=SECOND-DEVICE-02,link=$WT_TMP/dev2" \
  "$scenario" <"$WT_TMP/devsim.in" >"$WT_TMP/devsim.out" 2>&1 &
wt_track $!
exec {feed}>"$WT_TMP/devsim.in"
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || exit 1
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"

# The script host must match the control: wine's 32-bit cscript for the
# i686 control, the 64-bit one for the x86_64 control.
loader=$(wt_loader_for "$ocx")
"$loader" regsvr32 /s "$(winepath -w "$ocx")" || { echo "registration failed"; exit 1; }
cp "$script" "$WT_TMP/"
: >"$boxes"
timeout 120 "$WT_WINERUN" "$answer" "$(winepath -w "$boxes")" "$(winepath -w "$stop")" 110 &
wt_track $!

fail() {
  echo "FAILED: $*"
  echo "--- message boxes"; cat "$boxes"
  echo "--- simulator log"; cat "$log"
  exit 1
}

timeout 90 "$loader" cscript //nologo "$(winepath -w "$WT_TMP/$(basename "$script")")" "$@" &
script_pid=$!
wt_track "$script_pid"
if [[ -f $after_box ]]; then
  for _ in $(seq 1200); do
    [[ -s $boxes ]] && break
    kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.05
  done
  # Without a box the script fails on its own and says why.
  [[ -s $boxes ]] && { grep -v -e '^#' -e '^$' "$after_box" || true; } >&"$feed"
fi
rc=0
wait "$script_pid" || rc=$?
touch "$stop"
[[ $rc -eq 0 ]] || fail "$(basename "$script") exited with $rc"

# Boxes the script asked for are titled after it; any other box (the
# control's refusal of a repeated start, say) is a fault.
while IFS= read -r line; do
  [[ $line == "wait_for_call|"* ]] || fail "unexpected message box: $line"
done <"$boxes"

# A user-code write sends all 16 positions to that device, blanks after the
# code, then asks for the code back; the refused writes send nothing.
for arg in "$@"; do
  [[ $arg == writecode=* ]] || continue
  spec=${arg#writecode=} dev=${spec%%:*} code=${spec#*:}
  want=()
  for ((p = 0; p < 16; p++)); do
    c=${code:p:1}
    want+=("rx $dev EE$(printf %X "$p")${c:- }X")
  done
  want+=("rx $dev TT02X")
  got=()
  # Wait for the last request to reach the simulator's log.
  for _ in $(seq 100); do
    mapfile -t got < <(grep -E "^rx $dev (EE|TT02X)" "$log" | tail -n 17)
    [[ ${got[16]:-} == "rx $dev TT02X" ]] && break
    sleep 0.05
  done
  [[ "${got[*]}" == "${want[*]}" ]] || fail "device $dev received: ${got[*]}; expected: ${want[*]}"
  [[ $(grep -cE '^rx [0-9] EE' "$log") -eq 16 ]] || fail "code writes went to other devices too"
done
echo "$(basename "$script") passed"
