# Shared by the command-line tools' end-to-end scripts (sourced): a scratch folder removed at
# the end, the pass/fail count and the checks every script uses.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
passed=0 failed=0

check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
has() { grep -qx -- "$2" <<<"$1"; }

# check_help USAGE PROGRAM...: --help and -h print the usage (its first line is USAGE) on
# standard output and end with status 0, writing nothing on standard error.
check_help() {
  local usage=$1; shift
  local help out rc
  for help in --help -h; do
    out=$("$@" $help 2>"$dir/err"); rc=$?
    check "$help prints the usage and ends well" test $rc -eq 0 -a "${out%%$'\n'*}" = "$usage" -a ! -s "$dir/err"
  done
}

# The count, and the script's status: 0 when every check passed.
finish() {
  echo "$passed passed, $failed failed"
  test $failed -eq 0
}
