#!/usr/bin/env bash
# End-to-end checks of dra-tool's subcommands: each one is run as a user would run it.
set -u
tool=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
export HALVICK_REGISTRY_ROOT=$dir/registry HALVICK_RUNTIME_DIR=$dir/runtime
# The simulated cameras only (no camera discovery on the network), unless a check asks.
export HALVICK_CAMERAS=simulated
# One simulated camera of the model with the smallest sensor (640 x 480), at the default model's
# 15 frames a second: the frames only carry the data through the commands, and every check below
# holds for any size (a frame is still well above the file-size limits the full-disk checks set).
printf '[camera]\nserial = 10042\nmodel = 396\nfps = 15\n' >"$dir/small.cam"
export HALVICK_SIMCAM=$dir/small.cam

# help: the usage on standard output, status 0; a wrong command: the usage on standard error, 2.
check_help "usage: dra-tool COMMAND ..." "$tool"
"$tool" bogus >/dev/null 2>"$dir/err"; rc=$?
check "an unknown command is an error" test $rc -eq 2 -a -s "$dir/err"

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
check "camera list shows a camera" grep -q '^1 *simulated ' <<<"$out"
# Aravis's fake camera is a GenICam camera; "both" lists it before the simulated ones.
out=$(HALVICK_CAMERAS=both HALVICK_ARAVIS_FAKE=1 "$tool" camera list)
check "camera list shows the fake camera first" grep -q '^1 *genicam .*Aravis Fake #1$' <<<"$out"
check "camera list shows the simulated camera after it" grep -q '^2 *simulated ' <<<"$out"
# (the fake camera alone: no discovery on the network, where a test may have a GigE camera)
out=$(HALVICK_CAMERAS=real HALVICK_ARAVIS_FAKE=1 "$tool" camera list)
check "camera list of real cameras has no simulated one" test "$(grep -c simulated <<<"$out")" -eq 0
# No camera at all (GenICam cameras only, in a network namespace of its own, where no GigE
# Vision camera is seen): said as such, not an empty table. Where the machine allows no such
# namespace, or has a USB3 Vision camera attached, the check cannot be made here.
if out=$(unshare -rn env HALVICK_CAMERAS=real "$tool" camera list 2>"$dir/err"); then
  if grep -q '^1 ' <<<"$out"; then
    echo "skipped: camera list without a camera (this machine has a GenICam camera attached)"
  else
    check "camera list without a camera says so" test "$out" = "no camera found (camera source: real)"
  fi
else
  echo "skipped: camera list without a camera (no private network namespace: $(head -c 200 "$dir/err"))"
