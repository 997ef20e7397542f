#!/usr/bin/env bash
# install_test.sh <build dir> <release dir> <version> <devsim> <wintool.exe> <regprobe.exe> <win32 build dir> <case>
#
# Installs the release silently in a fresh prefix, uses it, installs it again
# and removes it, against the device simulator (two devices on COM5, COM6):
#   win64_allusers     the 64-bit installer, for all users, 64-bit prefix
#   win64_currentuser  the 64-bit installer, just for me, 64-bit prefix
#   win64_service      the 64-bit installer, for all users, with the line
#                      server as a service (/SERVICE)
#   allusers           the installer for every Windows, for all users, in a
#                      64-bit prefix: the 32-bit kit and the 64-bit control
#                      and library in x64\, each registered in its own view
#   currentuser        the same, just for me
#   32bit_prefix       the installer for every Windows in a 32-bit prefix
# The last three run a 32-bit installer, so they need a machine that runs
# 32-bit programs, and are skipped elsewhere.
#
# Each case: the files (exactly the kit of the zip, and the uninstaller), the
# registrations (the class and its ProgID in the scope's hive only, naming
# the installed file; the script host of each view creates the control and
# finds both devices), the shortcuts, the Add/Remove entry; a monitor from
# the installed folder shows the devices' lines and a call. While it runs, a
# silent upgrade fails, names the file in use and changes nothing; once it
# is closed, the upgrade replaces the kit in place (one entry, one set of
# files, a file of the user's kept). The silent uninstall then leaves the
# registry and the file tree as they were before the install, but for the
# user's file. Last, an install whose registration fails ends with an error.
#
# With the service, the service holds the devices: the line server's NCID
# clients see the call instead of a monitor, and a console line server from
# the installed folder is what keeps the upgrade from replacing the files.
# Also: /SERVICE with /CURRENTUSER is refused and changes nothing; the
# service is registered to start with Windows, runs and greets a client on
# port 3333; a refused upgrade leaves it running; the upgrade stops it,
# replaces its program and installs it again with the options it had; the
# uninstaller stops and removes it, with its log. The line server's call
# history (the service's, and the console's of the user) is the user's: the
# upgrade keeps it, and the silent uninstall keeps it too, closed (the
# calls in the file itself, no journal beside it).
set -euo pipefail
build=$1 release=$2 version=$3 devsim=$4 wintool64=$5 regprobe=$6 win32_build=$7 case=$8
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"

service= service_log=
case $case in
  win64_service) setup=norvanetelo-setup-$version-win64.exe scope=all prefix_bits=64 service=1 ;;
  win64_allusers) setup=norvanetelo-setup-$version-win64.exe scope=all prefix_bits=64 ;;
  win64_currentuser) setup=norvanetelo-setup-$version-win64.exe scope=user prefix_bits=64 ;;
  allusers) setup=norvanetelo-setup-$version.exe scope=all prefix_bits=64 ;;
  currentuser) setup=norvanetelo-setup-$version.exe scope=user prefix_bits=64 ;;
  32bit_prefix) setup=norvanetelo-setup-$version.exe scope=all prefix_bits=32 ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac
[[ -f $release/$setup ]] || { echo "FAIL: $release/$setup is missing (packaging.make_release makes it)"; exit 1; }
if [[ $setup != *-win64.exe ]] && ! wt_can_run_32bit; then
  wt_skip "$setup is a 32-bit program, and this machine's kernel cannot run 32-bit programs"
fi

wt_test_begin "$build" "install-$case"
if [[ $prefix_bits == 32 ]]; then
  # A 32-bit prefix of its own instead of the copy of the 64-bit template;
  # everything in it, wine's own programs too, runs with the 32-bit wine.
  rm -rf "$WT_PRIVATE"
  WT_PRIVATE=$WT_DIR/tests/install-32bit.$$
  export WINEPREFIX=$WT_PRIVATE WINE_TEST_PREFIX=$WT_PRIVATE
  (unset LD_PRELOAD && WINEARCH=win32 timeout 300 "$WT_WINE32" wineboot -i </dev/null >>"$WT_LOG/wineboot.log" 2>&1 &&
    timeout 120 "$WINESERVER" -w) || wt_die "could not make a 32-bit prefix (see $WT_LOG/wineboot.log)"
  # Ready for the fixture: without the mark, the first program started
  # through winerun (wintool) would take the prefix for a half-made copy
  # and replace it with the 64-bit template, installed kit and all.
  touch "$WT_PRIVATE/.wt-ready"
  wt__loader_for_builtin() { echo "$WT_WINE32"; }
  sys=$WT_WINE32
  # No 64-bit program runs there.
  regprobe=$win32_build/bin/regprobe.exe
else
  sys=$WT_WINE64
fi
if [[ $setup == *-win64.exe ]]; then
  kit=norvanetelo-$version-win64 kit_loader=$WT_WINE64 wintool=$wintool64
