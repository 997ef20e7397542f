#!/usr/bin/env bash
# The time a lost device takes to come back under wine: one simulated device
# on COM5 is unplugged and plugged in again, 20 times by default, and
# replug_bench.exe prints the time from each replug to the look's answer and
# to the device's first event, then their median and worst.
# Usage: bench/replug_bench.sh [build-dir] [cycles] (default build/win32
# where this machine runs 32-bit programs, else build/win64; the native
# build must have made the simulator).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/wine/lib.sh"
default=$root/build/win32
wt_can_run_32bit || default=$root/build/win64
build=$(cd "${1:-$default}" && pwd)
cycles=${2:-20}
devsim=$root/build/native/bin/devsim
exe=$build/bin/replug_bench.exe
wt_test_begin "$build" replug-bench

wt_devsim_fed "$devsim" -q --log "$WT_TMP/devsim.log" -d "lines=4,serial=BENCH-A,link=$WT_TMP/dev1"
wt_wait_for_paths "$WT_TMP/dev1" || exit 1
wt_declare_ports COM5 "$WT_TMP/dev1"

export TELO_SIM_LOG=$(winepath -w "$WT_TMP/devsim.log")
export TELO_SIM_INPUT=$(winepath -w "$WT_TMP/devsim.in")
wt_run "$exe" "$cycles"
