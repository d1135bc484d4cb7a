#!/usr/bin/env bash
# The allocation counter and its script: the counter counts exactly what a program allocates
# between its frame marks, and the script runs DRA-USB with and without a client and prints a
# number of allocations a frame for each (no threshold: how many depends on the machine's
# timing).
set -u
script=$1 bin=$2 counted=$3
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/cli_checks.sh"
counter=$bin/libdra_alloc_counter.so

field() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

# Nine allocations a frame, one through each function; 25 frames, 5 of warm-up, 12 counted.
DRA_ALLOC_WARMUP=5 DRA_ALLOC_FRAMES=12 DRA_ALLOC_REPORT=$dir/report LD_PRELOAD=$counter "$counted" 25
check "the counter program ends well" test $? -eq 0
check "12 frames counted" test "$(field frames "$dir/report")" = 12
check "every allocation counted, nothing else" test "$(field allocations "$dir/report")" = 108
check "9.0 a frame" test "$(field allocations_per_frame "$dir/report")" = 9.0
check "all on the thread of the frames" test "$(field gui_per_frame "$dir/report")" = 9.0
# Fewer frames than the warm-up: nothing counted, and the report says so.
DRA_ALLOC_WARMUP=30 DRA_ALLOC_REPORT=$dir/short LD_PRELOAD=$counter "$counted" 25
check "too few frames: frames 0" test "$(cat "$dir/short")" = "frames 0"

# The script: a short run without and with a client, a number for each.
out=$("$script" --bin "$bin" --frames 8 --warmup 8 2>"$dir/err"); rc=$?
check "the script ends well" test $rc -eq 0
check "the script prints the table's head" grep -q '^client *frames *allocs/frame' <<<"$out"
for name in none drarc; do
  check "a number a frame for client $name" grep -Eq "^$name +8 +[0-9]+\.[0-9] " <<<"$out"
done
[[ $rc -eq 0 ]] || cat "$dir/err"
# Wrong use: the usage, status 2.
"$script" --frames many >/dev/null 2>&1
check "a wrong count is refused" test $? -eq 2
"$script" --bin "$dir" >/dev/null 2>"$dir/err"
check "a folder without the programs is refused" test $? -eq 2 -a -s "$dir/err"

finish
