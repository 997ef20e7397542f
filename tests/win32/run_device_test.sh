#!/usr/bin/env bash
# Runs device_wine_test.exe against the simulator: two devices and a silent
# port on pseudo-terminals declared to wine as COM5, COM6 and COM7. Checks
# afterwards that the code-write commands reached the simulator.
set -euo pipefail
build=$1 devsim=$2 exe=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_init "$build"
wt_new_prefix devices
trap wt_cleanup EXIT
wt_tmpdir devices
log=$WT_TMP/devsim.log

"$devsim" -q --log "$log" --seed 1 \
  -d "lines=4,serial=DEV-A,firmware=2.10,link=$WT_TMP/dev1" \
  -d "lines=2,serial=DEV-B,code=old code,link=$WT_TMP/dev2" \
  -d "silent,link=$WT_TMP/dev3" \
  "$here/device_scenario.txt" </dev/null >"$WT_TMP/devsim.out" 2>&1 &
wt_track $!
for _ in $(seq 100); do
  [[ -e $WT_TMP/dev1 && -e $WT_TMP/dev2 && -e $WT_TMP/dev3 ]] && break
  sleep 0.05
done
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2" COM7 "$WT_TMP/dev3"

rc=0
timeout 120 "$WT_WINERUN" "$exe" || rc=$?
if [[ $rc -ne 0 ]]; then
  echo "--- simulator log"; cat "$log"
  exit "$rc"
fi

# The bytes the device received for the codes written.
expect=("rx 2 EE0NX" "rx 2 EE1EX" "rx 2 EE2WX" "rx 2 EE3 X" "rx 2 EEF X" "rx 1 EE0BX" "rx 1 EEF X")
for line in "${expect[@]}"; do
  grep -qxF "$line" "$log" || { echo "simulator did not receive: $line"; cat "$log"; exit 1; }
done
[[ $(grep -c '^rx 2 TT02X$' "$log") -ge 3 ]] || { echo "no private-code request after the writes"; exit 1; }
echo "simulator received every command"