fi
# An unknown camera source word is said on standard error; the setting stands in for it.
HALVICK_CAMERAS=simulatd HALVICK_ARAVIS_FAKE=1 "$tool" camera list >/dev/null 2>"$dir/err"
check "an unknown HALVICK_CAMERAS word is said" grep -q "HALVICK_CAMERAS=simulatd is not a camera source" "$dir/err"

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
check "data info tells of nothing after the last record" eval '! grep -q "^not counted" <<<"$out"'
# A writer stopped inside the third record: two whole records, the rest told and not counted.
size=$(stat -c %s "$dir/run.usb-data")
head -c $((size - 1000)) "$dir/run.usb-data" > "$dir/cut.usb-data"
out=$("$tool" data info "$dir/cut.usb-data"); rc=$?
check "data info reads a file with a record cut short" test $rc -eq 0
check "data info counts the whole records only" grep -q '^records: 2$' <<<"$out"
check "data info tells of the record cut short" grep -qx "not counted: $(( (size - 1000) - 2 * (size / 3) )) bytes after the last whole record (a record cut short)" <<<"$out"
check "data info says the next append cuts it off" grep -qx "append: cuts them off and goes on after the last whole record" <<<"$out"
# The second record's header damaged to claim more rows than the file holds (same length of
# text): the records before it count, and the file is told damaged there, never cut.
cp "$dir/run.usb-data" "$dir/damaged.usb-data"
at=$(grep -boa 'CaptureSize=[0-9]*,[0-9]*' "$dir/damaged.usb-data" | sed -n 2p | cut -d: -f1)
text=$(grep -oa 'CaptureSize=[0-9]*,[0-9]*' "$dir/damaged.usb-data" | sed -n 2p)
rows=${text##*,}
printf '%s' "${text%,*},${rows//?/9}" | dd of="$dir/damaged.usb-data" bs=1 seek="$at" conv=notrunc status=none
out=$("$tool" data info "$dir/damaged.usb-data"); rc=$?
check "data info reads a file with a damaged middle header" test $rc -eq 0
check "data info counts the record before the damage" grep -q '^records: 1$' <<<"$out"
check "data info names the damaged record and where it begins" \
  grep -q "^not counted: $((size - size / 3)) bytes after the last whole record (record 2 at byte $((size / 3)) is damaged: its header gives " <<<"$out"
check "data info says an append is refused" grep -qx "append: refused; the file is left as it is" <<<"$out"
# Records 2 and 3 spelt as other writers spell their headers ([FST], [header]) are records as
# the writer's own are; record 2's capture size made one number is a damaged header, not a
# record without pixels.
cp "$dir/run.usb-data" "$dir/spelt.usb-data"
printf '[FST]   ' | dd of="$dir/spelt.usb-data" bs=1 seek=$((size / 3)) conv=notrunc status=none
printf '[header]' | dd of="$dir/spelt.usb-data" bs=1 seek=$((2 * size / 3)) conv=notrunc status=none
out=$("$tool" data info "$dir/spelt.usb-data"); rc=$?
check "data info counts records of every spelling" test $rc -eq 0
check "data info counts three records spelt otherwise" grep -q '^records: 3$' <<<"$out"
at=$(grep -boa 'CaptureSize=[0-9]*,[0-9]*' "$dir/spelt.usb-data" | sed -n 2p | cut -d: -f1)
text=$(grep -oa 'CaptureSize=[0-9]*,[0-9]*' "$dir/spelt.usb-data" | sed -n 2p)
printf '%s' "${text/,/0}" | dd of="$dir/spelt.usb-data" bs=1 seek="$at" conv=notrunc status=none
out=$("$tool" data info "$dir/spelt.usb-data"); rc=$?
check "data info counts the record before a size of one number" grep -q '^records: 1$' <<<"$out"
check "data info names the header of one number damaged" \
  grep -q "^not counted: $((size - size / 3)) bytes after the last whole record (record 2 at byte $((size / 3)) is damaged: its header cannot be read " <<<"$out"
"$tool" data render "$dir/run.usb-data" 2 "$dir/frame2.bmp"; rc=$?
check "data render writes a BMP" test $rc -eq 0 -a "$(head -c 2 "$dir/frame2.bmp")" = "BM"
# Under a file-size limit (its signal at the default here) the render is refused as on a full
# disk, and the picture written before stays whole.
cp "$dir/frame2.bmp" "$dir/frame2.copy"
(trap - XFSZ; ulimit -c 0; ulimit -f 8; exec "$tool" data render "$dir/run.usb-data" 3 "$dir/frame2.bmp") >/dev/null 2>"$dir/err"; rc=$?
check "data render beyond the file-size limit fails without being killed" test $rc -eq 1
check "data render says the disk is full" grep -qx "dra-tool data: cannot write $dir/frame2.bmp: There is not enough space on the disk." "$dir/err"
check "the picture before stays" cmp -s "$dir/frame2.bmp" "$dir/frame2.copy"
out=$("$tool" compute "$dir/run.usb-data" 3); rc=$?
check "compute reads frame 3 of the data file" test $rc -eq 0
check "compute finds the beam" grep -q '^Quant.FrameTotal=[1-9]' <<<"$out"

# data export: every format from one record; the text matrices have one line per row (the
# grabbed frames are 640 x 480 here; whatever the size, rows and columns agree).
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

# data export / render to outputs that are not plain files: a FIFO is written into (with a
# reader), a symbolic link keeps pointing at the file that gets the bytes, /dev/stdout works,
# and the input itself is refused and left as it was.
mkfifo "$dir/pipe"
cat "$dir/pipe" >"$dir/from-pipe" &
reader=$!
"$tool" data export "$dir/run.usb-data" 2 sum "$dir/pipe" >/dev/null; rc=$?
wait $reader
check "export into a FIFO" test $rc -eq 0 -a -p "$dir/pipe"
check "the FIFO's reader got the sums" cmp -s "$dir/from-pipe" "$dir/frame2.sum"
ln -s frame2.sum "$dir/sum-link"
echo old >"$dir/frame2.sum"
"$tool" data export "$dir/run.usb-data" 2 sum "$dir/sum-link" >/dev/null; rc=$?
check "export through a symlink keeps the link" test $rc -eq 0 -a -L "$dir/sum-link"
check "the link's target has the sums" cmp -s "$dir/from-pipe" "$dir/frame2.sum"
out=$("$tool" data export "$dir/run.usb-data" 2 sum /dev/stdout); rc=$?
check "export to /dev/stdout" test $rc -eq 0 -a "$(head -2 <<<"$out")" = "$(cat "$dir/frame2.sum")"
# Standard output appended to a file: the export is added after what the file held.
echo "earlier line" >"$dir/appended.txt"
"$tool" data export "$dir/run.usb-data" 2 sum /dev/stdout >>"$dir/appended.txt"; rc=$?
check "export to /dev/stdout under >> keeps the file's lines" test $rc -eq 0 -a "$(head -1 "$dir/appended.txt")" = "earlier line"
check "export to /dev/stdout under >> appends the sums" cmp -s <(sed -n 2,3p "$dir/appended.txt") "$dir/frame2.sum"
# A dangling link gets the file it names; a device node (made here when permitted, never under
# /dev) is written into and stays the device; on a full disk (a file size limit) the old file
# stays byte for byte with no temporary beside it.
mkdir "$dir/kinds"
ln -s made.sum "$dir/kinds/dangling"
"$tool" data export "$dir/run.usb-data" 2 sum "$dir/kinds/dangling" >/dev/null; rc=$?
check "export through a dangling link" test $rc -eq 0 -a -L "$dir/kinds/dangling" -a -s "$dir/kinds/made.sum"
if mknod "$dir/kinds/null" c 1 3 2>/dev/null && : >"$dir/kinds/null" 2>/dev/null; then
  "$tool" data export "$dir/run.usb-data" 2 sum "$dir/kinds/null" >/dev/null; rc=$?
  check "export into a device" test $rc -eq 0 -a -c "$dir/kinds/null"
  rm -f "$dir/kinds/null"
fi
mkdir "$dir/full"
head -c 3000 /dev/urandom >"$dir/full/old.cma"
cp "$dir/full/old.cma" "$dir/old.copy"
(trap '' XFSZ; ulimit -f 1; exec "$tool" data export "$dir/run.usb-data" 2 cma "$dir/full/old.cma") >/dev/null 2>&1; rc=$?
check "export on a full disk fails" test $rc -ne 0
check "the old export stays" cmp -s "$dir/full/old.cma" "$dir/old.copy"
check "no temporary left" test "$(ls -A "$dir/full")" = old.cma
cp "$dir/run.usb-data" "$dir/before.usb-data"
ln -s run.usb-data "$dir/input-link"
for f in sum bmp; do
  for o in "$dir/run.usb-data" "$dir/input-link" "$dir/./run.usb-data"; do
    err=$("$tool" data export "$dir/run.usb-data" 2 $f "$o" 2>&1 >/dev/null); rc=$?
    check "export $f over its input ($o) is refused" test $rc -eq 1
    check "refusal names the input" grep -q "is the input file" <<<"$err"
  done
done
check "the input is untouched" cmp -s "$dir/run.usb-data" "$dir/before.usb-data"
check "the input link is still a link" test -L "$dir/input-link"

# ---- Hostile inputs: each gets a clear error and changes nothing. ----
# fails NAME RC-WANTED MESSAGE-PATTERN COMMAND...: exit code and the message it prints.
fails() {
  local name=$1 want=$2 pattern=$3; shift 3
  local err rc
  err=$("$@" 2>&1); rc=$?
  check "$name: exit $want (got $rc)" test $rc -eq "$want"
  check "$name: says '$pattern' (said '$err')" grep -q -- "$pattern" <<<"$err"
}

# An aperture rotation at the end of the int range: config check names it, compute is safe.
sed -e 's/^DrawShape=.*/DrawShape=3/' -e 's/^Major=.*/Major=20.0/' -e 's/^Minor=.*/Minor=20.0/' \
    -e 's/^Rotation=.*/Rotation=-2147483648/' "$dir/default.usb-cfg" >"$dir/turned.usb-cfg"
fails "config check: aperture rotation" 1 "Aperture\] Rotation out of range" "$tool" config check "$dir/turned.usb-cfg"
out=$("$tool" compute --config "$dir/turned.usb-cfg" "$dir/pixel.pgm"); rc=$?
check "compute with any aperture rotation" test $rc -eq 0
check "compute with any aperture rotation: a result" grep -q '^Quant.FrameTotal=' <<<"$out"
sed -e 's/^DrawShape=.*/DrawShape=1/' -e 's/^CenterXLoc=.*/CenterXLoc=5000.0/' "$dir/turned.usb-cfg" >"$dir/off.usb-cfg"
fails "config check: aperture off the sensor" 1 "Aperture\] CenterXLoc out of range" "$tool" config check "$dir/off.usb-cfg"
# Values that programs took without their range: each is named with its range.
while read -r key value named; do
  sed -e "s/^$key=.*/$key=$value/" "$dir/default.usb-cfg" >"$dir/range.usb-cfg"
  fails "config check: $key=$value" 1 "$named" "$tool" config check "$dir/range.usb-cfg"
done <<'CASES'
width -2147483648 \[Camera\] width out of range (0,16384)
PixelBits 31 \[Camera\] PixelBits out of range (-15,15)
Gamma 1e308 \[Camera\] Gamma out of range
HorizontalStart 2147483647 \[Camera\] HorizontalStart out of range
CASES

# Simulated camera files out of bounds name their key; every camera command refuses them.
printf '[camera]\nserial = 5\nfps = 1e-12\n' >"$dir/slow.cam"
printf '[camera]\nserial = 5\nradius = 1e-300, 4\n' >"$dir/thin.cam"
echo old >"$dir/keep.pgm"
for c in slow:fps thin:radius; do
  file=$dir/${c%%:*}.cam key=${c#*:}
  HALVICK_SIMCAM=$file fails "camera list with $key out of bounds" 1 "line 3: $key must be" "$tool" camera list
  HALVICK_SIMCAM=$file fails "camera snap with $key out of bounds" 1 "$key must be" "$tool" camera snap 1 "$dir/keep.pgm"
  HALVICK_SIMCAM=$file fails "camera grab with $key out of bounds" 1 "$key must be" "$tool" camera grab 1 "$dir/keep.pgm"
done
check "refused camera file: target untouched" test "$(cat "$dir/keep.pgm")" = old

# FIFOs in place of outside files are refused at once, never waited on.
mkfifo "$dir/fifo"
fails "compute on a FIFO" 1 "not a regular file" timeout 20 "$tool" compute "$dir/fifo"
HALVICK_SIMCAM=$dir/fifo fails "HALVICK_SIMCAM naming a FIFO" 1 "not a regular file" timeout 20 "$tool" camera list
reg=$dir/fiforeg
HALVICK_REGISTRY_ROOT=$reg "$tool" camera grab 1 "$dir/fiforeg.usb-data" >/dev/null 2>&1
values=$(grep -rl InUse "$reg" | head -1)
check "the grab left a registry values file" test -n "$values"
rm -f "$values" && mkfifo "$values"
HALVICK_REGISTRY_ROOT=$reg timeout 20 "$tool" camera grab 1 "$dir/fiforeg2.usb-data" >/dev/null 2>&1; rc=$?
check "a FIFO as registry values file does not hang (rc $rc)" test $rc -ne 124
check "a FIFO as registry values file stays a FIFO" test -p "$values"

# A PGM header of 1 x 1 in front of 1 GiB: only the announced bytes are read.
printf 'P5\n1 1\n255\n\007' >"$dir/big.pgm"
truncate -s 1G "$dir/big.pgm"
if ldd "$tool" 2>/dev/null | grep -qE "lib[at]san"; then limit=unlimited; else limit=400000; fi
out=$(ulimit -v $limit; "$tool" compute "$dir/big.pgm"); rc=$?
check "compute reads a 1 x 1 image in front of 1 GiB" test $rc -eq 0
check "compute: the one pixel" has "$out" "Quant.FrameTotal=7"
rm -f "$dir/big.pgm"
printf 'P5\n4 4\n255\n\0\0' >"$dir/short.pgm"
fails "compute on a PGM shorter than its header says" 1 "shorter than the header says" "$tool" compute "$dir/short.pgm"

# Numbers on the command line are whole numbers; empty words are errors.
fails "snap 1e3" 2 "whole number" "$tool" camera snap 1e3 "$dir/keep.pgm"
fails "snap empty index" 2 "whole number" "$tool" camera snap "" "$dir/keep.pgm"
fails "grab 1e3" 2 "whole number" "$tool" camera grab 1e3 "$dir/keep.pgm"
fails "grab empty N" 2 "whole number" "$tool" camera grab "" "$dir/keep.pgm"
fails "grab 2.0" 2 "whole number" "$tool" camera grab 2.0 "$dir/keep.pgm"
fails "compute frame 1e0" 2 "whole number" "$tool" compute "$dir/run.usb-data" 1e0
fails "compute empty --config" 2 "names no file" "$tool" compute --config "" "$dir/pixel.pgm"
fails "data render record 0x1" 2 "bad record number" "$tool" data render "$dir/run.usb-data" 0x1 "$dir/x.bmp"
check "numbers refused: target untouched" test "$(cat "$dir/keep.pgm")" = old

# A full disk (here: the file size limit) says so and leaves the old file whole, without a
# temporary file beside it.
echo old >"$dir/keep.usb-cfg"
echo old >"$dir/keep.usb-data"
full() { (ulimit -f 1; trap '' XFSZ; "$@"); }
fails "config defaults on a full disk" 1 "not enough space on the disk" full "$tool" config defaults "$dir/keep.usb-cfg"
fails "camera snap on a full disk" 1 "not enough space on the disk" full "$tool" camera snap 1 "$dir/keep.pgm"
fails "camera grab on a full disk" 1 "not enough space on the disk" full "$tool" camera grab 2 "$dir/keep.usb-data"
check "full disk: old files whole" test "$(cat "$dir/keep.usb-cfg" "$dir/keep.pgm" "$dir/keep.usb-data")" = "old
old
old"
check "full disk: no temporary file" bash -c "! ls -A '$dir' | grep -q tmp"

# A grab killed mid-run leaves its in-use mark; the next grab clears it, as no program holds
# the camera any more. While a grab runs, the camera is not taken from it.
reg=$dir/killreg
HALVICK_REGISTRY_ROOT=$reg "$tool" camera grab 1000 "$dir/killed.usb-data" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do grep -rqs "InUse" "$reg" && grep -rqs "^D 5 1" "$reg" && break; sleep 0.1; done
HALVICK_REGISTRY_ROOT=$reg fails "a second grab while one runs" 1 "cannot be used" "$tool" camera grab 1 "$dir/second.usb-data"
kill -9 $pid; wait $pid 2>/dev/null
check "killed grab: no file, no temporary file" test ! -e "$dir/killed.usb-data"
check "killed grab left the mark" grep -rqs "^D 5 1" "$reg"
# A file that only looks like a killed writer's temporary (no record of a write in progress
# names it) is the user's: the next write in that folder leaves it alone and leaves nothing else.
printf 'partial' > "$dir/.killed.usb-data.tmp-$pid-0@$(uname -n)"
HALVICK_REGISTRY_ROOT=$reg "$tool" camera grab 1 "$dir/after.usb-data"; rc=$?
check "a grab after the killed one works" test $rc -eq 0 -a -s "$dir/after.usb-data"
check "a look-alike temporary is left alone" test "$(cat "$dir/.killed.usb-data.tmp-$pid-0@$(uname -n)")" = partial
check "no other temporary file left" bash -c "! ls -A '$dir' | grep tmp | grep -qv '^.killed.usb-data.tmp-$pid-0@'"

# compute prints what the configuration computes and leaves out what it does not.
out=$("$tool" compute "$dir/run.usb-data" 1)
check "default: no Gaussian results" bash -c "! grep -q '^Gauss' <<<'$out'"
check "default: no divergence" bash -c "! grep -q '^Divergence' <<<'$out'"
sed -e 's/^Gauss=.*/Gauss=1/' -e 's/^GaussMethod=.*/GaussMethod=0/' -e 's/^Tophat=.*/Tophat=1/' \
    -e 's/^TophatMethod=.*/TophatMethod=0/' -e 's/^Ellip=.*/Ellip=1/' "$dir/default.usb-cfg" >"$dir/fits.usb-cfg"
out=$("$tool" compute --config "$dir/fits.usb-cfg" "$dir/run.usb-data" 1)
check "switched on: whole-beam Gaussian" grep -q '^Gauss.Whole.Width.x=' <<<"$out"
check "switched on: no line fits of the other method" bash -c "! grep -q '^Gauss.Major' <<<'$out'"
check "switched on: top-hat levels" grep -q '^Tophat.Whole.Mean=' <<<"$out"
check "switched on: ellipse rotation" grep -q '^Ellip.Rotation=' <<<"$out"
check "switched off: no divergence" bash -c "! grep -q '^Divergence' <<<'$out'"

finish
