#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) into build-fuzz/
# and runs each for SECONDS (default 600) from its seed corpus in
# fuzz/corpus/<target>/. What a run finds that is new goes to
# build-fuzz/corpus/<target>/ (the seeds in the repository stay as they
# are); a crash, sanitizer report or hang is written to
# build-fuzz/crashes/<target>-... and makes the script fail. Run one input
# again with: build-fuzz/bin/<target> FILE
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cc; do targets+=("$(basename "$source" .cc)"); done
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLOVER_FUZZ=ON >/dev/null || exit 1
ninja -C build-fuzz "${targets[@]}" || exit 1
status=0
for target in "${targets[@]}"; do
  echo "== fuzzing $target for ${seconds}s"
  mkdir -p "build-fuzz/corpus/$target" build-fuzz/crashes
  # The targets run on the virtual clock, so twenty seconds of real time for
  # one input is a hang, never a slow line. Paths are absolute, since a
  # target works in its scratch drive.
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/crashes/$target-" \
    "$root/build-fuzz/corpus/$target" "$root/fuzz/corpus/$target" \
    >"build-fuzz/$target.log" 2>&1; then
    status=1
    echo "$target FAILED; the report:"
    grep -v '^#' "build-fuzz/$target.log" | tail -40
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "build-fuzz/$target.log"
  fi
done
exit $status