else
  kit=norvanetelo-$version-win32 kit_loader=$WT_WINE32 wintool=$win32_build/bin/wintool.exe
fi
# The 64-bit control and library beside the 32-bit kit, on 64-bit Windows.
x64=
[[ $setup != *-win64.exe && $prefix_bits == 64 ]] && x64=1

FAIL_CONTEXT=$case
source "$here/../support/window_test.sh"
[[ -f $wintool ]] || fail "$wintool is missing (build the tree it belongs to)"
[[ -f $regprobe ]] || fail "$regprobe is missing (build the tree it belongs to)"
w() { timeout 120 "$sys" "$@"; }
# reg_value <key> <name> <view bits>, reg_default <key> <view bits>: a value
# of the key (strings as they are, numbers as 0x...), its default value;
# fail when there is none. key_absent <key> <view bits>: true only when the
# registry itself says the key is not there. A view is read by a program of
# its own bitness where one can run, as a host of that bitness reads it.
regprobe_for() {
  if [[ $1 == 32 ]] && wt_can_run_32bit; then echo "$win32_build/bin/regprobe.exe"; else echo "$regprobe"; fi
}
reg_value() {
  local answer
  answer=$(printf 'value\t%s\t%s\t%s\n' "$3" "$1" "$2" | wt_registry "$(regprobe_for "$3")") || return 1
  case $answer in
    'sz '* | 'expand_sz '* | 'dword '*) echo "${answer#* }" ;;
    *) return 1 ;;
  esac
}
reg_default() { reg_value "$1" '' "$2"; }
key_absent() {
  [[ $(printf 'key\t%s\t%s\n' "$2" "$1" | wt_registry "$(regprobe_for "$2")") == absent ]]
}

