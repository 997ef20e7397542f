#!/usr/bin/env bash
# Runs form_close_test.exe in a private wine prefix on a private X server:
# the forms it opens need a display.
set -euo pipefail
build=$1 exe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tools/wine/lib.sh"
wt_init "$build"
wt_new_prefix form-close
trap wt_cleanup EXIT
trap 'exit 143' TERM INT
# Before any wine program runs: the first one starts the prefix's desktop,
# which keeps the display it was started with.
wt_xvfb
timeout 300 "$WT_WINERUN" "$exe"
