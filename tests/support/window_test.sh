# Helpers for the tests that drive a monitor's real window with wintool.
# Sourced after tools/wine/lib.sh. The caller sets `wintool` (the tool's
# path); it may set FAIL_CONTEXT (named in failure messages) and define
# fail_details to print more when a check fails.

fail() {
  echo "FAIL${FAIL_CONTEXT:+ ($FAIL_CONTEXT)}: $*"
  [[ -f $WT_TMP/devsim.log ]] && { echo "--- simulator log"; tail -n 80 "$WT_TMP/devsim.log"; }
  [[ -f $WT_TMP/app.out ]] && { echo "--- program output"; cat "$WT_TMP/app.out"; }
  if declare -F fail_details >/dev/null; then fail_details; fi
  exit 1
}

tool() { timeout 60 "$WT_WINERUN" "$wintool" "$@"; }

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

# close_window <program> [device...]: closes Form1, expects the program
# (background job $app) to end with 0, and the simulator to report the ports
# of the given devices closed.
close_window() {
  local program=$1 rc=0 d
  shift
  tool close Form1 || fail "the window did not close"
  wait "$app" || rc=$?
  [[ $rc -eq 0 ]] || fail "$program ended with $rc"
  for d in "$@"; do
    for _ in $(seq 50); do grep -qx "close $d" "$WT_TMP/devsim.log" && break; sleep 0.1; done
    grep -qx "close $d" "$WT_TMP/devsim.log" || fail "the devices' ports were not closed"
  done
}
