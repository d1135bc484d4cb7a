#!/usr/bin/env bash
# End-to-end checks of frame-tool, run as a user would run it.
set -u
tool=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"

# help: the usage on standard output, status 0; a wrong command: the usage on standard error, 2.
check_help "usage: frame-tool info FILE" "$tool"
"$tool" bogus >/dev/null 2>"$dir/err"; rc=$?
check "an unknown command is an error" test $rc -eq 2 -a -s "$dir/err"

# demo -> info: three 4 x 5 frames make a file of 65,536 + 3 x (65,536 + 4 x 20) bytes.
"$tool" demo "$dir/demo.f" 3 4 5; rc=$?
check "demo writes a file" test $rc -eq 0
check "demo file size" test "$(stat -c %s "$dir/demo.f")" -eq $((65536 + 3 * (65536 + 80)))
# demo writes through the shared writer: a symlink keeps pointing at the file, a FIFO gets
# the bytes, a failed write leaves the old file whole.
ln -s demo.f "$dir/demo-link"
"$tool" demo "$dir/demo-link" 1 4 5; rc=$?
check "demo through a symlink keeps the link" test $rc -eq 0 -a -L "$dir/demo-link"
check "the link's target has one frame" test "$(stat -c %s "$dir/demo.f")" -eq $((65536 + 65536 + 80))
mkfifo "$dir/demo-pipe"
wc -c <"$dir/demo-pipe" >"$dir/pipe-count" &
reader=$!
"$tool" demo "$dir/demo-pipe" 1 4 5; rc=$?
wait $reader
check "demo into a FIFO" test $rc -eq 0 -a -p "$dir/demo-pipe" -a "$(cat "$dir/pipe-count")" -eq $((65536 + 65536 + 80))
# A dangling link gets the file it names; a device node (made here when permitted) is written
# into and stays the device; the temporary folder is never used, so a killed demo leaves
# nothing there.
ln -s made.f "$dir/dangling"
mkdir "$dir/tmp"
TMPDIR="$dir/tmp" "$tool" demo "$dir/dangling" 1 4 5; rc=$?
check "demo through a dangling link" test $rc -eq 0 -a -L "$dir/dangling" -a -f "$dir/made.f"
check "nothing in the temporary folder" test -z "$(ls -A "$dir/tmp")"
if mknod "$dir/null" c 1 3 2>/dev/null && : >"$dir/null" 2>/dev/null; then
  "$tool" demo "$dir/null" 1 4 5; rc=$?
  check "demo into a device" test $rc -eq 0 -a -c "$dir/null"
