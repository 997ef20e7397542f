#!/usr/bin/env bash
# registration_test.sh <build dir> <norvanetelo.ocx>
#
# Registers the control with regsvr32 in a prefix of its own, reads back every
# entry with reg.exe of the control's own bitness, unregisters it and checks
# that every entry is gone. Once from a folder without a space and once from
# one with a space, where the server key must hold the short path.
set -euo pipefail
build=$1 ocx=$2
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

# Both loaders read the registry: each reg.exe sees its own bitness's view
# by default, and the control's view is the one its hosts read.
if [[ $bits == 64 ]]; then other_loader=$WT_WINE32; else other_loader=$WT_WINE64; fi

# reg_value <key> <value name or empty for the default>
# Prints the value's data from the control's view; fails when the key or the
# value is missing.
reg_value() {
  local key=$1 name=$2 out
  if [[ -z $name ]]; then
    out=$(timeout 30 "$loader" reg query "$key" /ve "/reg:$bits" 2>&1) || return 1
    name='(Default)'
  else
    out=$(timeout 30 "$loader" reg query "$key" /v "$name" "/reg:$bits" 2>&1) || return 1
  fi
  # Lines read "    <name>    REG_SZ    <data>".
  tr -d '\r' <<<"$out" | awk -F '    ' -v n="$name" '
    $2 == n && $3 == "REG_SZ" { found = 1; print substr($0, length("    " n "    REG_SZ    ") + 1); exit }
    END { exit !found }' || { echo "$out" >&2; return 1; }
}

# key_state <loader> <view bits> <key>
# Prints "present" when reg finds the key, "absent" only when reg ran and
# said the key is not there, and "failed" when reg itself did not work (did
# not start, timed out, crashed, or answered something else), so that a
# broken tool never passes for a missing key.
key_state() {
  local out rc=0
  out=$(timeout 30 "$1" reg query "$3" "/reg:$2" 2>&1) || rc=$?
  if ((rc == 0)); then
    echo present
  elif ((rc == 1)) && grep -qi 'unable to find the specified registry key' <<<"$out"; then
    echo absent
  else
    echo "reg query $3 /reg:$2 with $1: exit $rc: $(tr -d '\r' <<<"$out" | head -3)" >&2
    echo failed
  fi
}

# expect_state <loader> <view bits> <key> <present|absent> <what it means>
expect_state() {
  local state
  state=$(key_state "$1" "$2" "$3")
  [[ $state == "$4" ]] || fail "$5: $3 is $state in the $2-bit view, expected $4"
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
  local key name want got
  while IFS='|' read -r key name want; do
    if ! got=$(reg_value "$key" "$name"); then
      fail "missing: $key ${name:-(default)}"
    elif [[ $got != "$want" ]]; then
      fail "$key ${name:-(default)}: '$got', expected '$want'"
    fi
  done < <(expected_entries "$@")
  # A host of the other bitness must not find an in-process server it
  # cannot load. The other loader's reg must first show that it runs, finds
  # the class in the control's view and reads the other view at all: only
  # then does "not found" there mean what it says.
  expect_state "$other_loader" "$bits" "HKCR\\CLSID\\$CLSID" present "the $other-bit reg does not see the class"
  expect_state "$other_loader" "$other" 'HKCR\CLSID' present "the $other-bit reg cannot read its own view"
  expect_state "$other_loader" "$other" "HKCR\\CLSID\\$CLSID" absent "class key visible to $other-bit programs"
  return 0
}

check_unregistered() {
  local key name want
  # The keys the entries live under stay, and reg finds them.
  expect_state "$loader" "$bits" 'HKCR\CLSID' present "reg cannot read the control's view"
  expect_state "$loader" "$bits" 'HKCR\TypeLib' present "reg cannot read the control's view"
  while IFS='|' read -r key name want; do
    expect_state "$loader" "$bits" "$key" absent "left after unregistering"
  done < <(expected_entries "$@")
  expect_state "$loader" "$bits" "HKCR\\TypeLib\\$LIBID" absent "left after unregistering"
  return 0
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
  server_path=$(reg_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "") || server_path=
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
  local folder=$1 unix_folder path key name want got
  unix_folder=$("$loader" winepath -u "$folder" | tr -d '\r')
  mkdir -p "$unix_folder"
  cp "$ocx" "$unix_folder/norvanetelo.ocx"
  path="$folder\\norvanetelo.ocx"
  echo "-- $bits-bit control for the current user in $folder"
  timeout 60 "$loader" regsvr32 /s /n /i:user "$path" || { fail "regsvr32 /n /i:user $path: exit $?"; return; }
  while IFS='|' read -r key name want; do
    if ! got=$(reg_value "$key" "$name"); then
      fail "missing: $key ${name:-(default)}"
    elif [[ $got != "$want" ]]; then
      fail "$key ${name:-(default)}: '$got', expected '$want'"
    fi
  done < <(class_entries 'HKCU\Software\Classes' "$path" "$path" "$folder")
  expect_state "$loader" "$bits" 'HKLM\Software\Classes\CLSID' present "reg cannot read the machine's classes"
  expect_state "$loader" "$bits" "HKLM\\Software\\Classes\\CLSID\\$CLSID" absent "a per-user registration wrote to the machine"
  timeout 60 "$loader" regsvr32 /s /u /n /i:user "$path" || fail "regsvr32 /u /n /i:user $path: exit $?"
  expect_state "$loader" "$bits" 'HKCU\Software\Classes' present "reg cannot read the user's classes"
  while IFS='|' read -r key name want; do
    expect_state "$loader" "$bits" "$key" absent "left after unregistering for the user"
  done < <(class_entries 'HKCU\Software\Classes' "$path" "$path" "$folder")
  # An unknown scope is refused, and writes nothing.
  if timeout 60 "$loader" regsvr32 /s /n /i:everyone "$path"; then fail "regsvr32 /n /i:everyone succeeded"; fi
  expect_state "$loader" "$bits" "HKCU\\Software\\Classes\\CLSID\\$CLSID" absent "an unknown scope registered"
}

round 'C:\telo'
round 'C:\telo control files'
user_round 'C:\telo-user'

if ((failures)); then
  echo "$failures registration check(s) failed"
  exit 1
fi
echo "registration and unregistration of the $bits-bit control write and remove every entry"
