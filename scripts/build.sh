# Shared by scripts/run and scripts/test: one set of build options, so a build made by one is
# reused by the other and nothing is built twice.
#   dra_configure DIR [cmake options...]  configures DIR (again when the options or the machine
#                                         changed; a configure that finds nothing new is quick)
#   dra_build DIR [targets...]            builds, showing progress and errors
DRA_JOBS=${DRA_JOBS:-$(nproc)}

dra_configure() {
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DDRA_WERROR=ON "$@" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log" >&2
    echo "configure of $dir failed (log above)" >&2
    return 1
  }
  # Say what the configure left out or warned about.
  grep -A4 -E '^CMake (Warning|Error)' "$dir/configure.log" >&2 || true
}

dra_build() {
  local dir=$1; shift
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build "$dir" -j "$DRA_JOBS" "${targets[@]}"
}
