#!/usr/bin/env bash
# Runs devicelib_test.exe beside norvanetelo.dll against the simulator's two
# devices (4 and 2 lines) on COM5 and COM6, in a private prefix and with a
# private X server for the message boxes it answers. A copy of lazy_probe.exe
# without the library beside it stands for a program whose library is gone.
set -euo pipefail
build=$1 devsim=$2 exe=$3 dll=$4 probe=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" devicelib
# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
run=$WT_TMP/run
mkdir -p "$run/nolib"
cp "$exe" "$dll" "$probe" "$run/"
cp "$probe" "$run/nolib/"
log=$WT_TMP/devsim.log

"$devsim" -q --log "$log" \
  -d "lines=4,serial=LIB-A,firmware=3.01,link=$WT_TMP/dev1" \
  -d "lines=2,serial=LIB-B,link=$WT_TMP/dev2" \
  "$here/devicelib_scenario.txt" </dev/null >"$WT_TMP/devsim.out" 2>&1 &
wt_track $!
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || exit 1
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"

rc=0
timeout 150 "$WT_WINERUN" "$run/$(basename "$exe")" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "--- simulator log"; cat "$log"
fi
exit "$rc"