say() { printf '%s\n' "$@" >&7; }
log=$WT_TMP/setup.log
show_log() {
  [[ -f $log ]] && { echo "--- installer log"; iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r'; }
  return 0
}
fail_details() {
  show_log
  [[ -z $service_log ]] || { echo "--- service log"; service_log_text | tail -n 40; }
  return 0
}

wt_xvfb
wt_devsim_fed "$devsim" --log "$WT_TMP/devsim.log" -d "lines=4,serial=PK-1,link=$WT_TMP/dev1" \
  -d "lines=2,serial=PK-2,link=$WT_TMP/dev2"
wt_wait_for_paths "$WT_TMP/dev1" "$WT_TMP/dev2" || fail "the simulator made no ports"
wt_declare_ports COM5 "$WT_TMP/dev1" COM6 "$WT_TMP/dev2"

# The kit as the zips hold it.
unzip -q "$release/$kit.zip" -d "$WT_TMP/zip"
[[ $kit == *-win64 ]] || unzip -q "$release/norvanetelo-$version-win64.zip" -d "$WT_TMP/zip"
kit_dir=$WT_TMP/zip/$kit
kit64_dir=$WT_TMP/zip/norvanetelo-$version-win64

winvar() { w cmd /c echo "%$1%" | tr -d '\r'; }
if [[ $scope == all ]]; then
  if [[ -n $x64 ]]; then instdir="$(winvar 'ProgramFiles(x86)')\\norvanetelo"; else instdir="$(winvar ProgramFiles)\\norvanetelo"; fi
  menu="$(winvar ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs\\NORVANE LineWatch-USB"
  hive=HKLM other_hive=HKCU flag=/ALLUSERS
else
  instdir="$(winvar LOCALAPPDATA)\\Programs\\norvanetelo"
  menu="$(winvar APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\NORVANE LineWatch-USB"
  hive=HKCU other_hive=HKLM flag=/CURRENTUSER
fi
[[ $instdir == [A-Z]:\\* && $menu == [A-Z]:\\* ]] || fail "could not read the shell folders: [$instdir] [$menu]"
unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
inst=$(unix "$instdir")
# Where the service logs (when not told otherwise).
[[ -z $service ]] || service_log="$(unix "$(winvar ProgramData)")/LineServer/LineServer.log"
# Where the service and a line server in the user's console keep their call
# history (when not told otherwise), as paths under drive_c.
history_dirs=()
if [[ -n $service ]]; then
  for v in ProgramData LOCALAPPDATA; do
    history_dirs+=("$(realpath -m --relative-to="$WINEPREFIX/drive_c" "$(unix "$(winvar $v)")/LineServer")")
  done
fi
entry="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\norvanetelo"
CLSID='{00E59CE1-EDB1-4F18-B4AA-A8E07E3D82E9}'

# --- Snapshots -------------------------------------------------------------------
# Keys that wine itself writes for the running session, whatever runs in it,
# and that differ between a snapshot taken while a desktop runs and one taken
# after wine restarted (each seen to differ between this test's snapshots;
# the kit writes none of them):
#   HKLM\Hardware: made anew at every start, as on Windows (device map,
#     serial ports, the desktop's video device);
#   the display adapter and monitor device classes, the display's device
#     interfaces (GPU, adapter, monitor), Control\Video and its copy under
#     the current hardware profile (System\... there holds nothing else):
#     the display driver writes them, with the driver's date, when a desktop
#     starts, and they go when wine ends;
#   Control\ServiceCurrent: a counter the service manager raises at each
#     start;
#   the user's Wine\Temporary System Parameters (under HKEY_USERS and as
#     HKEY_CURRENT_USER): the desktop's colours and metrics of the session.
volatile_keys=(
  'HKEY_LOCAL_MACHINE\Hardware'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Class\{4D36E968-E325-11CE-BFC1-08002BE10318}'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Class\{4D36E96E-E325-11CE-BFC1-08002BE10318}'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\DeviceClasses\{1CA05180-A699-450A-9A0C-DE4FBE3DDD89}'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\DeviceClasses\{5B45201D-F2F2-4F3B-85BB-30FF1F953599}'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\DeviceClasses\{E6F07B5F-EE97-4A90-B076-33F57BF4EAA7}'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Video'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Hardware Profiles\Current\System'
  'HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\ServiceCurrent'
  'HKEY_USERS\S-1-5-21-0-0-0-1000\Software\Wine\Temporary System Parameters'
  'HKEY_CURRENT_USER\Software\Wine\Temporary System Parameters'
)
# registry_snapshot <file>: the whole registry (both views), less those keys.
registry_snapshot() {
  local raw=$WT_TMP/export.reg
  rm -f "$raw"
  w regedit /E "$(winepath -w "$raw")" || fail "regedit /E failed"
  iconv -f UTF-16 -t UTF-8 "$raw" | tr -d '\r' |
    awk -v skip_list="$(printf '%s\n' "${volatile_keys[@]}")" '
      BEGIN { n = split(tolower(skip_list), skip, "\n") }
      /^\[/ {
        key = tolower(substr($0, 2, length($0) - 2)); drop = 0
        for (i = 1; i <= n; i++)
          if (key == skip[i] || index(key, skip[i] "\\") == 1) drop = 1
      }
      !drop' >"$1"
  [[ $(grep -c '^\[' "$1") -gt 1000 ]] || fail "the registry export of $1 is too short to be whole"
}
# files_snapshot <file> [with times]: every path under drive_c with its type;
# files with their size (and modification time).
files_snapshot() {
  if [[ ${2:-} == times ]]; then
    find "$WINEPREFIX/drive_c" -mindepth 1 \( -type d -printf 'd %P\n' \) -o -printf '%y %s %T@ %P\n'
  else
    find "$WINEPREFIX/drive_c" -mindepth 1 \( -type d -printf 'd %P\n' \) -o -printf '%y %s %P\n'
  fi | LC_ALL=C sort >"$1"
}
same() {
  local what=$1 a=$2 b=$3
  diff "$a" "$b" >"$WT_TMP/diff" || fail "$what: $(head -40 "$WT_TMP/diff")"
}

# --- The line server service -------------------------------------------------------
# The service listens where NCID clients look by default, 3333 on every
# address; under wine its sockets are this machine's. No other test uses
# that port.
ncid=/dev/tcp/127.0.0.1/3333
# wait_for <what> <seconds> <command...>: until the command succeeds.
wait_for() {
  local what=$1 limit=$2
  shift 2
  wt_wait_until "$limit" "$@" || fail "$what: not within $limit s"
}
greets() { [[ $(timeout 5 bash -c "exec 3<>$ncid && head -n 1 <&3" 2>/dev/null) == "200 "* ]]; }
port_closed() { ! timeout 5 bash -c "exec 3<>$ncid" 2>/dev/null; }
# The service's starts, as its log (appended to at every start, with
# Windows line ends) counts them; service_log_since_start: its log from the
# last start on.
service_log_text() { tr -d '\r' <"$service_log" 2>/dev/null; }
service_starts() { service_log_text | grep -c " LineServer $version starting\$" || true; }
service_log_since_start() {
  service_log_text | tac | sed "/ LineServer $version starting\$/q" | tac
}
service_found_devices() { service_log_since_start | grep -q 'found device 2 (PK-2'; }
# Wine runs services only while a program of the prefix runs (when the last
# one ends, its service manager stops them all, and starts them again with
# the next): a command prompt that waits for a line on descriptor 9 keeps
# the service's life in one piece from the install to the uninstall, so
# that its starts can be counted. Closing 9 ends it.
keep_wine_up() {
  mkfifo "$WT_TMP/keeper.in"
  timeout 600 "$WT_WINE64" cmd /c 'set /p line=' <"$WT_TMP/keeper.in" >/dev/null 2>&1 &
  keeper=$!
  wt_track "$keeper"
  exec 9>"$WT_TMP/keeper.in"
}
client_has() { grep -q -- "$1" "$WT_TMP/client.txt"; }
# check_service <options>: registered to start with Windows (2, automatic),
# running the installed program with --service and these options (as its
# command line quotes them), and greeting an NCID client. Wine's sc has no
# qc: the configuration is read where the service manager keeps it.
service_key='HKLM\System\CurrentControlSet\Services\LineServer'
check_service() {
  local out
  expect "the service's start type" 0x2 "$(reg_value "$service_key" Start 64)"
  expect "the service's command line" "\"$instdir\\LineServer.exe\" --service$1" \
    "$(reg_value "$service_key" ImagePath 64)"
  out=$(w sc query LineServer 2>&1 | tr -d '\r') || fail "sc query LineServer: $out"
  grep -Eq '^ *STATE *: *4 ' <<<"$out" || fail "the service does not run: $out"
  wait_for "an NCID greeting (200) from the service" 30 greets
}
# The service manager knows no such service (1060, which wine's sc says on
# its error channel) and nothing listens on its port.
service_gone() {
  local out
  out=$(WINEDEBUG=err+sc w sc query LineServer 2>&1 | tr -d '\r') && fail "the service is still there: $out"
  grep -qw 1060 <<<"$out" || fail "sc query LineServer failed otherwise than for a service that does not exist: $out"
  key_absent "$service_key" 64 || fail "the service's key is still there"
  port_closed || fail "port 3333 still answers"
}
# service_call <line> <label>: once the service's log says, since the last
# start, that it found both devices, a caller ID and a ring on device 1's
# line <line> reach an NCID client as a CID line with that LINE label.
service_call() {
  local line=$1 label=$2 client
  wait_for "the service's devices" 60 service_found_devices
  exec 8<>"$ncid"
  cat <&8 >"$WT_TMP/client.txt" &
  client=$!
  wait_for "the NCID client's greeting" 20 client_has '^300 '
  say "1.$line callerid 0912345678" "1.$line ring"
  wait_for "the call at the NCID client" 20 client_has "^CID: .*\\*LINE\\*$label\\*NMBR\\*0912345678\\*"
  exec 8>&-
  kill "$client" 2>/dev/null || true
  wait "$client" || true
}

# --- Install ------------------------------------------------------------------------
wt_server_start
# Wine's script host registers its own type library the first time it runs:
# that is the test's doing, so it happens before the first snapshot.
echo "WScript.Echo('ready');" >"$WT_TMP/ready.js"
script_hosts=("$WT_WINE64")
[[ $setup == *-win64.exe ]] || script_hosts=("$WT_WINE32")
[[ -n $x64 ]] && script_hosts+=("$WT_WINE64")
for loader in "${script_hosts[@]}"; do
  expect "the script host" ready "$(timeout 120 "$loader" cscript //nologo "$(winepath -w "$WT_TMP/ready.js")" | tr -d '\r')"
done
# Whether this wine creates objects from the user's own classes at all (wine
# 8 reads the machine's alone): a per-user ProgID for the script host's own
# shell object, removed again before the first snapshot. Where it does not,
# a per-user registration is checked in the registry only.
user_classes=no
if [[ $scope == user ]]; then
  probe_key='HKCU\Software\Classes\Telo.UserClassesProbe'
  w reg add "$probe_key\CLSID" /ve /d '{72C24DD5-D70A-438B-8A42-98424B88AFB8}' /f >/dev/null || fail "reg add failed"
  echo 'try { new ActiveXObject("Telo.UserClassesProbe"); WScript.Echo("yes"); } catch (e) { WScript.Echo("no"); }' \
    >"$WT_TMP/user_classes.js"
  user_classes=$(timeout 120 "${script_hosts[0]}" cscript //nologo "$(winepath -w "$WT_TMP/user_classes.js")" | tr -d '\r')
  w reg delete "$probe_key" /f >/dev/null || fail "reg delete failed"
  [[ $user_classes == yes || $user_classes == no ]] || fail "the per-user class probe said [$user_classes]"
  [[ $user_classes == yes ]] ||
    echo "note: this wine creates no object from per-user classes; the per-user registration is read from the registry"
fi
# Whether this wine keeps the user's classes in a view per bitness, as
# Windows does (wine 8 keeps one: the per-user registration of the second
# bitness then replaces the first's class entry, and the 32-bit one cannot
# be read back): a class written in the 64-bit view, looked for in the
# 32-bit one, removed again before the first snapshot.
user_views=separate
if [[ $scope == user && -n $x64 ]]; then
  probe_class='HKCU\Software\Classes\CLSID\{8F2C9CE8-6FA1-4342-A496-08A22CF1CEB7}'
  w reg add "$probe_class" /ve /d views /reg:64 /f >/dev/null || fail "reg add failed"
  case $(printf 'key\t32\t%s\n' "$probe_class" | wt_registry "$(regprobe_for 32)") in
    absent) ;;
    present) user_views=shared ;;
    *) fail "the 32-bit view of the user's classes could not be read" ;;
  esac
  w reg delete "$probe_class" /reg:64 /f >/dev/null || fail "reg delete failed"
  [[ $user_views == separate ]] ||
    echo "note: this wine keeps one view of the user's classes; the class entry is the 64-bit registration's for both"
