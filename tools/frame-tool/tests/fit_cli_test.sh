#!/usr/bin/env bash
# End-to-end checks of frame-tool's fit commands (m2, fit), run as a user would run them.
set -u
tool=$1
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
# near OUTPUT KEY FIELD VALUE TOLERANCE: field FIELD (1 = first value) of line "KEY: ..." is VALUE
near() {
  awk -v key="$2:" -v f="$3" -v want="$4" -v tol="$5" \
    '$1 == key { found = 1; d = $(f + 1) - want; if (d < 0) d = -d; ok = d <= tol } END { exit !(found && ok) }' <<<"$1"
}

# m2: widths on W(z) = sqrt(0.5^2 + 0.002^2 (z - 300)^2), 632 nm: M-squared pi 0.5 0.002 / (4 0.000632).
awk 'BEGIN { print "z,widthX,widthY"; for (z = 100; z <= 500; z += 25) {
  w = sqrt(0.25 + 0.002^2 * (z - 300)^2); printf "%g,%.12g,%.12g\n", z, w, 1.5 * w } }' >"$dir/m2.csv"
out=$("$tool" m2 --csv "$dir/m2.csv"); rc=$?
check "m2 fits the table" test $rc -eq 0
check "m2 measurements" grep -qx "measurements: 17" <<<"$out"
check "m2 M-squared x" near "$out" MSquared 1 1.24272 1e-5
check "m2 M-squared y" near "$out" MSquared 2 2.79612 1e-5
check "m2 focus waist" near "$out" FocusWaist 1 0.5 1e-6
check "m2 waist location" near "$out" FocusWaistLocation 1 300 1e-4

# A focal-plane column and another wavelength and focal length.
awk 'BEGIN { for (z = 0; z <= 20; z += 2) { w = sqrt(0.01 + 0.04 * (z - 12)^2); printf "%g,%.12g,%.12g,%d\n", z, w, w, z == 10 } }' >"$dir/focal.csv"
out=$("$tool" m2 --csv "$dir/focal.csv" --wavelength 1064 --focal 10); rc=$?
check "m2 with a focal-plane row" test $rc -eq 0
check "focal plane measured" grep -qx "FocalPlaneFitted: 0" <<<"$out"
check "focal plane width" near "$out" FocalPlaneWidth 1 0.4123105626 1e-6
check "wavelength" grep -qx "wavelength: 1064 nm" <<<"$out"

# Tables the fit refuses, and bad input.
head -5 "$dir/m2.csv" >"$dir/short.csv"
"$tool" m2 --csv "$dir/short.csv" >/dev/null 2>"$dir/err"; rc=$?
check "four rows are refused" test $rc -eq 1
check "four rows message" grep -q "4 measurements" "$dir/err"
awk 'BEGIN { for (i = 0; i < 101; i++) printf "%d,%.12g\n", i, sqrt(1 + (i - 50)^2 / 100) }' >"$dir/long.csv"
"$tool" m2 --csv "$dir/long.csv" >/dev/null 2>&1; rc=$?
check "101 rows are refused" test $rc -eq 1
printf '1,0.5\n2,abc\n' >"$dir/bad.csv"
"$tool" m2 --csv "$dir/bad.csv" >/dev/null 2>"$dir/err"; rc=$?
check "a bad number is refused" test $rc -eq 1
check "bad line named" grep -q "line 2" "$dir/err"
"$tool" m2 --csv "$dir/missing.csv" >/dev/null 2>&1; rc=$?
check "a missing table is refused" test $rc -eq 1
"$tool" m2 --csv "$dir/m2.csv" --focal -3 >/dev/null 2>&1; rc=$?
check "a bad option is refused" test $rc -eq 2
"$tool" m2 >/dev/null 2>&1; rc=$?
check "m2 usage" test $rc -eq 2

# fit: the demo writes a spot of 1/e^2 radius 16 centred at (31.5 + i, 31.5) in frame i.
"$tool" demo "$dir/demo.f" 2 64 64
out=$("$tool" fit "$dir/demo.f" 2); rc=$?
check "fit runs" test $rc -eq 0
check "fit status" grep -q "^Gauss: fitted" <<<"$out"
check "fit centre x" near "$out" Gauss.Centroid 1 33.5 1e-3
check "fit centre y" near "$out" Gauss.Centroid 2 31.5 1e-3
check "fit width" near "$out" Gauss.Width 1 32 1e-3
check "fit height" near "$out" Gauss.Height 1 524160 1
check "top-hat level" near "$out" Tophat.Level 1 26105.8 0.1
check "top-hat max" near "$out" Tophat.Max 1 522116 0.5
# The pixels above the level (all inside the engine's aperture), counted from the demo's formula.
read -r count sum < <(awk 'BEGIN { for (y = 0; y < 64; y++) for (x = 0; x < 64; x++) {
  v = int(4095 * 128 * exp(-2 * ((x - 33.5)^2 + (y - 31.5)^2) / 256)); if (v > 26106) { n++; s += v } }
  print n, s }')
check "top-hat area" near "$out" Tophat.EffectiveIrradiationArea 1 "$count" 0
check "top-hat power" near "$out" Tophat.EffectivePower 1 "$sum" 1e3
out=$("$tool" fit --mode 1 --method 1 "$dir/demo.f" 2); rc=$?
check "fit with engine options" test $rc -eq 0
check "fit with options centre" near "$out" Gauss.Centroid 1 33.5 1e-3
"$tool" fit --method 9 "$dir/demo.f" >/dev/null 2>&1; rc=$?
check "fit refuses a bad option" test $rc -eq 2
out=$("$tool" fit "$dir/demo.f"); rc=$?
check "fit takes frame 1 by default" near "$out" Gauss.Centroid 1 32.5 1e-3
"$tool" fit "$dir/demo.f" 3 >/dev/null 2>&1; rc=$?
check "fit refuses a missing frame" test $rc -eq 1
"$tool" fit "$dir/m2.csv" >/dev/null 2>&1; rc=$?
check "fit refuses a table" test $rc -eq 1

# put_le32 FILE OFFSET VALUE: writes VALUE as a little-endian int32 at OFFSET (coreutils only).
put_le32() {
  local v=$(($3 & 0xFFFFFFFF))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# A frame whose PixelBits (the header's int32 at byte 24 of frame 1, after the 64 KiB setup
# block) is out of any camera's range is refused, not analysed with a shift of 64 or more.
for bits in 99 -2147483648 25; do
  cp "$dir/demo.f" "$dir/bits.f"
  put_le32 "$dir/bits.f" $((65536 + 24)) "$bits"
  for cmd in fit results; do
    err=$("$tool" $cmd "$dir/bits.f" 1 2>&1 >/dev/null); rc=$?
    check "$cmd refuses PixelBits $bits" test $rc -eq 1
  done
done

mkfifo "$dir/pipe.csv"
err=$(timeout 20 "$tool" m2 --csv "$dir/pipe.csv" 2>&1); rc=$?
check "m2 refuses a FIFO at once" test $rc -eq 1
check "m2 says why" grep -q "not a regular file" <<<"$err"

finish
