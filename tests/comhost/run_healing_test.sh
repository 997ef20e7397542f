#!/usr/bin/env bash
# Registers the control in a private wine prefix and runs
# control_healing_test.exe against the simulator: device 1 (HEAL-A) on COM5,
# device 2 (HEAL-B) on COM6, a stranger (device 3) that is unplugged before
# the host starts and comes back on COM7, and COM8 for device 1 to move to.
# The test drives the simulator through its standard input, a FIFO, and
# reads its log.
set -euo pipefail
build=$1 devsim=$2 exe=$3 ocx=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" healing
# A desktop for the runtime's top-level window, which alone hears the
# resume broadcast; started before any wine program, as the prefix's
# desktop keeps the display it was started with.
wt_xvfb
log=$WT_TMP/devsim.log
wt_devsim_fed "$devsim" -q --log "$log" \
  -d "lines=4,serial=HEAL-A,link=$WT_TMP/dev1" \
  -d "lines=2,serial=HEAL-B,link=$WT_TMP/dev2" \
  -d "lines=3,serial=STRANGER,link=$WT_TMP/dev3"
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" "$WT_TMP/dev3" || exit 1
# Wine lists its ports once, when its server starts, and only ports whose
# path exists then: COM8 is declared over a stand-in that goes at once.
ln -s /dev/null "$WT_TMP/dev4"
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2" COM7 "$WT_TMP/dev3" COM8 "$WT_TMP/dev4"
rm "$WT_TMP/dev4"
echo "unplug 3" >&7
wt_wait_for_gone "$WT_TMP/dev3" || { echo "the simulator did not unplug the stranger"; exit 1; }

loader=$(wt_loader_for "$exe")
"$loader" regsvr32 /s "$(winepath -w "$ocx")" || { echo "registration failed"; exit 1; }

export TELO_SIM_LOG=$(winepath -w "$log")
export TELO_SIM_INPUT=$(winepath -w "$WT_TMP/devsim.in")
export TELO_SIM_DIR=$WT_TMP
rc=0
timeout 540 "$WT_WINERUN" "$exe" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "--- simulator log (last 300 lines)"; tail -n 300 "$log"
fi
exit "$rc"
