#!/usr/bin/env bash
# CPU time the polling monitors use while idle under wine: two simulated
# devices (4 and 2 lines, 6 rows) polled every 100 ms, nothing happening on
# the lines. For each program prints the CPU seconds over a 10 s window of the
# program's process, of its prefix's wineserver and of its X server, and the
# program's share of one CPU. The first line is the baseline: library_idle,
# the device library with the same two devices open and nothing polling.
# Usage: bench/poll_idle_cpu.sh [build-dir] [seconds] (default build/win32,
# 10; the native build must have made the simulator).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
window=${2:-10}
devsim=$root/build/native/bin/devsim
wintool=$build/bin/wintool.exe
source "$root/tools/wine/lib.sh"
wt_init "$build"
ticks=$(getconf CLK_TCK)

# utime + stime of a process, in clock ticks; the command name in the
# second field may hold blanks, so count fields after its closing bracket.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  read -r -a f <<<"$stat"
  echo $((f[11] + f[12]))
}

# The prefix's wineserver works in a directory named after the prefix's
# device and inode numbers.
wineserver_pid() {
  local dir pid
  dir=server-$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for pid in /proc/[0-9]*; do
    [[ $(readlink "$pid/cwd" 2>/dev/null) == */$dir ]] && { echo "${pid#/proc/}"; return 0; }
  done
  return 1
}

for program in library_idle PollWatch PollBoard; do
  (
    wt_new_prefix "bench-$program"
    trap wt_cleanup EXIT
    wt_tmpdir "bench-$program"
    wt_xvfb
    xvfb=${WT_PIDS[-1]}
    : >"$WT_TMP/idle.txt"  # with a script, even an empty one, the simulator stays up
    "$devsim" -q --log "$WT_TMP/devsim.log" -d "lines=4,link=$WT_TMP/dev1" -d "lines=2,link=$WT_TMP/dev2" "$WT_TMP/idle.txt" \
      </dev/null >/dev/null 2>&1 &
    wt_track $!
    for _ in $(seq 100); do [[ -e $WT_TMP/dev1 && -e $WT_TMP/dev2 ]] && break; sleep 0.05; done
    wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"

    timeout 120 "$WT_WINERUN" "$build/bin/$program.exe" >/dev/null 2>&1 &
    wt_track $!
    # The program is timeout's child (winerun execs the wine loader).
    app=
    for _ in $(seq 100); do
      app=$(cat "/proc/$!/task/$!/children" 2>/dev/null) && [[ -n $app ]] && break
      sleep 0.05
    done
    app=${app%% *}
    if [[ $program == library_idle ]]; then
      # Started once both devices have been asked for their firmware.
      for _ in $(seq 200); do grep -qx "rx 2 TT01X" "$WT_TMP/devsim.log" 2>/dev/null && break; sleep 0.1; done
      grep -qx "rx 2 TT01X" "$WT_TMP/devsim.log" || { echo "$program: the devices did not start" >&2; exit 1; }
    else
      timeout 60 "$WT_WINERUN" "$wintool" waitcell Form1 6 10 2 20000 >/dev/null ||
        { echo "$program: the six rows did not come up" >&2; exit 1; }
    fi
    [[ $(tr '\0' ' ' <"/proc/$app/cmdline") == *"$program.exe"* ]] ||
      { echo "$program: process $app is not the program" >&2; exit 1; }
    server=$(wineserver_pid) || { echo "$program: no wineserver found" >&2; exit 1; }
    sleep 2  # past the start-up's own work
    a0=$(cpu_ticks "$app") s0=$(cpu_ticks "$server") x0=$(cpu_ticks "$xvfb")
    sleep "$window"
    a1=$(cpu_ticks "$app") s1=$(cpu_ticks "$server") x1=$(cpu_ticks "$xvfb")
    # library_idle has no window: wt_cleanup ends it with the prefix's server.
    [[ $program == library_idle ]] || timeout 60 "$WT_WINERUN" "$wintool" close Form1 >/dev/null || true
    what="6 lines polled every 100 ms"
    [[ $program == library_idle ]] && what="the same devices open, no polling"
    awk -v p="$program" -v what="$what" -v w="$window" -v t="$ticks" -v a=$((a1 - a0)) -v s=$((s1 - s0)) -v x=$((x1 - x0)) \
      'BEGIN { printf "%s (%s), %d s idle: program %.2f s CPU (%.1f%% of one CPU), wineserver %.2f s, X server %.2f s\n", p, what, w, a / t, 100 * a / t / w, s / t, x / t }'
  )
done
