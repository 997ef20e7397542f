#!/usr/bin/env bash
# Runs one of the guide's C++ examples under wine against the simulator's
# two devices (4 lines, serial TEST-A, on COM5; 2 lines, TEST-B, on COM6) and
# compares what it prints with what the guide shows for it:
#
#   run_example_test.sh BUILD DEVSIM GUIDE EXE SERVER MODE NAMES [ARG...]
#
# SERVER is norvanetelo.ocx, registered in the prefix, or norvanetelo.dll,
# copied beside the program. NAMES (comma-separated) name the guide's output
# blocks, expected one after the other, and the scenarios of this folder
# (NAME.txt, where there is one), played in turn once the program says it
# waits for calls. MODE "events" compares the event lines alone ("line ..."),
# "whole" every line. A talk time may be a second off: the clock of a busy
# machine may round either way.
#
# With TELO_LINE_SERVER_EXE set (LineServer.exe), the devices sit on another
# PC: a second prefix runs that server against them, the program's prefix
# has no serial port and reaches them through the relay, and what it prints
# must still be exactly what the guide shows.
set -euo pipefail
build=$1 devsim=$2 guide=$3 exe=$4 server=$5 mode=$6 names=$7
shift 7
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
source "$here/guide_blocks.sh"
IFS=, read -r -a blocks <<<"$names"

expected=
for name in "${blocks[@]}"; do
  block=$(guide_block "$guide" output "$name") || { echo "the guide shows no output \"$name\""; exit 1; }
  expected+=${expected:+$'\n'}$block
done

wt_test_begin "$build" "example-${blocks[0]}"
# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
run=$WT_TMP/run log=$WT_TMP/devsim.log out=$WT_TMP/out.txt
mkdir -p "$run"
cp "$exe" "$run/"
wt_devsim_fed "$devsim" -q --log "$log" \
  -d "lines=4,serial=TEST-A,firmware=2.10,link=$WT_TMP/dev1" \
  -d "lines=2,serial=TEST-B,firmware=1.07,link=$WT_TMP/dev2"
if [[ -n ${TELO_LINE_SERVER_EXE:-} ]]; then
  source "$here/../support/line_server_pc.sh"
  line_server_pc "$TELO_LINE_SERVER_EXE"
else
  wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || exit 1
  wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"
fi

case $server in
  *.ocx)
    "$(wt_loader_for "$exe")" regsvr32 /s "$(winepath -w "$server")" || { echo "registration failed"; exit 1; } ;;
  *) cp "$server" "$run/" ;;
esac

fail() {
  echo "FAILED: $*"
  echo "--- $(basename "$exe") printed"; cat "$out"
  echo "--- simulator log"; cat "$log"
  [[ -f $WT_TMP/ls.log ]] && { echo "--- line server log"; cat "$WT_TMP/ls.log"; }
  exit 1
}

(cd "$run" && exec timeout 150 "$WT_WINERUN" "./$(basename "$exe")" "$@") >"$out" 2>"$WT_TMP/stderr" &
program=$!
wt_track "$program"
# Line events count from the end of the start-up: the scenarios begin when
# the program says it waits. The stdin script's first wait is for the
# start-up's identity request, long past by then, so that a later one waits
# for the next request.
scenarios=()
for name in "${blocks[@]}"; do
  if [[ -f $here/$name.txt ]]; then scenarios+=("$here/$name.txt"); fi
done
if ((${#scenarios[@]})); then
  for ((i = 0; i < 1200; i++)); do
    grep -q '^waiting for' "$out" && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.05
  done
  grep -q '^waiting for' "$out" || fail "the program never waited for calls"
  { echo "await 1 TT00X"; cat "${scenarios[@]}"; } >&7
fi
rc=0
wait "$program" || rc=$?
[[ $rc -eq 0 ]] || fail "$(basename "$exe") exited with $rc"

actual=$(tr -d '\r' <"$out")
[[ $mode == events ]] && actual=$(grep '^line ' <<<"$actual" || true)
masked() { sed -E 's/talk [0-9]+ s/talk # s/' <<<"$1"; }
talks() { grep -oE 'talk [0-9]+ s' <<<"$1" | grep -oE '[0-9]+' || true; }
if [[ $(masked "$expected") != $(masked "$actual") ]]; then
  diff <(masked "$expected") <(masked "$actual") || true
  fail "the output differs from the guide's (< guide, > program)"
fi
while read -r want got; do
  ((got - want <= 1 && want - got <= 1)) || fail "talk time $got s where the guide shows $want s"
done < <(paste <(talks "$expected") <(talks "$actual"))
echo "$(basename "$exe") $* printed what the guide shows ($names)"
