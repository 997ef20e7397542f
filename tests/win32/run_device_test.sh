#!/usr/bin/env bash
# Runs device_wine_test.exe against the simulator: two devices and a silent
# port on pseudo-terminals declared to wine as COM5, COM6 and COM7. Checks
# afterwards that the code-write commands reached the simulator.
set -euo pipefail
build=$1 devsim=$2 exe=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" devices
log=$WT_TMP/devsim.log

"$devsim" -q --log "$log" --seed 1 \
  -d "lines=4,serial=DEV-A,firmware=2.10,link=$WT_TMP/dev1" \
  -d "lines=2,serial=DEV-B,code=old code,link=$WT_TMP/dev2" \
  -d "silent,link=$WT_TMP/dev3" \
  "$here/device_scenario.txt" </dev/null >"$WT_TMP/devsim.out" 2>&1 &
wt_track $!
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" "$WT_TMP/dev3" || exit 1
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2" COM7 "$WT_TMP/dev3"

rc=0
timeout 120 "$WT_WINERUN" "$exe" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "--- simulator log"; cat "$log"
  exit "$rc"
fi

# Each code written reached its device whole and in order: the sixteen
# positions, blanks after the code, then the request for the code back.
received_write() {
  local dev=$1 code=$2 p c block=
  for ((p = 0; p < 16; p++)); do
    c=${code:p:1}
    block+="rx $dev EE$(printf %X "$p")${c:- }X"$'\n'
  done
  block+="rx $dev TT02X"
  [[ $(grep "^rx $dev " "$log") == *"$block"* ]]
}
for write in 1:CALL 2:NEW 1:BYE 2:OK; do
  received_write "${write%%:*}" "${write#*:}" ||
    { echo "simulator did not receive the code write $write"; cat "$log"; exit 1; }
done
[[ $(grep -c '^rx 2 TT02X$' "$log") -ge 3 ]] || { echo "no private-code request after the writes"; exit 1; }
echo "simulator received every command"
