#!/usr/bin/env bash
# registration_test.sh <build dir> <norvanetelo.ocx> <regprobe.exe>
#
# Registers the control with regsvr32 in a prefix of its own, reads back every
# entry in the registry view of the control's own bitness, unregisters it and
# checks that every entry is gone. Once from a folder without a space and once
# from one with a space, where the server key must hold the short path.
set -euo pipefail
build=$1 ocx=$2 regprobe=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_test_begin "$build" registration

CLSID='{00E59CE1-EDB1-4F18-B4AA-A8E07E3D82E9}'
LIBID='{E537DE51-9AB8-4AE1-BBA8-2A022857CB09}'
IID='{846CF419-566F-4BAC-9CBF-6C41E8D13AB6}'
DIID='{75DFAD5B-D3E6-426F-81F3-9A55DBB8FD28}'
# The GUIDs above must be the IDL's: a changed IDL must not leave this test
# checking stale values.
idl=$here/../../control/com/norvanetelo.idl
for guid in "$CLSID" "$LIBID" "$IID" "$DIID"; do
  grep -qi "uuid(${guid:1:36})" "$idl" || { echo "FAIL: $guid is not a GUID of $idl"; exit 1; }
done

loader=$(wt_loader_for "$ocx")
if [[ $loader == "$WT_WINE64" ]]; then
  bits=64 other=32 typelib_platform=win64
else
  bits=32 other=64 typelib_platform=win32
fi
wt_server_start

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

probe() { wt_registry "$regprobe"; }

# expect_values: every "key|name|data" line on standard input must be a
# string value of that data in the control's view.
expect_values() {
  local key name want answers i
  local -a entries got
  mapfile -t entries
  answers=$(for i in "${!entries[@]}"; do
    IFS='|' read -r key name want <<<"${entries[i]}"
    printf 'value\t%s\t%s\t%s\n' "$bits" "$key" "$name"
  done | probe) || { fail "registry look-ups failed"; return 0; }
  mapfile -t got <<<"$answers"
  for i in "${!entries[@]}"; do
    IFS='|' read -r key name want <<<"${entries[i]}"
    if [[ ${got[i]} == absent ]]; then
      fail "missing: $key ${name:-(default)}"
    elif [[ ${got[i]} != "sz $want" ]]; then
      fail "$key ${name:-(default)}: '${got[i]}', expected 'sz $want'"
    fi
  done
}

# expect_states: every "view|key|present or absent|what it means" line on
# standard input must hold. "absent" is the registry's own "not found";
# any other failure of a look-up fails the check.
expect_states() {
  local view key want meaning answers i
  local -a entries got
  mapfile -t entries
  answers=$(for i in "${!entries[@]}"; do
    IFS='|' read -r view key want meaning <<<"${entries[i]}"
    printf 'key\t%s\t%s\n' "$view" "$key"
  done | probe) || { fail "registry look-ups failed"; return 0; }
  mapfile -t got <<<"$answers"
  for i in "${!entries[@]}"; do
    IFS='|' read -r view key want meaning <<<"${entries[i]}"
    [[ ${got[i]} == "$want" ]] || fail "$meaning: $key is ${got[i]} in the $view-bit view, expected $want"
  done
}

# Every key registration writes, with its expected values ("key|name|data").
# Filled per registration because the paths differ.
expected_entries() {
  local path=$1 server_path=$2 folder=$3 k="HKCR\\CLSID\\$CLSID"
  cat <<EOF
$k||NORVANE LineWatch-USB Control
$k\\InprocServer32||$server_path
$k\\InprocServer32|ThreadingModel|Apartment
HKCR\\norvanetelo.TELO||NORVANE LineWatch-USB Control
HKCR\\norvanetelo.TELO\\Clsid||$CLSID
$k\\ProgID||norvanetelo.TELO
$k\\Version||1.0
$k\\TypeLib||$LIBID
$k\\MiscStatus||0
$k\\MiscStatus\\1||132497
$k\\ToolboxBitmap32||$path,1
$k\\Control||
$k\\Verb||
$k\\Verb\\0||Properties,0,2
HKCR\\TypeLib\\$LIBID\\1.0||NORVANE LineWatch-USB Library
HKCR\\TypeLib\\$LIBID\\1.0\\409\\$typelib_platform||$path
HKCR\\TypeLib\\$LIBID\\1.0\\HELPDIR||$folder
HKCR\\Interface\\$IID||Inorvanetelo
HKCR\\Interface\\$IID\\TypeLib||$LIBID
HKCR\\Interface\\$DIID||InorvaneteloEvents
HKCR\\Interface\\$DIID\\TypeLib||$LIBID
EOF
}

