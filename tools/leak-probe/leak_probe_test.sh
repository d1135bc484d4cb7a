#!/usr/bin/env bash
# The leak suppressions (cmake/lsan.supp) with the programs' sanitizer defaults: the block Qt's
# D-Bus thread can leave at a process's end (its thread data, made by the same constructors) is
# left out every time, and every block of our own is still reported, with its stack as deep as
# the programs keep it (cmake/program_sanitizer_options.cpp).
# Usage: leak_probe_test.sh PROBE SUPPRESSIONS
set -u
probe=$1 supp=$2
source "$(dirname "${BASH_SOURCE[0]}")/../tests/cli_checks.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$supp
unset QT_QPA_PLATFORM DISPLAY

"$probe" qt-thread 2>"$dir/qt.err"; rc=$?
check "a Qt daemon thread's data is left out (status $rc)" test $rc -eq 0
check "its 152-byte thread data was left out by the daemon thread's suppression" grep -qE "^ +1 +152 QDaemonThread::QDaemonThread" "$dir/qt.err"
check "nothing is reported for it" bash -c "! grep -q 'ERROR: LeakSanitizer' '$dir/qt.err'"
[ $failed -eq 0 ] || cat "$dir/qt.err"

"$probe" ours 2>"$dir/ours.err"; rc=$?
check "a leak of ours fails the program (status $rc)" test $rc -ne 0
check "it is reported by LeakSanitizer" grep -q "ERROR: LeakSanitizer: detected memory leaks" "$dir/ours.err"
check "the block leaked in main is named" grep -q "in .*LeakOfOurOwnInMain" "$dir/ours.err"
check "the block leaked in a handler of Qt's event loop is named" \
  grep -q "in .*LeakOfOurOwnInAQtHandler" "$dir/ours.err"
# Each is reported with the frames the programs keep (four: the allocation and the three calls
# above it), each an exact frame of its own: the fast unwinder would have given the handler's
# block every frame of ours and then whatever followed Qt's first frame. Shorter stacks only
# make fewer suppressions match, so none of them can hide a block of ours.
frames() {  # frames BYTES : the distinct frames of the block of that size
  sed -n "/Direct leak of $1 byte/,/^\$/p" "$dir/ours.err" | grep -o ' 0x[0-9a-f]* in ' | sort -u | wc -l
}
check "the handler's block has its four frames ($(frames 200))" test "$(frames 200)" -eq 4
check "the block leaked in main has its four frames ($(frames 100))" test "$(frames 100)" -eq 4
check "the block leaked in main names main" \
  bash -c "sed -n '/LeakOfOurOwnInMain/,/^\$/p' '$dir/ours.err' | grep -q ' in main '"
check "nothing else is reported" grep -q "SUMMARY: AddressSanitizer: 300 byte(s) leaked in 2 allocation(s)" "$dir/ours.err"
[ $failed -eq 0 ] || cat "$dir/ours.err"
finish
