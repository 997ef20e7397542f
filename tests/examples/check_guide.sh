#!/usr/bin/env bash
# Holds docs/guide.md to the code, so that the guide cannot drift from it:
#
#   check_guide.sh SOURCE_DIR
#
# - the member tables: every member of Inorvanetelo and of its event
#   interface, in order, with the DISPID of control/com/dispids.h (decimal
#   and hexadecimal alike) and the arguments and value type of the IDL;
# - the GUIDs against the IDL;
# - the C declarations against devicelib/norvanetelo.h, every TELO_ name the
#   guide mentions, and the item codes of its table against the header's;
# - every quoted piece of code against its source file;
# - every output the guide shows is compared by a test of the examples, and
#   every example file is named in the guide and run by a test.
#
# Prints every disagreement; fails when there is any.
set -uo pipefail
src=$(cd "${1:?usage: check_guide.sh SOURCE_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/guide_blocks.sh"
guide=$src/docs/guide.md
dispids=$src/control/com/dispids.h
idl=$src/control/com/norvanetelo.idl
header=$src/devicelib/norvanetelo.h
failures=0

problem() {
  echo "guide.md: $*"
  failures=$((failures + 1))
}

# Compares two texts; on a difference says what and shows it.
same() {
  local what=$1 want=$2 got=$3
  [[ $want == "$got" ]] && return 0
  problem "$what: the guide says otherwise than the code (< code, > guide)"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/    /'
}

# --- Member tables -----------------------------------------------------------
# "name|arguments|value type" of every member the IDL declares ("—" for
# none): attributes dropped, the retval parameter taken as the value.
idl_members() {
  sed -nE 's/^.*\[[^]]*id\(0x[0-9A-Fa-f]+\)[^]]*\] *(HRESULT|void) +([A-Za-z]+)\((.*)\);.*$/\2|\3/p' "$idl" |
    sed -E 's/\[out, retval\] ([A-Za-z_]+)\* *[A-Za-z]+/=\1/; s/\[in\] //g' |
    awk -F'|' '{
      n = split($2, p, /, /); args = ""; type = "—"
      for (i = 1; i <= n; i++) {
        if (p[i] ~ /^=/) type = substr(p[i], 2)
        else args = args (args == "" ? "" : ", ") p[i]
      }
      print $1 "|" (args == "" ? "—" : args) "|" type
    }'
}

