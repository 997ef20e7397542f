#!/usr/bin/env bash
# StartDevice time under wine for two simulated devices plus 0, 4 and 8
# silent serial ports. Usage: bench/startup_bench.sh [build-dir] (default
# build/win32; the native build must have made the simulator).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win32}
devsim=$root/build/native/bin/devsim
exe=$build/bin/startup_bench.exe
source "$root/tools/wine/lib.sh"
wt_init "$build"

for silent in 0 4 8; do
  (
    wt_new_prefix bench
    trap wt_cleanup EXIT
    wt_tmpdir bench
    : >"$WT_TMP/idle.txt"  # with a script, even an empty one, the simulator stays up
    "$devsim" -q -d "lines=4,link=$WT_TMP/dev1" -d "lines=2,link=$WT_TMP/dev2" "$WT_TMP/idle.txt" \
      </dev/null >/dev/null 2>&1 &
    wt_track $!
    ports=()
    for ((i = 1; i <= silent; i++)); do
      wt_pty_pair "$WT_TMP/quiet$i" "$WT_TMP/nobody$i"
      ports+=("COM$((i + 2))" "$WT_TMP/quiet$i")
    done
    for _ in $(seq 100); do [[ -e $WT_TMP/dev1 && -e $WT_TMP/dev2 ]] && break; sleep 0.05; done
    # The silent ports come first in the registry's list: the worst case.
    wt_declare_ports "${ports[@]}" COM20 "$WT_TMP/dev1" COM21 "$WT_TMP/dev2"
    printf '%d silent ports: ' "$silent"
    wt_run "$exe"
  )
done
