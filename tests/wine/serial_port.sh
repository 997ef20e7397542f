#!/usr/bin/env bash
# A COM port declared to wine carries bytes both ways between a Windows
# program and a Linux pseudo-terminal, with the reads driven by overlapped
# WaitCommEvent as the kit does it.
#
#   serial_port.sh BUILD_DIR PROBE_EXE            the port works
#   serial_port.sh BUILD_DIR PROBE_EXE --no-shim  without the tty shim wine
#       aborts the wait at once (995): proves the shim is what makes the
#       first case pass, and that the probe notices.
set -uo pipefail

# Our own deadline, shorter than CTest's, so that the EXIT trap still runs
# and ends socat and the wineserver when something hangs.
if [[ -z ${SERIAL_PORT_TEST_TIMED:-} ]]; then
  SERIAL_PORT_TEST_TIMED=1 exec timeout -k 10 150 bash "$0" "$@"
fi

build=${1:?build dir} probe=${2:?probe exe} mode=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"

[[ $mode == --no-shim ]] && export WINE_TTYSHIM=none
wt_init "$build"
trap wt_cleanup EXIT
trap 'exit 143' TERM INT HUP
wt_new_prefix serial
wt_tmpdir serial-work
work=$WT_TMP

fail() {
  echo "FAIL: $*" >&2
  echo "--- probe stdout:" >&2; cat "$work/out" >&2 2>/dev/null
  echo "--- probe stderr:" >&2; cat "$work/err" >&2 2>/dev/null
  exit 1
}

wt_pty_pair "$work/device" "$work/host"
wt_declare_ports COM5 "$work/host"

wt_run reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >"$work/serialcomm" 2>&1
grep -q 'COM5' "$work/serialcomm" || fail "COM5 not listed in SERIALCOMM: $(cat "$work/serialcomm")"

# The test's end of the line, held open for the whole test: socat ends the
# pair when the last user of a side closes it.
exec 7<>"$work/device"

wt_run "$probe" COM5 --listed --expect 6 --send HELLO --timeout-ms 20000 \
  </dev/null >"$work/out" 2>"$work/err" &
probe_pid=$!
wt_track "$probe_pid"

# Write only once the probe's WaitCommEvent is pending, so that the bytes
# are what wakes it.
for ((i = 0; i < 400; i++)); do
  grep -q '^WAITING' "$work/out" 2>/dev/null && break
  kill -0 "$probe_pid" 2>/dev/null || break
  sleep 0.05
done

if [[ $mode == --no-shim ]]; then
  wait "$probe_pid"
  rc=$?
  [[ $rc -eq 5 ]] || fail "without the shim the probe should fail to wait (exit 5), got $rc"
  grep -qx 'FAIL WaitCommEvent error 995' <(tr -d '\r' <"$work/out") ||
    fail "without the shim WaitCommEvent should abort with 995"
  echo "PASS: without the tty shim WaitCommEvent aborts with 995"
  exit 0
fi

grep -q '^READY' "$work/out" || fail "probe never got ready"
grep -q '^WAITING' "$work/out" || fail "probe never waited on the port"
printf 'SS141X' >&7

timeout 25 dd bs=1 count=5 <&7 >"$work/answer" 2>/dev/null
wait "$probe_pid"
rc=$?
[[ $rc -eq 0 ]] || fail "probe exited with $rc"
out=$(tr -d '\r' <"$work/out")
grep -qx 'RX 535331343158' <<<"$out" || fail "probe did not receive exactly SS141X"
grep -qx 'TX 5' <<<"$out" || fail "probe did not report its write"
[[ $(cat "$work/answer") == HELLO ]] || fail "device side got '$(cat "$work/answer")', not HELLO"
echo "PASS: SS141X reached the program through COM5 and HELLO came back"
