#!/usr/bin/env bash
# release_test.sh <build dir> <release dir> <version> <win32 build dir> <version_info.exe>
#
# The release as a user gets it: the four files named with the version; each
# zip holds one folder with the kit's files and nothing else (the control,
# the library with its header and import library, the eight monitors, the
# line server, examples/ and docs/ as the source tree has them), its
# binaries stripped copies of the build's; every binary and both installers
# carry the project version in their version resources; the installer for
# every Windows is a 32-bit program, the other a 64-bit one.
set -euo pipefail
build=$1 release=$2 version=$3 win32=$4 version_info=$5
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
source "$source/tools/wine/lib.sh"
wt_test_begin "$build" release

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

monitors=(ControlBoard SerialBoard MessageWatch MessageBoard CallbackWatch CallbackBoard PollWatch PollBoard)
binaries=(norvanetelo.ocx norvanetelo.dll "${monitors[@]/%/.exe}" LineServer.exe)
setup=norvanetelo-setup-$version.exe
setup64=norvanetelo-setup-$version-win64.exe

[[ -d $release ]] || { echo "FAIL: no release in $release (packaging.make_release makes it)"; exit 1; }
expected=$(printf '%s\n' "norvanetelo-$version-win32.zip" "norvanetelo-$version-win64.zip" "$setup" "$setup64" | LC_ALL=C sort)
got=$(cd "$release" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
[[ $got == "$expected" ]] || fail "the release holds [$(tr '\n' ' ' <<<"$got")], expected [$(tr '\n' ' ' <<<"$expected")]"

# The kit's files as the source and build trees say, relative to its folder.
kit_list() {
  {
    printf '%s\n' "${binaries[@]}" include/norvanetelo.h lib/libnorvanetelo.dll.a
    (cd "$source" && find examples docs -type f)
  } | LC_ALL=C sort
}

# The time stamp in a PE file's header, which the release's copies keep.
pe_time() {
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu4 -j$((at + 8)) -N4 "$1" | tr -d ' '
}

# check_zip <win32|win64> <build tree> <binutils prefix> <object format>
check_zip() {
  local arch=$1 tree=$2 tools=$3 format=$4 top=norvanetelo-$version-$1 zip dir name listed
  zip=$release/$top.zip
  [[ -f $zip ]] || { fail "$zip is missing"; return; }
  listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
  [[ $listed == "$(kit_list | sed "s|^|$top/|")" ]] ||
    fail "$top.zip holds other files than the kit's: $(diff <(kit_list | sed "s|^|$top/|") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')"
  dir=$WT_TMP/$arch
  mkdir -p "$dir"
  unzip -q "$zip" -d "$dir"
  dir=$dir/$top
  for name in "${binaries[@]}"; do
    [[ -f $dir/$name ]] || continue
    "$tools-objdump" -f "$dir/$name" | grep -q "file format $format" || fail "$top/$name is not $format"
    # Stripped: no debugging sections and no symbol table.
    if "$tools-objdump" -h "$dir/$name" | grep -q '\.debug'; then fail "$top/$name has debugging sections"; fi
    [[ -z $("$tools-nm" "$dir/$name" 2>/dev/null) ]] || fail "$top/$name has symbols"
    # ... of the very file the build made.
    SOURCE_DATE_EPOCH=$(pe_time "$tree/bin/$name") "$tools-strip" -o "$WT_TMP/stripped" "$tree/bin/$name"
    cmp -s "$WT_TMP/stripped" "$dir/$name" || fail "$top/$name is not the stripped $tree/bin/$name"
  done
  cmp -s "$tree/devicelib/libnorvanetelo.dll.a" "$dir/lib/libnorvanetelo.dll.a" ||
    fail "$top/lib/libnorvanetelo.dll.a is not the build's import library"
  while IFS= read -r name; do
    [[ -f $dir/$name ]] && { cmp -s "$source/$name" "$dir/$name" || fail "$top/$name differs from the source tree's"; }
  done < <(cd "$source" && find examples docs -type f)
  cmp -s "$source/devicelib/norvanetelo.h" "$dir/include/norvanetelo.h" || fail "$top/include/norvanetelo.h differs"
}
check_zip win32 "$win32" i686-w64-mingw32 pei-i386
check_zip win64 "$build" x86_64-w64-mingw32 pei-x86-64

for name in "$setup:pei-i386" "$setup64:pei-x86-64"; do
  x86_64-w64-mingw32-objdump -f "$release/${name%%:*}" | grep -q "file format ${name#*:}" ||
    fail "${name%%:*} is not ${name#*:}"
done

# Version resources: every binary of both kits and both installers.
v4=$version.0
files=()
for arch in win32 win64; do
  for name in "${binaries[@]}"; do files+=("$WT_TMP/$arch/norvanetelo-$version-$arch/$name"); done
done
files+=("$release/$setup" "$release/$setup64")
wfiles=()
for f in "${files[@]}"; do wfiles+=("$(winepath -w "$f")"); done
out=$(timeout 120 "$WT_WINE64" "$version_info" "${wfiles[@]}" | tr -d '\r') || fail "version_info failed: $out"
for ((i = 0; i < ${#files[@]}; i++)); do
  line=$(sed -n "$((i + 1))p" <<<"$out")
  IFS='|' read -r _ fixed product file_version product_version original description <<<"$line"
  name=$(basename "${files[i]}")
  what="${files[i]#"$WT_TMP/"}"
  [[ $fixed == "$v4" && $product == "$v4" ]] || fail "$what: fixed versions $fixed and $product, expected $v4"
  [[ $file_version == "$v4" && $product_version == "$v4" ]] ||
    fail "$what: FileVersion $file_version, ProductVersion $product_version, expected $v4"
  [[ -n $description && $description != '(none)' ]] || fail "$what: no FileDescription"
  if [[ $name != norvanetelo-setup-* ]]; then
    [[ $original == "$name" ]] || fail "$what: OriginalFilename $original"
  fi
done

if ((failures)); then
  echo "$failures release check(s) failed"
  exit 1
fi
echo "release $version: two zips of the kit alone, stripped, and two installers, all at version $v4"