fi
# The installer and the uninstaller run LineServer.exe, a console program,
# without a console: wine's first console for such a program writes the
# console defaults (HKCU\Console), which Windows has from the start. A
# hidden command prompt started by the script host does that first.
if [[ -n $service ]]; then
  echo 'new ActiveXObject("WScript.Shell").Run("cmd /c exit", 0, true);' >"$WT_TMP/console.js"
  timeout 120 "$WT_WINE64" wscript "$(winepath -w "$WT_TMP/console.js")" || fail "wscript failed"
fi
registry_snapshot "$WT_TMP/reg.before"
files_snapshot "$WT_TMP/files.before"

# run_setup [option...]: the installer, silent, with a log (/D=, which must
# come last, may be among the options).
run_setup() {
  timeout 120 "$(wt_loader_for "$release/$setup")" "$(winepath -w "$release/$setup")" /S \
    "/LOG=$(winepath -w "$log")" "$@"
}
install_options=("$flag")
if [[ -n $service ]]; then
  port_closed || fail "port 3333 answers before the install: the service's greeting could not be told apart"
  # A service is for every user: with /CURRENTUSER, /SERVICE is refused
  # before anything changes.
  rm -f "$log"
  rc=0
  run_setup /CURRENTUSER /SERVICE || rc=$?
  [[ $rc -ne 0 ]] || fail "an install with /SERVICE /CURRENTUSER ended with 0"
  grep -qF "/SERVICE cannot be used with /CURRENTUSER" <(iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r') ||
    fail "the installer did not say why it refused /SERVICE /CURRENTUSER"
  registry_snapshot "$WT_TMP/reg.refused_service"
  files_snapshot "$WT_TMP/files.refused_service"
  same "registry after /SERVICE /CURRENTUSER" "$WT_TMP/reg.before" "$WT_TMP/reg.refused_service"
  same "files after /SERVICE /CURRENTUSER" "$WT_TMP/files.before" "$WT_TMP/files.refused_service"
  install_options+=(/SERVICE)
  keep_wine_up
fi
rm -f "$log"
rc=0
run_setup "${install_options[@]}" || rc=$?
[[ $rc -eq 0 ]] || fail "the silent install ended with $rc"
echo "installed in $instdir"

# The kit's files, the same as the zip's, and the uninstaller; nothing else.
kit_files() {
  (cd "$kit_dir" && find . -type f -printf '%P\n')
  [[ -n $x64 ]] && printf '%s\n' x64/norvanetelo.ocx x64/norvanetelo.dll x64/lib/libnorvanetelo.dll.a
  echo uninstall.exe
}
check_files() {
  local name extra=${1:-}
  { kit_files; [[ -z $extra ]] || echo "$extra"; } | LC_ALL=C sort >"$WT_TMP/files.expected"
  (cd "$inst" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$WT_TMP/files.installed"
  same "installed files" "$WT_TMP/files.expected" "$WT_TMP/files.installed"
  while IFS= read -r name; do
    cmp -s "$kit_dir/$name" "$inst/$name" || fail "$name is not the release's"
  done < <(cd "$kit_dir" && find . -type f -printf '%P\n')
  if [[ -n $x64 ]]; then
    for name in norvanetelo.ocx norvanetelo.dll lib/libnorvanetelo.dll.a; do
      cmp -s "$kit64_dir/$name" "$inst/x64/$name" || fail "x64/$name is not the 64-bit release's"
    done
  fi
}
check_files

links=()
for p in ControlBoard SerialBoard MessageWatch MessageBoard CallbackWatch CallbackBoard PollWatch PollBoard; do
  links+=("$p.lnk|$instdir\\$p.exe")
done
[[ -f $kit_dir/docs/guide.md ]] && links+=("Guide.lnk|$instdir\\docs\\guide.md")

# check_registered <view bits> <ocx (Windows path)>: the class and its ProgID
# are in the scope's hive only, the class names the installed file; the
# script host of that bitness creates the control by its ProgID and finds
# both devices.
check_registered() {
  local bits=$1 class_file=$2 loader server out want
  if [[ $bits == 64 ]]; then loader=$WT_WINE64; else loader=$WT_WINE32; fi
  # One view of the user's classes: the 64-bit registration, which comes
  # second, holds the class entry of both.
  [[ $user_views == shared && $bits == 32 ]] && class_file="$instdir\\x64\\norvanetelo.ocx"
  server=$(reg_default "$hive\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "$bits") ||
    fail "no $bits-bit class in $hive"
  [[ $(unix "$server") -ef $(unix "$class_file") ]] || fail "the $bits-bit class names [$server], not $class_file"
  expect "the $bits-bit ProgID's class" "$CLSID" "$(reg_default "$hive\\Software\\Classes\\norvanetelo.TELO\\Clsid" "$bits")"
  key_absent "$other_hive\\Software\\Classes\\CLSID\\$CLSID" "$bits" || fail "the class is in $other_hive too"
  key_absent "$other_hive\\Software\\Classes\\norvanetelo.TELO" "$bits" || fail "the ProgID is in $other_hive too"
  [[ $scope == all || $user_classes == yes ]] || return 0
  # The service holds the devices (its NCID clients see them below).
  [[ -z $service ]] || return 0
  out=$(timeout 120 "$loader" cscript //nologo "$(winepath -w "$here/probe.js")" 2>&1 | tr -d '\r') ||
    fail "the $bits-bit script host could not use the control: $out"
  want=$'start true\ndevices 2\nlines 6\nserial PK-1 PK-2\nstop true'
  expect "the $bits-bit script host's view" "$want" "$out"
}
check_all_registered() {
  if [[ $setup == *-win64.exe ]]; then
    check_registered 64 "$instdir\\norvanetelo.ocx"
  elif [[ -n $x64 ]]; then
    check_registered 32 "$instdir\\norvanetelo.ocx"
    check_registered 64 "$instdir\\x64\\norvanetelo.ocx"
  else
    check_registered 32 "$instdir\\norvanetelo.ocx"
  fi
}
check_all_registered

# The path a shortcut (.lnk) points to: the local base path of its link
# information, which follows the header (76 bytes) and the item list.
lnk_target() {
  local f=$1 flags at=76 base
  flags=$(od -An -tu4 -j20 -N4 "$f" | tr -d ' ')
  ((flags & 1)) && at=$((78 + $(od -An -tu2 -j76 -N2 "$f" | tr -d ' ')))
  ((flags & 2)) || return 1
  base=$(od -An -tu4 -j$((at + 16)) -N4 "$f" | tr -d ' ')
  dd if="$f" bs=1 skip=$((at + base)) count=520 status=none | tr '\0' '\n' | head -n 1
}
# Shortcuts: the eight monitors and the guide, nothing else.
want=$(for l in "${links[@]}"; do echo "${l%%|*}"; done | LC_ALL=C sort)
expect "shortcuts" "$want" "$(ls "$(unix "$menu")" | LC_ALL=C sort)"
for l in "${links[@]}"; do
  expect "${l%%|*} points to" "${l#*|}" "$(lnk_target "$(unix "$menu")/${l%%|*}")"
done

# check_entry: one Add/Remove entry, in the scope's hive.
check_entry() {
  local name value kb
  for name in DisplayName Publisher DisplayVersion InstallLocation UninstallString QuietUninstallString; do
    value=$(reg_value "$entry" "$name" 64) || { fail "the entry has no $name"; continue; }
    case $name in
      DisplayName) expect "$name" "NORVANE LineWatch-USB" "$value" ;;
      Publisher) expect "$name" "NORVANE" "$value" ;;
      DisplayVersion) expect "$name" "$version" "$value" ;;
      InstallLocation) expect "$name" "$instdir" "$value" ;;
      UninstallString) expect "$name" "\"$instdir\\uninstall.exe\"" "$value" ;;
      QuietUninstallString) expect "$name" "\"$instdir\\uninstall.exe\" /S" "$value" ;;
    esac
  done
  # The kit's size in KiB, within a tenth.
  value=$(reg_value "$entry" EstimatedSize 64) || fail "the entry has no EstimatedSize"
  kb=$(($(du -sb "$inst" | cut -f1) / 1024))
  ((value > 0 && value * 10 >= kb * 9 && value * 10 <= kb * 11)) || fail "EstimatedSize $value, the kit is $kb KiB"
  key_absent "${entry/#$hive/$other_hive}" 64 || fail "an entry in $other_hive too"
  if [[ $hive == HKLM && $prefix_bits == 64 ]]; then
    key_absent "$entry" 32 || fail "an entry in the 32-bit view too"
  fi
}
check_entry

