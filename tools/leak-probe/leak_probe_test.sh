#!/usr/bin/env bash
# The leak suppressions (cmake/lsan.supp) with the programs' sanitizer defaults: a block shaped
# like the one Qt's D-Bus thread leaves at a process's end is left out every time, and every
# block of our own is still reported, with its whole stack.
# Usage: leak_probe_test.sh PROBE SUPPRESSIONS
set -u
probe=$1 supp=$2
source "$(dirname "${BASH_SOURCE[0]}")/../tests/cli_checks.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$supp
unset QT_QPA_PLATFORM DISPLAY

"$probe" qt-thread 2>"$dir/qt.err"; rc=$?
check "a Qt daemon thread's data is left out (status $rc)" test $rc -eq 0
check "nothing is reported for it" bash -c "! grep -q 'ERROR: LeakSanitizer' '$dir/qt.err'"
check "the daemon thread's suppression is what left it out" grep -q "QDaemonThread::QDaemonThread" "$dir/qt.err"
[ $failed -eq 0 ] || cat "$dir/qt.err"

"$probe" ours 2>"$dir/ours.err"; rc=$?
check "a leak of ours fails the program (status $rc)" test $rc -ne 0
check "it is reported by LeakSanitizer" grep -q "ERROR: LeakSanitizer: detected memory leaks" "$dir/ours.err"
check "the block leaked in main is named" grep -q "in .*LeakOfOurOwnInMain" "$dir/ours.err"
check "the block leaked in a handler of Qt's event loop is named" \
  grep -q "in .*LeakOfOurOwnInAQtHandler" "$dir/ours.err"
# The handler's stack goes on through Qt (no frame pointers) down to main: the whole stack,
# which the fast unwinder would have cut at Qt's first frame.
check "the handler's stack is whole, through Qt down to main" \
  bash -c "sed -n '/LeakOfOurOwnInAQtHandler/,/^\$/p' '$dir/ours.err' | grep -q 'QCoreApplication::exec.*' && sed -n '/LeakOfOurOwnInAQtHandler/,/^\$/p' '$dir/ours.err' | grep -q ' in main '"
check "nothing else is reported" grep -q "SUMMARY: AddressSanitizer: 300 byte(s) leaked in 2 allocation(s)" "$dir/ours.err"
[ $failed -eq 0 ] || cat "$dir/ours.err"
finish