check_registered() {
  expect_values < <(expected_entries "$@")
  # A host of the other bitness must not find an in-process server it
  # cannot load. The other view must first be shown readable, with the
  # class's parent key in it: only then does "absent" there mean what it
  # says.
  expect_states <<EOF
$other|HKCR\\CLSID|present|the $other-bit view cannot be read
$other|HKCR\\CLSID\\$CLSID|absent|class key visible to $other-bit programs
EOF
}

check_unregistered() {
  # The keys the entries live under stay, and are found.
  expect_states < <(
    echo "$bits|HKCR\\CLSID|present|the control's view cannot be read"
    echo "$bits|HKCR\\TypeLib|present|the control's view cannot be read"
    expected_entries "$@" | while IFS='|' read -r key name want; do
      echo "$bits|$key|absent|left after unregistering"
    done
    echo "$bits|HKCR\\TypeLib\\$LIBID|absent|left after unregistering"
  )
}

# One registration round from <windows folder>; $2 says whether the folder
# has a space, so the server key must hold the short form.
round() {
  local folder=$1 unix_folder path server_path
  unix_folder=$("$loader" winepath -u "$folder" | tr -d '\r')
  mkdir -p "$unix_folder"
  cp "$ocx" "$unix_folder/norvanetelo.ocx"
  path="$folder\\norvanetelo.ocx"
  echo "-- $bits-bit control in $folder"

  timeout 60 "$loader" regsvr32 /s "$path" || { fail "regsvr32 $path: exit $?"; return; }
  server_path=$(printf 'value\t%s\t%s\n' "$bits" "HKCR\\CLSID\\$CLSID\\InprocServer32" | probe) || server_path=
  server_path=${server_path#sz }
  if [[ $path == *' '* ]]; then
    # The short form is the file system's to choose: it must have no space
    # and name the very same file.
    [[ $server_path != *' '* && -n $server_path ]] || fail "server path '$server_path' is not a short path"
    [[ $("$loader" winepath -u "$server_path" 2>/dev/null | tr -d '\r') -ef $unix_folder/norvanetelo.ocx ]] ||
      fail "server path '$server_path' does not name $path"
  else
    server_path=$path
  fi
  check_registered "$path" "$server_path" "$folder"

  timeout 60 "$loader" regsvr32 /s /u "$path" || fail "regsvr32 /u $path: exit $?"
  check_unregistered "$path" "$server_path" "$folder"
}

# The class entries alone, under the root a scope writes them to.
class_entries() {
  local root=$1 line
  while IFS= read -r line; do
    [[ $line == 'HKCR\TypeLib'* || $line == 'HKCR\Interface'* ]] && continue
    printf '%s\n' "$root${line#HKCR}"
  done < <(expected_entries "$2" "$3" "$4")
}

# Registration for the current user alone (regsvr32 /n /i:user, as the
# per-user install does): the class entries go to the user's classes, none
# to the machine's, and /u removes them again.
user_round() {
  local folder=$1 unix_folder path
  unix_folder=$("$loader" winepath -u "$folder" | tr -d '\r')
  mkdir -p "$unix_folder"
  cp "$ocx" "$unix_folder/norvanetelo.ocx"
  path="$folder\\norvanetelo.ocx"
  echo "-- $bits-bit control for the current user in $folder"
  timeout 60 "$loader" regsvr32 /s /n /i:user "$path" || { fail "regsvr32 /n /i:user $path: exit $?"; return; }
  expect_values < <(class_entries 'HKCU\Software\Classes' "$path" "$path" "$folder")
  expect_states <<EOF
$bits|HKLM\\Software\\Classes\\CLSID|present|the machine's classes cannot be read
$bits|HKLM\\Software\\Classes\\CLSID\\$CLSID|absent|a per-user registration wrote to the machine
EOF
  timeout 60 "$loader" regsvr32 /s /u /n /i:user "$path" || fail "regsvr32 /u /n /i:user $path: exit $?"
  expect_states < <(
    echo "$bits|HKCU\\Software\\Classes|present|the user's classes cannot be read"
    class_entries 'HKCU\Software\Classes' "$path" "$path" "$folder" | while IFS='|' read -r key name want; do
      echo "$bits|$key|absent|left after unregistering for the user"
    done
  )
  # An unknown scope is refused, and writes nothing.
  if timeout 60 "$loader" regsvr32 /s /n /i:everyone "$path"; then fail "regsvr32 /n /i:everyone succeeded"; fi
  expect_states <<<"$bits|HKCU\\Software\\Classes\\CLSID\\$CLSID|absent|an unknown scope registered"
}

round 'C:\telo'
round 'C:\telo control files'
user_round 'C:\telo-user'

if ((failures)); then
  echo "$failures registration check(s) failed"
  exit 1
fi
echo "registration and unregistration of the $bits-bit control write and remove every entry"