# --- A monitor from the installed folder ----------------------------------------
# ControlBoard hosts the control through the machine's registration; for the
# user's scope MessageBoard, which binds the installed device library (the
# user's classes may not reach a host, see above). Both show a row per line
# and the number of a ringing line in column 2.
if [[ -z $service ]]; then
  program=ControlBoard
  [[ $scope == user ]] && program=MessageBoard
  timeout 300 "$kit_loader" "$instdir\\$program.exe" >"$WT_TMP/app.out" 2>&1 &
  app=$!
  wt_track "$app"
  cell 6 1 6
  say "1.2 callerid 0912345678" "1.2 ring"
  cell 2 2 0912345678
else
  # The service runs, started once, and its clients get the call instead;
  # then a line server in a console, from the installed folder (on no
  # device, and a port of the system's choice), holds the program that the
  # service runs too.
  check_service ""
  expect "the service's starts after the install" 1 "$(service_starts)"
  service_call 2 02
  program=LineServer
  timeout 300 "$kit_loader" "$instdir\\LineServer.exe" --console --listen 127.0.0.1:0 --no-relay --no-http --device COM9 \
    --log "$(winepath -w "$WT_TMP/console.log")" >"$WT_TMP/app.out" 2>&1 &
  app=$!
  wt_track "$app"
  console_listens() { grep -q 'listening on' "$WT_TMP/console.log" 2>/dev/null; }
  wait_for "the console line server's start" 60 console_listens