fi
# A full disk (a file size limit): the old file stays byte for byte, no temporary beside it.
mkdir "$dir/full"
"$tool" demo "$dir/full/keep.f" 1 4 5
cp "$dir/full/keep.f" "$dir/keep.copy"
# The limit's own signal (SIGXFSZ, at its default here) does not end the tool: the write fails
# and is reported as a full disk is.
(trap - XFSZ; ulimit -c 0; ulimit -f 200; exec "$tool" demo "$dir/full/keep.f" 3 40 50) 2>"$dir/err"; rc=$?
check "demo on a full disk fails without being killed" test $rc -eq 1
check "a full disk is said so" grep -qx "frame-tool: cannot write $dir/full/keep.f: There is not enough space on the disk." "$dir/err"
check "the old file stays" cmp -s "$dir/full/keep.f" "$dir/keep.copy"
check "no temporary left" test "$(ls -A "$dir/full")" = keep.f
# capture says it with the same words, and its old file stays whole too.
mkdir "$dir/full-capture"
"$tool" capture --board 710 --out "$dir/full-capture/keep.f3" >/dev/null
cp "$dir/full-capture/keep.f3" "$dir/keep-capture.copy"
(trap - XFSZ; ulimit -c 0; ulimit -f 200; exec "$tool" capture --board 710 --frames 2 --out "$dir/full-capture/keep.f3") >/dev/null 2>"$dir/err"; rc=$?
check "capture on a full disk fails without being killed" test $rc -eq 1
check "capture says the disk is full" grep -qx "frame-tool: cannot write $dir/full-capture/keep.f3: There is not enough space on the disk." "$dir/err"
check "capture's old file stays" cmp -s "$dir/full-capture/keep.f3" "$dir/keep-capture.copy"
check "no temporary left by capture" test "$(ls -A "$dir/full-capture")" = keep.f3
# A capture killed while it saves (stopped just before its third frame, then killed): the name
# holds the unfinished file, the old one waits beside it. The next write in the folder puts the
# old file back and keeps the unfinished one beside it under a hidden name.
mkdir "$dir/killed"
host=$(hostname | cut -c1-64 | tr -c 'A-Za-z0-9._\n-' _)
export XDG_STATE_HOME="$dir/state"
"$tool" capture --board 710 --out "$dir/killed/run.f3" >/dev/null
cp "$dir/killed/run.f3" "$dir/killed-run.copy"
FRAME_TOOL_STOP_SAVE_AT=3 "$tool" capture --board 710 --frames 3 --out "$dir/killed/run.f3" >/dev/null & saver=$!
state=
for _ in $(seq 600); do
  state=$(sed 's/.*) //' "/proc/$saver/stat" 2>/dev/null | cut -d' ' -f1)
  [ "$state" = T ] || [ -z "$state" ] && break
  sleep 0.1
done
check "the capture stops in its save" test "$state" = T
partial=$((65536 + 2 * (65536 + 4 * 632 * 480)))
check "the unfinished file holds the name" test "$(stat -c %s "$dir/killed/run.f3")" -eq $partial
check "the old file waits beside it" cmp -s "$dir/killed/.run.f3.old-$saver-"*"@$host" "$dir/killed-run.copy"
kill -KILL $saver; wait $saver 2>/dev/null
"$tool" demo "$dir/killed/other.f" 1 4 5; rc=$?
check "the next write in the folder" test $rc -eq 0
check "puts the old file back" cmp -s "$dir/killed/run.f3" "$dir/killed-run.copy"
check "and keeps the unfinished one beside it" test "$(stat -c %s "$dir/killed/.run.f3.unfinished-$saver-"*"@$host")" -eq $partial
check "nothing else is left" test "$(ls -A "$dir/killed" | sed "s/-$saver-[0-9]*@$host\$//" | tr '\n' ' ')" = ".run.f3.unfinished other.f run.f3 "
unset XDG_STATE_HOME
# A file that only looks like a temporary of ours (no record of a write in progress names it)
# is the user's: the next write in that folder leaves it alone.
sh -c 'exit 0' & dead=$!; wait $dead
cp "$dir/keep.copy" "$dir/full/.keep.f.tmp-$dead-1@$host"
"$tool" demo "$dir/full/other.f" 1 4 5; rc=$?
check "the next demo in the folder leaves a look-alike temporary alone" test $rc -eq 0 -a "$(ls -A "$dir/full" | tr '\n' ' ')" = ".keep.f.tmp-$dead-1@$host keep.f other.f "
"$tool" demo "$dir/demo.f" 3 4 5
out=$("$tool" info "$dir/demo.f"); rc=$?
check "info reads the demo file" test $rc -eq 0
check "type 14" has "$out" "type: 14"
check "version" has "$out" "version: f3.00"
check "three frames" has "$out" "frames: 3"
check "height" has "$out" "  Height=4"
check "width" has "$out" "  Width=5"
check "notes" has "$out" "  Notes0=demo frame 1"

