#!/usr/bin/env bash
# run_lineserver_test.sh <build dir> <devsim> <LineServer.exe> <case>
#
# LineServer.exe under wine against the simulator (device 1: 4 lines, LS-1
# on COM5; device 2: 2 lines, LS-2 on COM6), found as the library finds
# devices (no --device), with an NCID client on the host's loopback:
#   console  run in the foreground: a client gets the greeting and a call;
#            an unplugged device is logged lost, and back once plugged in
#   service  --install-service registers and starts it with wine's service
#            manager: it serves a client the same way; --remove-service stops
#            it (it logs its own orderly end) and removes it
set -euo pipefail
build=$1 devsim=$2 exe=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../tools/wine/lib.sh"
wt_test_begin "$build" "lineserver-$case"
loader=$(wt_loader_for "$exe")

fail() {
  echo "FAIL ($case): $*"
  echo "--- line server log"
  [[ -f $WT_TMP/ls.log ]] && cat "$WT_TMP/ls.log"
  echo "--- client"
  [[ -f $WT_TMP/client.txt ]] && cat "$WT_TMP/client.txt"
  exit 1
}
# wait_for <what> <seconds> <command...>: until the command succeeds.
wait_for() {
  local what=$1 limit=$2
  shift 2
  wt_wait_until "$limit" "$@" || fail "no $what within $limit s"
}
log_has() { grep -qF -- "$1" "$WT_TMP/ls.log" 2>/dev/null; }
client_has() { tr -d '\r' <"$WT_TMP/client.txt" 2>/dev/null | grep -q -- "$1"; }

wt_devsim_fed "$devsim" -q --log "$WT_TMP/devsim.log" \
  -d "lines=4,serial=LS-1,link=$WT_TMP/dev1" -d "lines=2,serial=LS-2,link=$WT_TMP/dev2"
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || fail "the simulator made no ports"
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"

# Port 0: the system picks a free one, and the log says which.
# The relay on a port the system picks: tests run side by side.
args=(--listen 127.0.0.1:0 --relay 127.0.0.1:0 --log "$(winepath -w "$WT_TMP/ls.log")")
if [[ $case == console ]]; then
  "$loader" "$exe" --console "${args[@]}" >"$WT_TMP/console.out" 2>&1 &
  wt_track $!
else
  # Wine stops its services once no program of the prefix runs: a console
  # waiting for a line keeps one running until the driver ends.
  mkfifo "$WT_TMP/keeper.in"
  timeout 300 "$WT_WINE64" cmd /c 'set /p line=' <"$WT_TMP/keeper.in" >/dev/null 2>&1 &
  wt_track $!
  exec 9>"$WT_TMP/keeper.in"
  rc=0
  timeout 120 "$loader" "$exe" --install-service "${args[@]}" >"$WT_TMP/install.out" 2>&1 || rc=$?
  [[ $rc -eq 0 ]] || fail "--install-service ended with $rc: $(cat "$WT_TMP/install.out")"
  state=$(timeout 60 "$WT_WINE64" sc query LineServer | tr -d '\r')
  grep -q 'STATE.*RUNNING' <<<"$state" || fail "the service does not run: $state"
  # wine's sc has no qc: the service's registry key says the same.
  config=$(timeout 60 "$WT_WINE64" reg query 'HKLM\System\CurrentControlSet\Services\LineServer' | tr -d '\r') ||
    fail "the service has no key"
  grep -qE 'Start +REG_DWORD +0x2$' <<<"$config" || fail "the service does not start with Windows: $config"
  grep -qF -- '--service "--listen" "127.0.0.1:0"' <<<"$config" || fail "the service's command line: $config"
fi
wait_for "device found" 60 log_has "found device 2 (LS-2"
log_has "found device 1 (LS-1" || fail "device 1 was not found"
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WT_TMP/ls.log" | head -n 1)
[[ -n $port ]] || fail "the log names no port"

# The client: a descriptor on the host's loopback, its lines in a file.
exec 8<>"/dev/tcp/127.0.0.1/$port"
cat <&8 >"$WT_TMP/client.txt" &
wt_track $!
wait_for "greeting" 20 client_has '^300 '
head -n 1 "$WT_TMP/client.txt" | grep -q '^200 ' || fail "the greeting does not begin with 200"
printf 'HELLO: IDENT: test 1\r\n' >&8

echo "2.1 callerid 0912345678" >&7
echo "2.1 ring" >&7
wait_for "CID line" 20 client_has '^CID: .*\*LINE\*05\*NMBR\*0912345678\*'
wait_for "ring line" 20 client_has '^CIDINFO: \*LINE\*05\*RING\*1\*'

if [[ $case == console ]]; then
  echo "unplug 1" >&7
  wait_for "loss in the log" 20 log_has "lost device 1 (LS-1"
  echo "plug 1" >&7
  wait_for "return in the log" 20 log_has "back: device 1 (LS-1"
  echo "1.3 ring" >&7
  wait_for "ring of the device that came back" 20 client_has '^CIDINFO: \*LINE\*03\*RING\*1\*'
else
  rc=0
  timeout 120 "$loader" "$exe" --remove-service >"$WT_TMP/remove.out" 2>&1 || rc=$?
  [[ $rc -eq 0 ]] || fail "--remove-service ended with $rc: $(cat "$WT_TMP/remove.out")"
  # An orderly end: the devices were stopped and the server closed before
  # the process went.
  log_has "server stopped" || fail "the service did not close its server"
  tr -d '\r' <"$WT_TMP/ls.log" | grep -qE '^[-0-9]+ [0-9:.]+ stopped$' || fail "the service did not end in order"
  ! timeout 60 "$WT_WINE64" sc query LineServer >"$WT_TMP/query.out" 2>&1 ||
    fail "the service is still there: $(cat "$WT_TMP/query.out")"
  ! timeout 60 "$WT_WINE64" reg query 'HKLM\System\CurrentControlSet\Services\LineServer' >/dev/null 2>&1 ||
    fail "the service's key is still there"
  grep -q "close 1" "$WT_TMP/devsim.log" || fail "the service's stop did not close the ports"
fi
echo "ok: $case"
