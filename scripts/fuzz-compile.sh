# Sourced by the fuzz.sh scripts: compiles many sources for one fuzz target.
#
#   fuzz_compile_sources OBJECTS_FOLDER MAX_JOBS COMPILER_AND_FLAGS... -- SOURCES...
#
# Compiles every source on its own (through ccache when it is there), MAX_JOBS at a time,
# into OBJECTS_FOLDER (emptied first), and leaves the object files, in the order of the
# sources, in the array `fuzz_objects`. A compile that fails fails the caller (its set -e
# sees the wait's status).
fuzz_compile_sources() {
  local folder=$1 max_jobs=$2
  shift 2
  local command=()
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do command+=("$1"); shift; done
  [ "$#" -gt 0 ] && shift
  command -v ccache >/dev/null && command=(ccache "${command[@]}")
  rm -rf "$folder"
  mkdir -p "$folder"
  fuzz_objects=()
  local index=0 source pid
  for source in "$@"; do
    index=$((index + 1))
    fuzz_objects+=("$folder/$index.o")
    while (( $(jobs -rp | wc -l) >= max_jobs )); do wait -n; done
    "${command[@]}" -c "$source" -o "$folder/$index.o" &
  done
  # The jobs not yet waited for, running or ended: each one's status counts.
  for pid in $(jobs -p); do wait "$pid"; done
}
