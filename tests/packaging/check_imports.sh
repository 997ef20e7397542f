#!/usr/bin/env bash
# Every Windows binary we ship must run with nothing but the system's own
# DLLs beside it: a user copies our files and nothing else. Fails when a
# binary imports any DLL that a Windows installation does not carry (such as
# the compiler's C++, GCC or thread runtime). Winsock's extension mswsock is
# the system's: the line server's 32-bit build imports it. Our own device
# library may stand beside the programs that link it.
set -uo pipefail
objdump=$1
dir=$2
allowed='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|msvcrt|shell32|comctl32|comdlg32|version|rpcrt4|shlwapi|uxtheme|imm32|winmm|ntdll|setupapi|ws2_32|mswsock|atl|wbemuuid|api-ms-win-.*|norvanetelo)\.dll$'
shopt -s nullglob nocaseglob
files=("$dir"/*.exe "$dir"/*.dll "$dir"/*.ocx)
[ ${#files[@]} -gt 0 ] || { echo "no Windows binaries in $dir"; exit 1; }
bad=0
for f in "${files[@]}"; do
  imports=$("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p')
  [ -n "$imports" ] || { echo "$f: no import table read"; bad=1; continue; }
  while read -r dll; do
    if ! grep -qiE "$allowed" <<<"$dll"; then
      echo "$f imports $dll, which is not a system DLL"
      bad=1
    fi
  done <<<"$imports"
done
[ $bad -eq 0 ] && echo "${#files[@]} binaries import system DLLs only"
exit $bad
