#!/usr/bin/env bash
# run_lineserver_test.sh <build dir> <devsim> <LineServer.exe> <case>
#
# LineServer.exe under wine against the simulator (device 1: 4 lines, LS-1
# on COM5; device 2: 2 lines, LS-2 on COM6), found as the library finds
# devices (no --device), with an NCID client on the host's loopback:
#   console  run in the foreground: a client gets the greeting and a call;
#            an unplugged device is logged lost, and back once plugged in;
#            a browser's HTTP client on the host gets the page and the board
#            (/api/lines) with the device that came back
#   service  --install-service registers and starts it with wine's service
#            manager: it serves a client the same way; --remove-service stops
#            it (it logs its own orderly end) and removes it
# In both, the call ends and is kept in the history at the default place
# (the console's %LOCALAPPDATA%\LineServer, the service's
# %ProgramData%\LineServer): an orderly stop closes the file (no journal
# left), the next start finds the call and `export --csv` lists it; a
# process killed after a second call leaves a file that the start after it
# opens, both calls in it.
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
client_has() { { tr -d '\r' <"$WT_TMP/client.txt"; } 2>/dev/null | grep -q -- "$1"; }

wt_devsim_fed "$devsim" -q --log "$WT_TMP/devsim.log" \
  -d "lines=4,serial=LS-1,link=$WT_TMP/dev1" -d "lines=2,serial=LS-2,link=$WT_TMP/dev2"
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || fail "the simulator made no ports"
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"

# Port 0: the system picks a free one, and the log says which.
# The relay on a port the system picks: tests run side by side.
args=(--listen 127.0.0.1:0 --relay 127.0.0.1:0 --http 127.0.0.1:0 --log "$(winepath -w "$WT_TMP/ls.log")")
# The line server's starts, as its log (appended to at each) counts them;
# log_since_start: its log from the last start on.
starts() { tr -d '\r' <"$WT_TMP/ls.log" 2>/dev/null | grep -c ' LineServer .* starting$' || true; }
log_since_start() { tr -d '\r' <"$WT_TMP/ls.log" | tac | sed '/ LineServer .* starting$/q' | tac; }
since_start_has() { log_since_start | grep -qF -- "$1"; }
console_start() {
  "$loader" "$exe" --console "${args[@]}" >>"$WT_TMP/console.out" 2>&1 &
  server=$!
  wt_track $server
}
# Wine stops its services once no program of the prefix runs: a console
# waiting for a line keeps one running until the driver ends.
keep_up() {
  rm -f "$WT_TMP/keeper.in"
  mkfifo "$WT_TMP/keeper.in"
  timeout 300 "$WT_WINE64" cmd /c 'set /p line=' <"$WT_TMP/keeper.in" >/dev/null 2>&1 &
  wt_track $!
  exec 9>"$WT_TMP/keeper.in"
}
if [[ $case == console ]]; then
  console_start
