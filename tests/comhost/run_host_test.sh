#!/usr/bin/env bash
# Registers the control in a private wine prefix and runs host_test.exe
# against the simulator's two devices on COM5 and COM6.
set -euo pipefail
build=$1 devsim=$2 exe=$3 ocx=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" comhost
# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
log=$WT_TMP/devsim.log

"$devsim" -q --log "$log" \
  -d "lines=4,serial=HOST-A,link=$WT_TMP/dev1" \
  -d "lines=2,serial=HOST-B,link=$WT_TMP/dev2" \
  "$here/host_scenario.txt" </dev/null >"$WT_TMP/devsim.out" 2>&1 &
wt_track $!
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || exit 1
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"

loader=$(wt_loader_for "$exe")
"$loader" regsvr32 /s "$(winepath -w "$ocx")" || { echo "registration failed"; exit 1; }

# The test waits on what the simulator did by reading its log.
export TELO_SIM_LOG=$(winepath -w "$log")
rc=0
timeout 150 "$WT_WINERUN" "$exe" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "--- simulator log"; cat "$log"
fi
exit "$rc"
