#!/usr/bin/env bash
# run_webhook_test.sh <build dir> <devsim> <LineServer.exe>
#
# LineServer.exe under wine with a webhook to a receiver on the host's
# loopback (socat): a call on the simulator (LS-1 on COM5) arrives there as
# its four events, each body signed with the secret; an https URL is refused
# at the start, since this build sends plain http only.
set -euo pipefail
build=$1 devsim=$2 exe=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../tools/wine/lib.sh"
wt_test_begin "$build" "lineserver-webhook"
loader=$(wt_loader_for "$exe")

fail() {
  echo "FAIL (webhook): $*"
  echo "--- line server log"
  [[ -f $WT_TMP/ls.log ]] && cat "$WT_TMP/ls.log"
  echo "--- receiver"
  cat "$WT_TMP/socat.err" 2>/dev/null
  ls "$WT_TMP/in" 2>/dev/null
  exit 1
}
wait_for() {
  local what=$1 limit=$2
  shift 2
  wt_wait_until "$limit" "$@" || fail "no $what within $limit s"
}
log_has() { grep -qF -- "$1" "$WT_TMP/ls.log" 2>/dev/null; }
bodies() { find "$WT_TMP/in" -name 'body.[0-9]*' ! -name '*.tmp' | wc -l; }
has_bodies() { (($(bodies) >= $1)); }

# The https refusal first: it needs no device.
rc=0
out=$(timeout 60 "$loader" "$exe" --console --no-relay --no-history --webhook https://127.0.0.1:1/hook 2>&1) || rc=$?
((rc == 2)) || fail "an https webhook ended with $rc, not 2: $out"
grep -qF "plain http only" <<<"$out" || fail "the refusal does not say why: $out"

mkdir "$WT_TMP/in"
socat -d -d TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork \
  EXEC:"bash $here/webhook_receiver.sh $WT_TMP/in" 2>"$WT_TMP/socat.err" &
wt_track $!
receiver_port() { sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' "$WT_TMP/socat.err" | head -n 1; }
receiver_up() { [[ -n $(receiver_port) ]]; }
wait_for "receiver" 10 receiver_up
port=$(receiver_port)

secret="wine's secret, never logged"
printf '%s\n' "$secret" >"$WT_TMP/secret"
wt_devsim_fed "$devsim" -q --log "$WT_TMP/devsim.log" -d "lines=4,serial=LS-1,link=$WT_TMP/dev1"
wt_wait_for_paths "$WT_TMP/dev1" || fail "the simulator made no port"
wt_declare_ports COM5 "$WT_TMP/dev1"
"$loader" "$exe" --console --device COM5 --listen 127.0.0.1:0 --no-relay --no-history \
  --log "$(winepath -w "$WT_TMP/ls.log")" --webhook "http://127.0.0.1:$port/hook" \
  --webhook-secret-file "$(winepath -w "$WT_TMP/secret")" >"$WT_TMP/console.out" 2>&1 &
wt_track $!
wait_for "device found" 60 log_has "found device 1 (LS-1"

echo "1.2 callerid 0912345678" >&7
echo "1.2 ring" >&7
echo "1.2 offhook" >&7
echo "1.2 onhook" >&7
wait_for "four events at the receiver" 30 has_bodies 4
types=
for n in 1 2 3 4; do
  body="$WT_TMP/in/body.$n"
  types+=$(grep -o '"event_type":"[a-z]*"' "$body" | cut -d'"' -f4)" "
  grep -qF '"number":"0912345678"' "$body" || fail "event $n has not the number: $(cat "$body")"
  want="sha256=$(openssl dgst -sha256 -hmac "$secret" -r "$body" | cut -d' ' -f1)"
  [[ $(cat "$WT_TMP/in/signature.$n") == "$want" ]] || fail "event $n: signature $(cat "$WT_TMP/in/signature.$n"), wanted $want"
done
[[ $types == "incoming ring answered ended " ]] || fail "the events were: $types"
if grep -qF "$secret" "$WT_TMP/ls.log" "$WT_TMP/console.out"; then fail "the secret was written out"; fi
echo "PASS: webhook"
