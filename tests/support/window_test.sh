# Helpers for the tests that drive a monitor's real window with wintool.
# Sourced after tools/wine/lib.sh. The caller sets `wintool` (the tool's
# path); it may set FAIL_CONTEXT (named in failure messages) and define
# fail_details to print more when a check fails.

fail() {
  echo "FAIL${FAIL_CONTEXT:+ ($FAIL_CONTEXT)}: $*"
  [[ -f $WT_TMP/devsim.log ]] && { echo "--- simulator log"; tail -n 80 "$WT_TMP/devsim.log"; }
  [[ -f $WT_TMP/app.out ]] && { echo "--- program output"; cat "$WT_TMP/app.out"; }
  [[ -s $WT_TMP/wintool.err ]] && { echo "--- wintool"; tail -n 20 "$WT_TMP/wintool.err"; }
  if declare -F fail_details >/dev/null; then fail_details; fi
  exit 1
}

# Runs wintool; what it says on stderr, and how it ended when it failed, go
# to a log that a failure shows.
tool() {
  local rc=0
  timeout 60 "$WT_WINERUN" "$wintool" "$@" 2>>"$WT_TMP/wintool.err" || rc=$?
  ((rc == 0)) || echo "wintool $*: exit $rc" >>"$WT_TMP/wintool.err"
  return $rc
}

# expect <what> <wanted> <got>
expect() { [[ $3 == "$2" ]] || fail "$1: wanted [$2], got [$3]"; }

# expect_soon <what> <wanted> <wintool command...>: the window may still be
# settling after a change, so the reading is repeated for a few seconds.
expect_soon() {
  local what=$1 wanted=$2 got=
  shift 2
  for _ in $(seq 20); do
    got=$(tool "$@") && [[ $got == "$wanted" ]] && return 0
    sleep 0.25
  done
  fail "$what: wanted [$wanted], got [$got]"
}

# cell <row> <column> <text>: waits until that cell of the window's first
# list view reads <text>.
cell() { tool waitcell Form1 "$@" 5000 >/dev/null || fail "cell $1,$2 is [$(tool waitcell Form1 "$@" 0)], not [$3]"; }

# expect_empty_list <what> <columns> [--list n]: the window's (n-th) list
# view is there with these columns ("<width><tab><header>" lines) and has no
# row: a list that cannot be read fails here rather than reading as empty.
expect_empty_list() {
  local what=$1 columns=$2 got
  shift 2
  got=$(tool "$@" columns Form1) || fail "$what: no list view to read"
  expect "$what columns" "$columns" "$got"
  got=$(tool "$@" listview Form1) || fail "$what: the list view cannot be read"
  expect "$what" "" "$got"
}

# close_window <program>: closes Form1 and expects the program (background
# job $app) to end with 0. What the program did with the devices on the way
# out does not show here: its exit closes their ports anyway.
close_window() {
  local program=$1 rc=0
  tool close Form1 || fail "the window did not close"
  wait "$app" || rc=$?
  [[ $rc -eq 0 ]] || fail "$program ended with $rc"
}

# hold_close <program>: asks Form1 to close with the program held inside its
# close, where it destroys the window (wintool holdclose): it has run its
# close handling and has not ended. release_close lets it go on. since_close
# prints the simulator's log from the close request on.
hold_close() {
  local program=$1 held=
  rm -f "$WT_TMP/release"
  close_from=$(($(wc -l <"$WT_TMP/devsim.log") + 1))
  tool holdclose Form1 "$(winepath -w "$WT_TMP/release")" 30000 >"$WT_TMP/hold.out" 2>&1 &
  holder=$!
  for _ in $(seq 300); do
    grep -qsx held "$WT_TMP/hold.out" && { held=1; break; }
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $held ]] || fail "$program's close could not be held: $(cat "$WT_TMP/hold.out")"
}

since_close() { tail -n "+$close_from" "$WT_TMP/devsim.log"; }

# release_close <program>: lets the held close go on; the program must end
# with 0.
release_close() {
  local program=$1 rc=0
  touch "$WT_TMP/release"
  wait "$holder" || fail "$program's close was not held to the end: $(cat "$WT_TMP/hold.out")"
  wait "$app" || rc=$?
  [[ $rc -eq 0 ]] || fail "$program ended with $rc"
}

# close_window_stopping <program> <device...>: the ports of the given devices
# are closed while the program is held inside its close, so by its own stop
# and not by its exit.
close_window_stopping() {
  local program=$1 d
  shift
  hold_close "$program"
  for d in "$@"; do
    for _ in $(seq 100); do since_close | grep -qx "close $d" && break; sleep 0.1; done
    since_close | grep -qx "close $d" || {
      touch "$WT_TMP/release"
      fail "device $d's port was open while $program closed its window"
    }
  done
  release_close "$program"
}

# close_window_leaving_open <program> <device...>: while the program is held
# inside its close, each device still has its port open: a caller ID the
# device sends then reaches the port ("tx", not "drop").
close_window_leaving_open() {
  local program=$1 d got
  shift
  hold_close "$program"
  for d in "$@"; do
    echo "$d.1 callerid 0" >&7
    for _ in $(seq 100); do
      got=$(since_close | grep -Ex "(tx|drop) $d SS110X" | tail -n 1)
      [[ -n $got ]] && break
      sleep 0.1
    done
    [[ $got == "tx $d SS110X" ]] || {
      touch "$WT_TMP/release"
      fail "device $d's port was not open while $program closed its window: [$got]"
    }
  done
  since_close | grep -Eqx "close [0-9]" && { touch "$WT_TMP/release"; fail "$program closed a port"; }
  release_close "$program"
}