# A v2.00 file: tag and sizes at their offsets, one frame of 16-bit pixels.
put() {  # put FILE OFFSET BYTES(printf form)
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
head -c 2048 /dev/zero >"$dir/old.v"
put "$dir/old.v" 0 'v2.00'
put "$dir/old.v" 593 '\012\000\000\000'                      # pixel bits 10
put "$dir/old.v" 1182 '\003\000\000\000\002\000\000\000'   # width 3, height 2
printf '\005\000%.0s' 1 2 3 4 5 6 >>"$dir/old.v"            # six 16-bit pixels
out=$("$tool" info "$dir/old.v"); rc=$?
check "info reads a v2.00 file" test $rc -eq 0
check "type 7" has "$out" "type: 7"
check "one frame" has "$out" "frames: 1"
check "old header height" has "$out" "  Height=2"
check "old header flags" has "$out" "  Flags=16"

# results: every result text, against golden files kept beside this script.
here=$(dirname "$0")
"$tool" results --mode 1 --method 1 --beam 320 240 150.3 118.6 40 20 0.3 >"$dir/beam.txt"; rc=$?
check "results of a synthetic beam" test $rc -eq 0
check "beam texts as golden" diff -u "$here/results_beam.golden" "$dir/beam.txt"
"$tool" demo "$dir/two.f" 2 48 64 >/dev/null
"$tool" results --mode 2 --method 2 --units 2 "$dir/two.f" 2 >"$dir/demo.txt"; rc=$?
check "results of a file frame" test $rc -eq 0
check "file frame texts as golden" diff -u "$here/results_demo.golden" "$dir/demo.txt"
"$tool" results "$dir/two.f" 3 >/dev/null 2>&1; rc=$?
check "results refuses a frame past the end" test $rc -eq 1
"$tool" results "$dir/junk-missing" >/dev/null 2>&1; rc=$?
check "results refuses a missing file" test $rc -eq 1
"$tool" results --method 7 --beam 10 10 5 5 2 2 0 >/dev/null 2>&1; rc=$?
check "results refuses a bad option" test $rc -eq 2
"$tool" results --beam 0 10 5 5 2 2 0 >/dev/null 2>&1; rc=$?
check "results refuses an empty beam frame" test $rc -eq 2

# Files that are not frame files, and bad arguments.
printf 'not a frame file\r\n' >"$dir/junk"
"$tool" info "$dir/junk" >/dev/null; rc=$?
check "info refuses junk" test $rc -eq 1
"$tool" info "$dir/missing" >/dev/null; rc=$?
check "info refuses a missing file" test $rc -eq 1
"$tool" demo "$dir/bad.f" 1 0 5 2>/dev/null; rc=$?
check "demo refuses an empty frame" test $rc -eq 2
"$tool" >/dev/null 2>&1; rc=$?
check "usage" test $rc -eq 2

# capture -> info -> results: three averaged frames of a simulated 710 board (632 x 480).
out=$("$tool" capture --board 710 --average 4 --frames 3 --out "$dir/run.f3"); rc=$?
check "capture runs" test $rc -eq 0
check "capture says what it did" has "$out" "captured 3 frames of 632 x 480 (4 captures each) from DRA-710PC   #0001 into $dir/run.f3"
check "capture file size" test "$(stat -c %s "$dir/run.f3")" -eq $((65536 + 3 * (65536 + 4 * 632 * 480)))
out=$("$tool" info "$dir/run.f3"); rc=$?
check "info reads the capture" test $rc -eq 0
check "capture frames" has "$out" "frames: 3"
check "capture depth" has "$out" "  PixelBits=10"
check "capture holds data" has "$out" "  Flags=16"
out=$("$tool" results "$dir/run.f3" 3); rc=$?
check "results of a captured frame" test $rc -eq 0
check "results frame size" has "$out" "frame: 632 x 480, holds data"
"$tool" capture --board 710 --frames 0 --out "$dir/x.f3" 2>/dev/null; rc=$?
check "capture refuses no frames" test $rc -eq 2
"$tool" capture --board 999 --out "$dir/x.f3" >/dev/null 2>&1; rc=$?
check "capture of a board without logic" test $rc -eq 0

finish
