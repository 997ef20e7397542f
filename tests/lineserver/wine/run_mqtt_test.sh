#!/usr/bin/env bash
# run_mqtt_test.sh <build dir> <devsim> <LineServer.exe>
#
# LineServer.exe under wine publishing to a broker on the host's loopback
# (Debian's mosquitto with a password file; the Windows build has no TLS):
# the server's status, a device line's state, a missed call's events and
# record, and Home Assistant's discovery reach a subscriber; killed, the
# server leaves "offline" through its will.
set -euo pipefail
build=$1 devsim=$2 exe=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../tools/wine/lib.sh"
wt_test_begin "$build" "lineserver-mqtt"
loader=$(wt_loader_for "$exe")

fail() {
  echo "FAIL: $*"
  echo "--- line server log"
  [[ -f $WT_TMP/ls.log ]] && cat "$WT_TMP/ls.log"
  echo "--- subscriber"
  [[ -f $WT_TMP/sub.txt ]] && cut -c1-300 "$WT_TMP/sub.txt"
  echo "--- broker"
  [[ -f $WT_TMP/mosquitto.log ]] && tail -20 "$WT_TMP/mosquitto.log"
  exit 1
}
wait_for() {
  local what=$1 limit=$2
  shift 2
  wt_wait_until "$limit" "$@" || fail "no $what within $limit s"
}
heard() { grep -q -- "$1" "$WT_TMP/sub.txt" 2>/dev/null; }

# The broker on a port nothing uses now, run as whoever runs the test.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=wine-test-pass
mosquitto_passwd -c -b "$WT_TMP/passwd" kit "$password" >/dev/null
chmod 644 "$WT_TMP/passwd"
printf '%s\n' "$password" >"$WT_TMP/password"
cat >"$WT_TMP/mosquitto.conf" <<CONF
user $(id -un)
allow_anonymous false
password_file $WT_TMP/passwd
persistence false
log_dest file $WT_TMP/mosquitto.log
listener $port 127.0.0.1
CONF
/usr/sbin/mosquitto -c "$WT_TMP/mosquitto.conf" >"$WT_TMP/mosquitto.out" 2>&1 &
wt_track $!
wait_for "broker" 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null
mosquitto_sub -h 127.0.0.1 -p "$port" -u kit -P "$password" -v -t 'wine/#' -t 'homeassistant/#' \
  >"$WT_TMP/sub.txt" 2>&1 &
wt_track $!

wt_devsim_fed "$devsim" -q --log "$WT_TMP/devsim.log" -d "lines=2,serial=LS-1,link=$WT_TMP/dev1"
wt_wait_for_paths "$WT_TMP/dev1" || fail "the simulator made no port"
wt_declare_ports COM5 "$WT_TMP/dev1"

"$loader" "$exe" --console --listen 127.0.0.1:0 --no-relay --no-history --no-http --log "$(winepath -w "$WT_TMP/ls.log")" \
  --mqtt "mqtt://kit@127.0.0.1:$port/wine" --mqtt-password-file "$(winepath -w "$WT_TMP/password")" \
  --mqtt-id wine >"$WT_TMP/console.out" 2>&1 &
server=$!
wt_track $server
wait_for "device found" 60 grep -qF "found device 1 (LS-1" "$WT_TMP/ls.log"
wait_for "status online" 20 heard '^wine/status online$'
wait_for "line state" 20 heard '^wine/line/2/state {"line":2,.*"state":"idle"'
wait_for "discovery" 20 heard '^homeassistant/event/wine/line_1_call/config {.*"unique_id":"wine_line_1_call"'
heard '"via_device":"lineserver_wine"' || fail "the kit device is not reached through the line server"

echo "1.1 callerid 0912345678" >&7
echo "1.1 ring" >&7
echo "1.1 ringstop" >&7
wait_for "record" 20 heard '^wine/calls {.*"number":"0912345678".*"ending":"missed"'
events=$(sed -n 's/^wine\/line\/1\/event {"event_type":"\([a-z]*\)".*/\1/p' "$WT_TMP/sub.txt" | tr '\n' ' ')
[[ $events == "incoming ring missed " ]] || fail "the events were: $events"
! grep -qF "$password" "$WT_TMP/ls.log" || fail "the password is in the log"

kill -9 $server
wait_for "will" 20 heard '^wine/status offline$'
echo "PASS"
