#!/usr/bin/env bash
# run_relay_test.sh <build dir> <devsim> <LineServer.exe> <norvanetelo.ocx>
#                   <control_events.exe> <start_timer.exe> <case>
#
# Two prefixes stand for two PCs: the first runs LineServer.exe against the
# simulator's devices (TEST-A, 4 lines, on COM5; TEST-B, 2 lines, on COM6),
# the second has no serial port and the control reaches them through the
# relay (NORVANETELO_SERVERS).
#   restart      a call rings when the server's process dies: the kit ends
#                the call (ringing stopped, missed); the server starts again
#                on the same port, and the next call's events arrive
#   unreachable  servers that refuse or never answer cost StartDevice at
#                most the answer window, with and without a reachable one
#   settings     where the kit finds its servers: the environment variable,
#                else HKCU's list, else HKLM's (entries of a REG_MULTI_SZ);
#                a bad entry fails the start and says so
set -euo pipefail
build=$1 devsim=$2 lineserver=$3 ocx=$4 events=$5 timer=$6 case=$7
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../tools/wine/lib.sh"
wt_test_begin "$build" "relay-$case"
source "$here/../../support/line_server_pc.sh"

out=$WT_TMP/out.txt
fail() {
  echo "FAIL ($case): $*"
  [[ -f $out ]] && { echo "--- the kit printed"; tr -d '\r' <"$out"; }
  [[ -f $WT_TMP/timer.err ]] && { echo "--- timer"; cat "$WT_TMP/timer.err"; }
  [[ -f $WT_TMP/ls.log ]] && { echo "--- line server log"; cat "$WT_TMP/ls.log"; }
  [[ -f $WT_TMP/devsim.log ]] && { echo "--- simulator log"; tail -n 60 "$WT_TMP/devsim.log"; }
  exit 1
}
printed() { tr -d '\r' <"$out" 2>/dev/null | grep -c -- "$1" || true; }

wt_devsim_fed "$devsim" -q --log "$WT_TMP/devsim.log" \
  -d "lines=4,serial=TEST-A,firmware=2.10,link=$WT_TMP/dev1" \
  -d "lines=2,serial=TEST-B,firmware=1.07,link=$WT_TMP/dev2"
line_server_pc "$lineserver"
wt_run regsvr32 /s "$(winepath -w "$ocx")" || fail "registration failed"

# time_start SERVERS: what start_timer prints with NORVANETELO_SERVERS set
# to SERVERS ("-": not set at all).
time_start() {
  local text rc=0
  if [[ $1 == - ]]; then
    text=$(env -u NORVANETELO_SERVERS timeout 60 "$WT_WINERUN" "$timer" 2>>"$WT_TMP/timer.err") || rc=$?
  else
    text=$(NORVANETELO_SERVERS=$1 timeout 60 "$WT_WINERUN" "$timer" 2>>"$WT_TMP/timer.err") || rc=$?
  fi
  echo "${text//$'\r'/}"
  ((rc == 0)) || echo "(start_timer ended with $rc)"
  return "$rc"
}
both_devices="TEST-A lines 1-4 TEST-B lines 5-6"

