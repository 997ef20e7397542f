#!/usr/bin/env bash
# Registers the control in a private wine prefix and runs container_test.exe
# on a private X server, and leaves a screenshot of the hosted control in
# SHOT.png (for a person to look at; the test checks the pixels itself).
#
#   run_container_test.sh BUILD EXE OCX SHOT.png
set -euo pipefail
build=$1 exe=$2 ocx=$3 shot=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" container
wt_xvfb

loader=$(wt_loader_for "$exe")
"$loader" regsvr32 /s "$(winepath -w "$ocx")" || { echo "registration failed"; exit 1; }

# The test asks for the screenshot while its window is up, then waits for
# the second file (at most 15 s).
export TELO_SHOT_REQUEST=$(winepath -w "$WT_TMP/shot.request")
export TELO_SHOT_DONE=$(winepath -w "$WT_TMP/shot.done")
rm -f "$shot"
timeout 120 "$WT_WINERUN" "$exe" &
test_pid=$!
wt_track "$test_pid"
for _ in $(seq 1200); do
  [[ -e $WT_TMP/shot.request ]] && break
  kill -0 "$test_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -e $WT_TMP/shot.request ]]; then
  timeout 20 import -window root "$shot" || echo "screenshot failed"
  touch "$WT_TMP/shot.done"
fi
rc=0
wait "$test_pid" || rc=$?
[[ -f $shot ]] && echo "screenshot: $shot"
exit "$rc"