else
  keep_up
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
# connect: a client of the server since its last start (which listens on a
# port of its own each time), on a descriptor to the host's loopback, its
# lines in a file.
connect() {
  local port
  port=$(log_since_start | sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
  [[ -n $port ]] || fail "the log names no port"
  exec 8<>"/dev/tcp/127.0.0.1/$port"
  cat <&8 >"$WT_TMP/client.txt" &
  wt_track $!
  wait_for "greeting" 20 client_has '^300 '
  head -n 1 "$WT_TMP/client.txt" | grep -q '^200 ' || fail "the greeting does not begin with 200"
  printf 'HELLO: IDENT: test 1\r\n' >&8
}
connect

echo "2.1 callerid 0912345678" >&7
echo "2.1 ring" >&7
wait_for "CID line" 20 client_has '^CID: .*\*LINE\*05\*NMBR\*0912345678\*'
wait_for "ring line" 20 client_has '^CIDINFO: \*LINE\*05\*RING\*1\*'
# Ended: the call is in the history before its END line leaves.
echo "2.1 ringstop" >&7
wait_for "END line" 20 client_has '^END: .*\*LINE\*05\*NMBR\*0912345678\*'

if [[ $case == console ]]; then
  echo "unplug 1" >&7
  wait_for "loss in the log" 20 log_has "lost device 1 (LS-1"
  echo "plug 1" >&7
  wait_for "return in the log" 20 log_has "back: device 1 (LS-1"
  echo "1.3 ring" >&7
  wait_for "ring of the device that came back" 20 client_has '^CIDINFO: \*LINE\*03\*RING\*1\*'
  echo "1.3 ringstop" >&7
  wait_for "END line of the call without a number" 20 client_has '^END: .*\*LINE\*03\*'
  # The page and the board over HTTP, from Linux.
  http=$(log_since_start | sed -n 's/.* http listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
  [[ -n $http ]] || fail "the log names no HTTP port"
  curl -sS --max-time 20 -D "$WT_TMP/page.head" -o "$WT_TMP/page.html" "http://127.0.0.1:$http/" ||
    fail "no page from LineServer.exe"
  tr -d '\r' <"$WT_TMP/page.head" | grep -qi '^content-type: text/html' || fail "the page's type: $(cat "$WT_TMP/page.head")"
  grep -qi '<html' "$WT_TMP/page.html" || fail "the page is no HTML: $(head -c 300 "$WT_TMP/page.html")"
  board_idle() {
    curl -sS --max-time 20 -D "$WT_TMP/lines.head" -o "$WT_TMP/lines.json" "http://127.0.0.1:$http/api/lines" &&
      grep -qF '"serial":"LS-1","device_line":1,"source":"device","state":"idle"' "$WT_TMP/lines.json"
  }
  # Line 1 had no call since the device came back: its return alone made it
  # idle again.
  wait_for "the board's idle line 1 of the device that came back" 20 board_idle
  grep -qF '"serial":"LS-2","device_line":2,' "$WT_TMP/lines.json" || fail "the board: $(cat "$WT_TMP/lines.json")"
  tr -d '\r' <"$WT_TMP/lines.head" | grep -qi '^content-type: application/json$' ||
    fail "the board's type: $(cat "$WT_TMP/lines.head")"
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

# --- The history across a restart and a kill ------------------------------------------
winvar() { timeout 60 "$WT_WINE64" cmd /c echo "%$1%" | tr -d '\r'; }
if [[ $case == console ]]; then
  store_win="$(winvar LOCALAPPDATA)\\LineServer\\calls.db"
else
  store_win="$(winvar ProgramData)\\LineServer\\calls.db"
fi
[[ $store_win == [A-Z]:\\* ]] || fail "could not read the shell folder of the history: [$store_win]"
store=$(winepath -u "$store_win" 2>/dev/null | tr -d '\r')
# history_opened <calls>: the start since the last one found the file at
# the default place with that many calls, none of them left unfinished.
history_opened() { log_since_start | sed 's/^[-0-9]* [0-9:.]* //' | grep -qFx -- "history $store_win: $1 calls"; }
# The stored calls that have ended, as "<line label>:<number>" in the order
# of their start, as `export --csv` under wine lists them (number: the third
# column, label the sixth, end the thirteenth; the test's calls have no
# quoted fields).
exported() {
  local out rc=0
  out=$(timeout 60 "$loader" "$exe" export --csv 2>&1 "${export_args[@]}") || rc=$?
  ((rc == 0)) || fail "export --csv ended with $rc: $out"
  tr -d '\r' <<<"$out" | awk -F, 'NR == 1 { next } $13 != "" { print $6 ":" $3 }' | paste -sd ' '
}
export_args=()
# The service's history is not the one an administrator's console finds by
# default.
[[ $case == service ]] && export_args=(--history "$store_win")
start_again() {
  local before
  before=$(starts)
  if [[ $case == console ]]; then
    console_start
  else
    rc=0
    timeout 120 "$loader" "$exe" --install-service "${args[@]}" >"$WT_TMP/install.out" 2>&1 || rc=$?
    [[ $rc -eq 0 ]] || fail "--install-service again ended with $rc: $(cat "$WT_TMP/install.out")"
  fi
  started() { (($(starts) > before)) && since_start_has "found device 2 (LS-2"; }
  wait_for "start again with both devices" 60 started
}

if [[ $case == console ]]; then
  # Stopped in order, as Ctrl+C in its console stops it.
  kill -INT "$server"
  rc=0
  timeout 60 tail --pid="$server" -f /dev/null || fail "the console line server did not end on Ctrl+C"
  wait "$server" || rc=$?
  log_since_start | grep -qE '^[-0-9]+ [0-9:.]+ stopped$' || fail "the console line server did not end in order (exit $rc)"
fi
# Closed with the last call in the file itself: no journal left.
[[ -s $store ]] || fail "no history at $store_win"
for f in "$store-wal" "$store-shm"; do
  [[ ! -e $f ]] || fail "the orderly stop left $(basename "$f") beside the history"
done
start_again
# The console's calls: the one above, and the one on the device that came
# back.
calls="05:0912345678" count=1
[[ $case == console ]] && calls+=" 03:" count=2
history_opened $count || fail "the start after the stop did not find the calls: $(log_since_start | grep history)"
expect_export() { [[ $(exported) == "$1" ]] || fail "export --csv after $2: wanted [$1], got [$(exported)]"; }
expect_export "$calls" "the restart"

# A second call, then the process dies without a word; the next start opens
# the file it left (the lock went with the process), the calls all in it.
connect
echo "2.2 callerid 0287654321" >&7
echo "2.2 ring" >&7
echo "2.2 ringstop" >&7
wait_for "END line of the second call" 20 client_has '^END: .*\*LINE\*06\*NMBR\*0287654321\*'
exec 8>&-
if [[ $case == console ]]; then
  kill -KILL "$server"
  wait "$server" || true
else
  # Wine's service manager does not notice its service's process dying
  # alone (taskkill /F leaves it "running"): the whole of wine is killed
  # instead, every process at once, as a power cut would; the next program
  # brings the service back, as Windows starts it at boot.
  before=$(starts)
  wt_server_stop
  exec 9>&-
  wt_server_start
  keep_up
  restarted() { (($(starts) > before)) && since_start_has "found device 2 (LS-2"; }
  wait_for "the service's start with wine again, with both devices" 60 restarted
fi
[[ $case == service ]] || start_again
history_opened $((count + 1)) || fail "the start after the kill did not find the calls: $(log_since_start | grep history)"
expect_export "$calls 06:0287654321" "the kill"
if [[ $case == service ]]; then
  timeout 120 "$loader" "$exe" --remove-service >"$WT_TMP/remove.out" 2>&1 ||
    fail "--remove-service at the end failed: $(cat "$WT_TMP/remove.out")"
fi
echo "ok: $case"