case $case in
  restart)
    timeout 200 "$WT_WINERUN" "$events" calls=2 >"$out" 2>&1 &
    program=$!
    wt_track "$program"
    wt_wait_until 60 grep -q '^waiting for' "$out" || fail "the kit never waited for calls"
    grep -q '^device 2: serial TEST-B' "$out" || fail "the kit did not start the server's devices"
    echo "1.2 callerid 0911222333" >&7
    echo "1.2 ring 1" >&7
    wt_wait_until 30 grep -q '^line 2 .*ring 1' "$out" || fail "the ring did not reach the kit"
    line_server_kill
    # The connection is gone: the kit ends the call as an unplug would.
    wt_wait_until 10 grep -q '^line 2 .*ringing stopped, missed call from 0911222333' "$out" ||
      fail "the kit did not end the call when the server went"
    line_server_start "$LINE_SERVER_PORT"
    # The kit reconnects by itself and takes the devices back; until it has,
    # the device's rings reach nobody, as rings do while a device is away.
    ring=0
    ringing() {
      ring=$((ring + 1))
      echo "2.1 ring $ring" >&7
      sleep 0.5
      grep -q '^line 5 .*ring' "$out"
    }
    wt_wait_until 60 ringing || fail "no event after the server came back"
    echo "2.1 ringstop" >&7
    rc=0
    wait "$program" || rc=$?
    [[ $rc -eq 0 ]] || fail "the kit ended with $rc"
    [[ $(printed 'missed call') -eq 2 ]] || fail "two missed calls expected"
    ;;
  unreachable)
    # Nothing listens on the first port; the second accepts and never says
    # a word, so that only the answer window ends the wait for it.
    closed=127.0.0.1:1
    silent_port=
    silent_listens() {
      silent_port=$((20000 + RANDOM % 40000))
      socat TCP-LISTEN:$silent_port,bind=127.0.0.1,reuseaddr,fork SYSTEM:'sleep 120' </dev/null >/dev/null 2>&1 &
      local pid=$!
      wt_track "$pid"
      wt_wait_until 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$silent_port" 2>/dev/null && return 0
      kill "$pid" 2>/dev/null
      return 1  # the port was taken: another one
    }
    wt_wait_until 20 silent_listens || fail "no silent server"
    silent=127.0.0.1:$silent_port
    ms() { sed -n 's/^started [0-9]* devices in \([0-9]*\) ms.*/\1/p' <<<"$1"; }
    # Without any server, the time the local discovery takes on this machine.
    local_only=$(time_start "") || fail "start failed: $local_only"
    [[ $local_only == "started 0 devices in "* ]] || fail "without servers: $local_only"
    # Here the local probe itself waits the whole answer window (wine lists
    # serial ports that no device answers on), and the connects run beside
    # it: they may add to it no more than a fraction of a window, where the
    # promise (at most one window) leaves room for a loaded machine.
    (($(ms "$local_only") >= 1000)) || fail "the local probe took less than the answer window: $local_only"
    limit=$(($(ms "$local_only") + 500))
    alone=$(time_start "$NORVANETELO_SERVERS") || fail "start failed: $alone"
    [[ $alone == "started 2 devices in "*" ms: TEST-A lines 1-4 TEST-B lines 5-6" ]] || fail "alone: $alone"
    none=$(time_start "$closed;$silent") || fail "start failed: $none"
    [[ $none == "started 0 devices in "* ]] || fail "unreachable only: $none"
    (($(ms "$none") <= limit)) || fail "unreachable servers took $(ms "$none") ms, over $limit: $none"
    both=$(time_start "$closed;$silent;$NORVANETELO_SERVERS") || fail "start failed: $both"
    [[ $both == "started 2 devices in "*" ms: TEST-A lines 1-4 TEST-B lines 5-6" ]] || fail "with others: $both"
    (($(ms "$both") <= limit)) || fail "a reachable server among unreachable ones took $(ms "$both") ms, over $limit"
    echo "no server: $local_only; the server alone: $alone; unreachable ones: $none; all: $both"
    ;;
  settings)
    server=$NORVANETELO_SERVERS
    key='HKCU\Software\norvanetelo' machine='HKLM\Software\norvanetelo'
    # Two entries: nobody listens on the first.
    wt_run reg add "$key" /v Servers /t REG_MULTI_SZ /d "127.0.0.1:1\\0$server" /f >/dev/null || fail "reg add"
    got=$(time_start -) || fail "HKCU: $got"
    [[ $got == *"started 2 devices in "*" ms: $both_devices" ]] || fail "from HKCU: $got"
    # The environment comes first, even when empty of servers.
    got=$(time_start "127.0.0.1:1") || fail "the environment over HKCU: $got"
    [[ $got == "started 0 devices in "* ]] || fail "the environment over HKCU: $got"
    wt_run reg delete "$key" /v Servers /f >/dev/null || fail "reg delete"
    # The machine's list is the 64-bit view's, whichever the bitness of the
    # host (and of reg here).
    wt_run reg add "$machine" /v Servers /t REG_MULTI_SZ /d "$server" /reg:64 /f >/dev/null || fail "reg add HKLM"
    got=$(time_start -) || fail "HKLM: $got"
    [[ $got == *"started 2 devices in "*" ms: $both_devices" ]] || fail "from HKLM: $got"
    wt_run reg add "$key" /v Servers /t REG_MULTI_SZ /d "127.0.0.1:1" /f >/dev/null || fail "reg add"
    got=$(time_start -) || fail "HKCU over HKLM: $got"
    [[ $got == "started 0 devices in "* ]] || fail "HKCU over HKLM: $got"
    # A bad entry: the start fails and names it.
    got=$(time_start "127.0.0.1:99999") && fail "a bad port was taken: $got"
    [[ $got == "StartDevice failed: "*"127.0.0.1:99999"* ]] || fail "a bad entry: $got"
    ;;
  *) fail "no case $case" ;;
esac
echo "ok: $case"
