#!/usr/bin/env bash
# The library exports plain names only, and a program linked with its import
# library asks for them by those names (not by _TELO_GetCallerID@4).
set -uo pipefail
objdump=$1 dll=$2 exe=$3
bad=0
exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p')
[[ $(wc -l <<<"$exports") -eq 26 ]] || { echo "expected 26 exports, found:"; echo "$exports"; bad=1; }
grep -q '@' <<<"$exports" && { echo "decorated export names:"; grep '@' <<<"$exports"; bad=1; }
imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ {dll=tolower($3)} dll=="norvanetelo.dll" && /^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+[A-Za-z_]/ {print $3}')
grep -qx 'TELO_GetCallerID' <<<"$imports" || { echo "$exe does not import TELO_GetCallerID by its plain name:"; echo "$imports"; bad=1; }
grep -q '@' <<<"$imports" && { echo "$exe imports decorated names:"; echo "$imports"; bad=1; }
missing=$(comm -13 <(sort <<<"$exports") <(sort <<<"$imports"))
[[ -z $missing ]] || { echo "$exe imports names the library does not export: $missing"; bad=1; }
[ $bad -eq 0 ] && echo "$(wc -l <<<"$imports") imports of $(wc -l <<<"$exports") exports, all by plain name"
exit $bad