fi

# --- A silent upgrade while the program runs: fails, changes nothing ---------------
# The service's log and the running line servers' histories are their own
# business: they grow with each client, call and start (the service's
# starts are counted instead).
without_server_files() {
  local d
  [[ -z $service ]] || sed -i '\|^f [0-9]* [0-9.]* ProgramData/LineServer/LineServer\.log$|d' "$1"
  for d in "${history_dirs[@]}"; do
    sed -i "\\#^f [0-9]* [0-9.]* $d/calls\\.db\\(-wal\\|-shm\\|\\.lock\\)\\?\$#d" "$1"
  done
}
registry_snapshot "$WT_TMP/reg.running"
files_snapshot "$WT_TMP/files.running" times
without_server_files "$WT_TMP/files.running"
starts=$(service_starts)
rm -f "$log"
rc=0
run_setup "$flag" || rc=$?
[[ $rc -ne 0 ]] || fail "a silent upgrade while $program runs ended with 0"
grep -qFx "In use: $instdir\\$program.exe" <(iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r') ||
  fail "the installer did not name $program.exe as in use"
registry_snapshot "$WT_TMP/reg.refused"
files_snapshot "$WT_TMP/files.refused" times
without_server_files "$WT_TMP/files.refused"
same "registry after the refused upgrade" "$WT_TMP/reg.running" "$WT_TMP/reg.refused"
same "files after the refused upgrade" "$WT_TMP/files.running" "$WT_TMP/files.refused"
if [[ -z $service ]]; then
  close_window $program
else
  # The installer stopped the service to try its program's file, and
  # started it again.
  check_service ""
  expect "the service's starts after the refused upgrade" $((starts + 1)) "$(service_starts)"
  # Ctrl+C: the console line server closes its history.
  kill -INT "$app"
  wait "$app" || fail "the console line server ended with $? on Ctrl+C"
fi

# --- Upgrade: in place ---------------------------------------------------------------
# A file of the user's stays; a damaged file of the kit is replaced. Plain
# /S: the installed kit's scope is the default (wine's user is an
# administrator, who alone could have installed for all users).
echo "the user's own notes" >"$inst/notes.txt"
: >"$inst/include/norvanetelo.h"
if [[ -n $service ]]; then
  # An administrator gave the service an option; the upgrade, while the
  # service runs, keeps it.
  w "$instdir\\LineServer.exe" --install-service --line-label 'X%L' >"$WT_TMP/reinstall.out" 2>&1 ||
    fail "--install-service --line-label failed: $(cat "$WT_TMP/reinstall.out")"
  service_options=' "--line-label" "X%L"'
  check_service "$service_options"
  starts=$(service_starts)
fi
rm -f "$log"
rc=0
run_setup || rc=$?
[[ $rc -eq 0 ]] || fail "the upgrade ended with $rc"
check_files notes.txt
check_entry
check_all_registered
expect "the user's file after the upgrade" "the user's own notes" "$(cat "$inst/notes.txt")"
if [[ -n $service ]]; then
  # Running again (once: stopped before the files were replaced, installed
  # again after), from the new file, with its option.
  check_service "$service_options"
  expect "the service's starts after the upgrade" $((starts + 1)) "$(service_starts)"
  # The history kept: the call from before the upgrade.
  history_line=$(service_log_since_start | sed -n 's/^[-0-9]* [0-9:.]* \(history .*\)$/\1/p')
  expect "the service's history after the upgrade" "history $(winvar ProgramData)\\LineServer\\calls.db: 1 calls" \
    "$history_line"
  service_call 3 X03
fi

# --- Uninstall, as Add/Remove Programs runs it quietly ---------------------------------
quiet=$(reg_value "$entry" QuietUninstallString 64) || fail "no QuietUninstallString"
uninstaller=${quiet#\"}
uninstaller=${uninstaller%%\"*}
args=${quiet#\""$uninstaller"\"}
rm -f "$log"
rc=0
# shellcheck disable=SC2086 # the entry's arguments, split as Windows would
w "$uninstaller" $args "/LOG=$(winepath -w "$log")" || rc=$?
[[ $rc -eq 0 ]] || fail "the uninstaller ended with $rc"
if [[ -n $service ]]; then
  # The uninstaller's copy deletes the uninstaller last: the service is gone
  # before that (and wine would not end while it ran).
  uninstalled() { [[ ! -e $inst/uninstall.exe ]]; }
  wait_for "the uninstall's end" 120 uninstalled
  service_gone
  exec 9>&-
  wait "$keeper" || fail "the command prompt that kept wine up ended with $?"
fi
# The uninstaller goes on in a copy of itself: done when wine has no program
# left.
timeout 120 "$WINESERVER" -w || fail "wine did not end within 120 s of the uninstall"
show_log
wt_server_start

expect "the folder after the uninstall" "notes.txt" "$(ls -A "$inst")"
# The line servers' call histories stay, closed: the store (the service's
# with both calls) and the file whose lock kept a second server off it, but
# no journal.
for d in "${history_dirs[@]}"; do
  [[ -s $WINEPREFIX/drive_c/$d/calls.db ]] || fail "the silent uninstall did not keep $d/calls.db"
done
if [[ -n $service ]]; then
  # Read from a copy: SQLite makes the journal's files beside a file in
  # WAL mode that it opens, even to read.
  cp "$WINEPREFIX/drive_c/${history_dirs[0]}/calls.db" "$WT_TMP/kept.db"
  expect "the service's calls after the uninstall" $'02|0912345678\nX03|0912345678' \
    "$(sqlite3 -readonly "$WT_TMP/kept.db" 'SELECT label, number FROM calls ORDER BY first_sign, id')"
fi
# with_folders <path>: the path, and the folders above it that were not
# there before the install, as the snapshot lists them.
with_folders() {
  local rel=$1
  while ! grep -qFx "d $rel" "$WT_TMP/files.before"; do
    echo "d $rel"
    rel=$(dirname "$rel")
  done
}
# The file tree as before, but for the user's file, the histories and the
# folders that hold them (the kit's folder, and those above it that the
# install made).
{
  cat "$WT_TMP/files.before"
  rel=$(realpath --relative-to="$WINEPREFIX/drive_c" "$inst")
  echo "f $(stat -c %s "$inst/notes.txt") $rel/notes.txt"
  with_folders "$rel"
  for d in "${history_dirs[@]}"; do
    for f in calls.db calls.db.lock; do
      [[ -e $WINEPREFIX/drive_c/$d/$f ]] && echo "f $(stat -c %s "$WINEPREFIX/drive_c/$d/$f") $d/$f"
    done
    with_folders "$d"
  done
} | LC_ALL=C sort -u >"$WT_TMP/files.expected_after"
# The uninstaller runs from a copy of itself in the user's temporary folder
# and leaves that folder, empty, for the system's clean-up of temporary
# files: the one trace allowed.
files_snapshot "$WT_TMP/files.after"
while IFS= read -r d; do
  [[ -z $(ls -A "$WINEPREFIX/drive_c/$d") ]] || fail "$d is not empty"
done < <(sed -n 's|^d \(users/[^/]*/Temp/~nsu[^/]*\.tmp\)$|\1|p' "$WT_TMP/files.after")
sed -i '\|^d users/[^/]*/Temp/~nsu[^/]*\.tmp$|d' "$WT_TMP/files.after"
same "files after the uninstall" "$WT_TMP/files.expected_after" "$WT_TMP/files.after"
registry_snapshot "$WT_TMP/reg.after"
same "registry after the uninstall" "$WT_TMP/reg.before" "$WT_TMP/reg.after"

# --- A registration that fails fails the install -----------------------------------
# With the control's file kept from loading, regsvr32 fails; the install
# (into a folder of /D's choice this time) must end with an error that says
# so, and leave an entry to remove it with. With the service, it is
# LineServer.exe that wine keeps from running: --install-service ends with
# an error, and so must the install.
if [[ -z $service ]]; then
  failing=norvanetelo.ocx what="Registering C:\\Kits\\Telo\\norvanetelo.ocx failed"
else
  failing=LineServer.exe what="Installing the LineServer service failed (LineServer.exe --install-service"
fi
rm -f "$log"
rc=0
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$failing=d" run_setup "${install_options[@]}" '/D=C:\Kits\Telo' || rc=$?
[[ $rc -ne 0 ]] || fail "an install with $failing kept from loading ended with 0"
grep -qF "$what" <(iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r') ||
  fail "the installer did not say [$what]"
[[ -f $(unix 'C:\Kits\Telo')/norvanetelo.ocx ]] || fail "/D did not choose the folder"
expect "the failed install's entry" 'C:\Kits\Telo' "$(reg_value "$entry" InstallLocation 64)"
echo "ok: $case"
