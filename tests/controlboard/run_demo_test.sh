#!/usr/bin/env bash
# The README's demo, headless: it must end by itself, show each call on the
# board as the event table says, and leave its screenshots.
set -euo pipefail
root=$1 native=$2 build=$3
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rc=0
timeout 540 "$root/tools/demo/run-demo.sh" "$native" "$build" >"$log" 2>&1 || rc=$?
# 77: the wine fixture found this machine unable to run the build; the
# reason is in the log, and the test counts as skipped.
[[ $rc -eq 0 ]] || { cat "$log"; [[ $rc -eq 77 ]] && exit 77; exit 1; }
cat "$log"
for shot in started ringing answered missed-call-ringing dialling both-devices one-answered; do
  [[ -s $build/demo/$shot.png ]] || { echo "FAIL: no screenshot $shot"; exit 1; }
done
# The board as printed at three moments.
grep -qP '^    \| 2\t0912345678\tOn\t$' "$log" || { echo "FAIL: the ringing call is not on the board"; exit 1; }
grep -qP '^    \| 2\t091234567812\t\tYes$' "$log" || { echo "FAIL: the answered call is not on the board"; exit 1; }
grep -qP '^    \| 5\t0277001234\tOn\t$' "$log" || { echo "FAIL: the missed call is not on the board"; exit 1; }
grep -qx 'demo done; screenshots in .*' "$log" || { echo "FAIL: the demo did not end cleanly"; exit 1; }
