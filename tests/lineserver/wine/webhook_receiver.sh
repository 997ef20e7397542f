#!/usr/bin/env bash
# webhook_receiver.sh <dir>: one HTTP request on standard input (socat's
# connection), its body kept as <dir>/body.N and its X-Signature header as
# <dir>/signature.N; answers 200.
set -uo pipefail
dir=$1
length=0 signature=
while IFS= read -r line; do
  line=${line%$'\r'}
  [[ -z $line ]] && break
  case ${line,,} in
    content-length:*) length=${line#*:} length=${length// /} ;;
    x-signature:*) signature=${line#*:} signature=${signature# } ;;
  esac
done
n=$(($(find "$dir" -name 'body.*.tmp' -o -name 'body.*' | wc -l) + 1))
head -c "$length" >"$dir/body.$n.tmp"
printf '%s' "$signature" >"$dir/signature.$n"
mv "$dir/body.$n.tmp" "$dir/body.$n"
printf 'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
