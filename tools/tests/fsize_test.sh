#!/usr/bin/env bash
# Every program a person runs (the arguments) lives through a write beyond the file-size limit:
# with a limit of 0 bytes its usage (--help) cannot be written to a file, and the program ends
# as it would have (status 0) instead of being ended by SIGXFSZ (status 153).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/cli_checks.sh"
for program in "$@"; do
  name=$(basename "$program")
  (trap - XFSZ; ulimit -c 0; ulimit -f 0; exec "$program" --help) >"$dir/$name.out" 2>/dev/null </dev/null; rc=$?
  check "$name lives through a write beyond the file-size limit (status $rc)" test $rc -eq 0
  check "$name wrote nothing beyond the limit" test ! -s "$dir/$name.out"
done
finish
