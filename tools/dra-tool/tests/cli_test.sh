#!/usr/bin/env bash
# End-to-end checks of dra-tool's subcommands: each one is run as a user would run it.
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HALVICK_REGISTRY_ROOT=$dir/registry HALVICK_RUNTIME_DIR=$dir/runtime
passed=0 failed=0

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
has() { grep -qx -- "$2" <<<"$1"; }

# config: our default file passes its own check; a file that is not a configuration is refused.
"$tool" config defaults "$dir/default.usb-cfg"
check "config defaults writes a file" test -s "$dir/default.usb-cfg"
out=$("$tool" config check "$dir/default.usb-cfg"); rc=$?
check "config check accepts the defaults" test $rc -eq 0 -a "$out" = "OK"
printf 'not a configuration\r\n' >"$dir/junk.usb-cfg"
"$tool" config check "$dir/junk.usb-cfg" >/dev/null; rc=$?
check "config check refuses junk" test $rc -ne 0

# camera: the default simulated camera is listed.
out=$("$tool" camera list)
check "camera list shows a camera" grep -q '^1 ' <<<"$out"

# compute: a single bright pixel at column 2, row 1 of a 4 x 3 PGM has its centroid there and
# no second-moment width.
printf 'P5\n4 3\n255\n\0\0\0\0\0\0\310\0\0\0\0\0' >"$dir/pixel.pgm"
out=$("$tool" compute "$dir/pixel.pgm"); rc=$?
check "compute runs on a PGM" test $rc -eq 0
check "centroid x" has "$out" "Quant.Centroid.x=2"
check "centroid y" has "$out" "Quant.Centroid.y=1"
check "beam width" has "$out" "Quant.BeamWidth.x=0"
"$tool" compute "$dir/missing.pgm" >/dev/null 2>&1; rc=$?
check "compute refuses a missing file" test $rc -ne 0

# data: a file that is not a data file is reported as such and refused.
"$tool" data info "$dir/junk.usb-cfg" >/dev/null; rc=$?
check "data info refuses a non-data file" test $rc -ne 0
"$tool" data render "$dir/junk.usb-cfg" 1 "$dir/out.bmp" >/dev/null 2>&1; rc=$?
check "data render refuses a non-data file" test $rc -ne 0 -a ! -e "$dir/out.bmp"

# grab -> data -> compute: frames of the simulated camera go through a data file.
"$tool" camera grab 3 "$dir/run.usb-data"; rc=$?
check "camera grab writes a data file" test $rc -eq 0 -a -s "$dir/run.usb-data"
out=$("$tool" data info "$dir/run.usb-data"); rc=$?
check "data info reads the grabbed file" test $rc -eq 0
check "data info counts three records" grep -q '^records: 3$' <<<"$out"
"$tool" data render "$dir/run.usb-data" 2 "$dir/frame2.bmp"; rc=$?
check "data render writes a BMP" test $rc -eq 0 -a "$(head -c 2 "$dir/frame2.bmp")" = "BM"
out=$("$tool" compute "$dir/run.usb-data" 3); rc=$?
check "compute reads frame 3 of the data file" test $rc -eq 0
check "compute finds the beam" grep -q '^Quant.FrameTotal=[1-9]' <<<"$out"

# data export: every format from one record; the text matrices have one line per row (the
# grabbed frames are 384 x 288 by default, whatever the size, rows and columns agree).
for f in bmp frg cma spc cur sum; do
  "$tool" data export "$dir/run.usb-data" 2 $f "$dir/frame2.$f" >/dev/null; rc=$?
  check "data export writes $f" test $rc -eq 0 -a -s "$dir/frame2.$f"
done
check "data export bmp is a BMP" test "$(head -c 2 "$dir/frame2.bmp")" = "BM"
rows=$(wc -l <"$dir/frame2.cma")
cols=$(head -1 "$dir/frame2.cma" | tr -cd , | wc -c)
check "comma matrix is rows x columns" test "$rows" -gt 1 -a "$cols" -gt 1
check "space matrix has the same rows" test "$(wc -l <"$dir/frame2.spc")" -eq "$rows"
check "FROG file: header line, then one line per column" test "$(wc -l <"$dir/frame2.frg")" -eq $((cols + 1))
check "FROG header names the size" grep -q "^$cols $rows " "$dir/frame2.frg"
check "sums: two lines" test "$(wc -l <"$dir/frame2.sum")" -eq 2
check "cursor profiles: two lines" test "$(wc -l <"$dir/frame2.cur")" -eq 2
"$tool" data export "$dir/run.usb-data" 2 xyz "$dir/frame2.xyz" >/dev/null 2>&1; rc=$?
check "data export refuses an unknown format" test $rc -ne 0 -a ! -e "$dir/frame2.xyz"

echo "$passed passed, $failed failed"
test $failed -eq 0
