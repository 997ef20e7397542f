# Reading docs/guide.md's marked blocks, for the checks and the example
# drivers (sourced). The guide marks a fenced block by an HTML comment on the
# line before its opening fence:
#
#   <!-- output: NAME -->            what an example prints (NAME.txt here
#                                    is the simulator's part of the run)
#   <!-- snippet: FILE#REGION -->    lines of FILE between the markers
#                                    "--8<-- [start:REGION]" and
#                                    "--8<-- [end:REGION]"
#   <!-- declarations: FILE -->      declarations of a header

# guide_block GUIDE KIND NAME: the lines of the block marked "KIND: NAME";
# fails when there is none.
guide_block() {
  awk -v mark="<!-- $2: $3 -->" '
    found == 0 && $0 == mark { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 1 { exit 2 }   # the marker must stand right before the fence
    found == 2 && /^```/ { done = 1; exit }
    found == 2 { print }
    END { exit done ? 0 : 2 }
  ' "$1"
}

# guide_marks GUIDE KIND: the names of every block of that kind, in order.
guide_marks() {
  sed -nE "s/^<!-- $2: (.*) -->\$/\\1/p" "$1"
}

# source_region FILE REGION: the lines between a region's markers (marker
# lines of other regions left out); fails when the region is missing.
source_region() {
  awk -v start="--8<-- [start:$2]" -v end="--8<-- [end:$2]" '
    index($0, start) { inside = 1; found = 1; next }
    index($0, end) { inside = 0; closed = 1; next }
    inside && index($0, "--8<--") { next }
    inside { print }
    END { exit found && closed ? 0 : 2 }
  ' "$1"
}