# "name|DISPID|arguments|value type" of the members of one of dispids.h's
# lists, in its order; the DISPID written as the guide writes it.
code_members() {
  local name hex shape
  awk -v list="$1" '
    index($0, "#define " list "(X)") { inside = 1 }
    inside {
      line = $0
      while (match(line, /X\([A-Za-z]+, 0x[0-9A-Fa-f]+\)/)) {
        print substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
      if ($0 !~ /\\ *$/) inside = 0
    }
  ' "$dispids" |
    while IFS=', ' read -r name hex; do
      hex=${hex#0x}
      shape=$(grep "^$name|" <<<"$idl_shapes") || shape="$name|(not in the IDL)|"
      echo "$name|$((16#$hex)) (0x${hex^^})|${shape#*|}"
    done
}

# The rows of the guide's table marked "members: NAME": member, DISPID,
# arguments, value.
guide_members() {
  awk -v mark="<!-- members: $1 -->" '
    $0 == mark { inside = 1; next }
    inside && /^\|/ {
      split($0, cell, "|")
      for (i = 2; i <= 5; i++) gsub(/^ +| +$|`/, "", cell[i])
      if (cell[2] != "Member" && cell[2] !~ /^-+$/) print cell[2] "|" cell[3] "|" cell[4] "|" cell[5]
      next
    }
    inside && NF { exit }
  ' "$guide"
}

# Each DISPID's decimal and hexadecimal forms must agree.
check_dispid_forms() {
  local name dispid rest
  while IFS='|' read -r name dispid rest; do
    [[ $dispid =~ ^([0-9]+)\ \(0x([0-9A-F]+)\)$ ]] || { problem "$name: DISPID \"$dispid\" is not \"N (0xHH)\""; continue; }
    ((BASH_REMATCH[1] == 16#${BASH_REMATCH[2]})) ||
      problem "$name: DISPID ${BASH_REMATCH[1]} is not 0x${BASH_REMATCH[2]}"
  done
}

idl_shapes=$(idl_members)
same "the members of Inorvanetelo" "$(code_members TELO_PROPERTY_DISPIDS)" "$(guide_members Inorvanetelo)"
same "the members of InorvaneteloEvents" "$(code_members TELO_EVENT_DISPIDS)" "$(guide_members InorvaneteloEvents)"
check_dispid_forms < <(guide_members Inorvanetelo; guide_members InorvaneteloEvents)

# --- GUIDs --------------------------------------------------------------------
idl_guid() {
  awk -v name="$1" '
    match($0, /uuid\([0-9A-Fa-f-]+\)/) { last = toupper(substr($0, RSTART + 5, RLENGTH - 6)) }
    $0 ~ "^ *(library|interface|dispinterface|coclass) " name "( |$)" && $0 !~ /;/ { print last; exit }
  ' "$idl"
}
while read -r name guid; do
  want=$(idl_guid "$name")
  [[ -n $want ]] || { problem "the IDL defines no $name"; continue; }
  [[ ${guid^^} == "{$want}" ]] || problem "$name: GUID $guid, the IDL's is {$want}"
done < <(sed -nE 's/.*<!-- guid: ([A-Za-z]+) --> `(\{[^}]*\})`.*/\1 \2/p' "$guide")
(($(grep -c '<!-- guid: ' "$guide") == 4)) || problem "the four GUIDs (library, interface, events, class) are not all given"

# --- Device library -------------------------------------------------------------
# What a C program sees of the header: its declarations, without comments and
# the C++ wrapping.
declarations() {
  grep -vE '^ *$|^ *//|^#pragma once$|^#ifdef __cplusplus$|^#endif$|^extern "C" \{$|^\}$'
}
same "the declarations of norvanetelo.h" "$(declarations <"$header")" \
  "$(guide_block "$guide" declarations devicelib/norvanetelo.h | declarations)"
for name in $(grep -oE '\bTELO_[A-Za-z_]+\b' "$guide" | sort -u); do
  grep -qE "\b$name\b" "$header" || problem "$name is not in norvanetelo.h"
done
header_items=$(grep -oE 'TELO_ITEM_[A-Z]+ = [0-9]+' "$header" | grep -oE '[0-9]+$' | sort -n | tr '\n' ' ')
guide_items=$(awk '
  /^\| ItemID \|/ { inside = 1; next }
  inside && /^\| [0-9]+ \|/ { split($0, cell, "|"); gsub(/ /, "", cell[2]); print cell[2]; next }
  inside && !/^\|/ { exit }
' "$guide" | sort -n | tr '\n' ' ')
same "the item codes" "$header_items" "$guide_items"

# --- Quoted code ------------------------------------------------------------------
while IFS='#' read -r file region; do
  [[ -f $src/$file ]] || { problem "quotes $file, which does not exist"; continue; }
  want=$(source_region "$src/$file" "$region") || { problem "$file has no region \"$region\""; continue; }
  got=$(guide_block "$guide" snippet "$file#$region") || { problem "the quote of $file#$region has no code block"; continue; }
  same "the quote of $file#$region" "$want" "$got"
done < <(guide_marks "$guide" snippet)

# --- Outputs and examples are tested ---------------------------------------------
tests=$src/tests/examples/CMakeLists.txt
for name in $(guide_marks "$guide" output); do
  guide_block "$guide" output "$name" >/dev/null || { problem "the output \"$name\" has no code block"; continue; }
  grep -qE "(events|whole) ([a-z_]+,)*$name([ ,)]|$)" "$tests" || problem "no test compares the output \"$name\""
done
prose=$(grep -v '^<!--' "$guide")
for file in "$src"/examples/*.js "$src"/examples/*.vbs "$src"/examples/cpp/*.cpp; do
  rel=${file#"$src"/} base=$(basename "$file")
  grep -qF "$rel" <<<"$prose" || problem "does not name $rel"
  case $file in
    *.cpp) grep -qF "\$<TARGET_FILE:${base%.cpp}>" "$tests" || problem "no test runs $rel" ;;
    *) grep -qF "/$base" "$src/tests/script/CMakeLists.txt" || problem "no test runs $rel" ;;
  esac
done

if ((failures)); then
  echo "$failures disagreement(s) between docs/guide.md and the code"
  exit 1
fi
echo "docs/guide.md agrees with the code"
