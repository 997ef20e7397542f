#!/usr/bin/env bash
# Runs healing_test.exe, which loads norvanetelo.dll beside it by itself,
# against the simulator: device 1 (4 lines, HL-1) on COM5, device 2 (2 lines,
# HL-2) on COM6 and a port that never answers on COM7. The test writes the
# simulator's commands to its standard input, a FIFO, and reads its log; a
# private X server gives the library's window a desktop, as a host's has.
set -euo pipefail
build=$1 devsim=$2 exe=$3 dll=$4
shift 4   # what is left goes to the test program (--gtest_filter=...)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" devicelib-healing
# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
run=$WT_TMP/run
mkdir -p "$run"
cp "$exe" "$dll" "$run/"
log=$WT_TMP/devsim.log
wt_devsim_fed "$devsim" -q --log "$log" \
  -d "lines=4,serial=HL-1,link=$WT_TMP/dev1" \
  -d "lines=2,serial=HL-2,link=$WT_TMP/dev2" \
  -d "silent,link=$WT_TMP/dev3"
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" "$WT_TMP/dev3" || exit 1
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2" COM7 "$WT_TMP/dev3"

TELO_SIM_LOG=$(winepath -w "$log")
TELO_SIM_INPUT=$(winepath -w "$WT_TMP/devsim.in")
export TELO_SIM_LOG TELO_SIM_INPUT
rc=0
timeout "${TELO_TEST_TIMEOUT:-540}" "$WT_WINERUN" "$run/$(basename "$exe")" "$@" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "--- simulator log (last 200 lines)"
  tail -n 200 "$log"
fi
exit "$rc"
