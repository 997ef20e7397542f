# For wine drivers in which the kit's devices sit on another PC: a second
# prefix stands for that PC and runs LineServer.exe against the simulator's
# devices, and the test's own prefix, the kit's PC, has no serial port and
# reaches them through the relay. Sourced after tools/wine/lib.sh, once
# wt_test_begin has made the prefix that becomes the server's PC, after
# wt_devsim_fed has made the devices at $WT_TMP/dev1 and $WT_TMP/dev2.
#
#   line_server_pc LINESERVER_EXE   the server's PC: the devices on COM5 and
#                                   COM6, the server started; then a new
#                                   prefix for the kit, NORVANETELO_SERVERS
#                                   naming the server
#   line_server_start [PORT]        (again) starts the server; relay on PORT,
#                                   or on one the system picks; sets
#                                   LINE_SERVER_PORT and LINE_SERVER_PID
#   line_server_kill                ends the server's process at once, as a
#                                   crash or a power cut would
#
# The server's log is $WT_TMP/ls.log.

LINE_SERVER_PREFIX= LINE_SERVER_EXE= LINE_SERVER_PORT= LINE_SERVER_PID=

line_server_pc() {
  LINE_SERVER_EXE=$1
  LINE_SERVER_PREFIX=$WINEPREFIX
  wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || wt_die "the simulator made no ports"
  wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"
  line_server_start
  wt_new_prefix kit
  export NORVANETELO_SERVERS=127.0.0.1:$LINE_SERVER_PORT
}

line_server_start() {
  local relay=${1:-0} loader log lines
  loader=$(wt_loader_for "$LINE_SERVER_EXE")
  log=$WT_TMP/ls.log
  lines=0
  [[ -f $log ]] && lines=$(wc -l <"$log")
  (
    export WINEPREFIX=$LINE_SERVER_PREFIX WINE_TEST_PREFIX=$LINE_SERVER_PREFIX
    exec "$loader" "$LINE_SERVER_EXE" --console --listen 127.0.0.1:0 --relay "127.0.0.1:$relay" --no-http \
      --log "$(winepath -w "$log")"
  ) >>"$WT_TMP/ls.out" 2>&1 &
  LINE_SERVER_PID=$!
  wt_track "$LINE_SERVER_PID"
  # The relay's port is in the log line of this start that says it listens.
  line_server__port() {
    LINE_SERVER_PORT=$(tail -n +"$((lines + 1))" "$log" 2>/dev/null |
      sed -n 's/.*relay listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' | head -n 1)
    [[ -n $LINE_SERVER_PORT ]]
  }
  wt_wait_until 60 line_server__port || wt_die "the line server's relay did not listen: $(cat "$log" "$WT_TMP/ls.out")"
  # Its devices are what the kit comes for: both found.
  line_server__found() { [[ $(tail -n +"$((lines + 1))" "$log" | grep -c 'found device') -ge 2 ]]; }
  wt_wait_until 60 line_server__found || wt_die "the line server found no devices: $(cat "$log")"
}

line_server_kill() {
  kill -KILL "$LINE_SERVER_PID" 2>/dev/null || true
  wait "$LINE_SERVER_PID" 2>/dev/null || true
}
