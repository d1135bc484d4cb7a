#!/usr/bin/env bash
# The demo host run as a user runs it: screenshots of a synthetic beam and of a frame file,
# and refused arguments.
set -u
demo=$1
frametool=$2
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
# A PNG's width and height: the big-endian words at bytes 16 and 20 (coreutils only).
png_size() { od -An -v -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'; }

# help: the usage on standard output, status 0, without a display.
check_help "usage: complib-demo [FILE [N]] [--crosshair] [--aperture] [--cursor] [--region] [--rotate]" env QT_QPA_PLATFORM=none "$demo"

"$demo" --aperture --cursor --crosshair --region --size 400 300 --screenshot "$dir/synthetic.png"; rc=$?
check "synthetic beam screenshot" test $rc -eq 0
check "screenshot has the window size" test "$(png_size "$dir/synthetic.png")" = "400 300"

# The cursor read-out is the surface's tooltip, drawn into the picture over the same beam.
"$demo" --size 400 300 --screenshot "$dir/plain.png"; rc=$?
check "plain beam screenshot" test $rc -eq 0
"$demo" --readout --size 400 300 --screenshot "$dir/readout.png"; rc=$?
check "cursor read-out screenshot" test $rc -eq 0
check "read-out screenshot has the window size" test "$(png_size "$dir/readout.png")" = "400 300"
check "the read-out changes the picture" bash -c "! cmp -s '$dir/plain.png' '$dir/readout.png'"

"$frametool" demo "$dir/demo.f" 2 120 160 >/dev/null
"$demo" "$dir/demo.f" 2 --zoom 1 --size 320 240 --screenshot "$dir/file.png"; rc=$?
check "frame file screenshot" test $rc -eq 0
check "file screenshot written" test -s "$dir/file.png"

"$demo" "$dir/demo.f" --3d --solid --size 320 240 --screenshot "$dir/solid.png"; rc=$?
check "3D view screenshot" test $rc -eq 0
check "3D screenshot has the window size" test "$(png_size "$dir/solid.png")" = "320 240"

"$demo" --m2 --panels --colorbar --size 400 300 --screenshot "$dir/m2.png"; rc=$?
check "M-squared series with panels" test $rc -eq 0
"$demo" --plot --size 400 300 --screenshot "$dir/plot.png"; rc=$?
check "width-versus-distance plot" test $rc -eq 0
check "plot screenshot written" test -s "$dir/plot.png"

# The periphery form alone, then with the what's-this pop-up of the spin edit, which reaches
# beyond the form to its left and below it.
"$demo" --periphery --screenshot "$dir/periphery.png"; rc=$?
check "periphery form" test $rc -eq 0
"$demo" --periphery --whatsthis --screenshot "$dir/whatsthis.png"; rc=$?
check "what's-this pop-up" test $rc -eq 0
check "the pop-up shows beside the form" test "$(png_size "$dir/periphery.png")" != "$(png_size "$dir/whatsthis.png")"

"$demo" "$dir/missing.f" --screenshot "$dir/x.png" 2>/dev/null; rc=$?
check "missing file refused" test $rc -eq 1
"$demo" --zoom many 2>/dev/null; rc=$?
check "bad zoom refused" test $rc -eq 2

finish
