#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in the sanitized
# tree build-asan/ (scripts/build.sh --sanitize) and runs each for SECONDS
# (default 600) from its seed corpus in fuzz/corpus/<target>/, as many at
# once as there are processors. What a run finds that is new goes to
# build-asan/fuzz-runs/corpus/<target>/ (the seeds in the repository stay as they
# are); a crash, sanitizer report or hang is written to
# build-asan/fuzz-runs/crashes/<target>-... and makes the script fail. Run one
# input again with: build-asan/bin/<target> FILE
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# PLOVER_FUZZ_NICE=N runs the build and the targets niced; PLOVER_FUZZ_JOBS=N
# runs N targets at once.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cc; do targets+=("$(basename "$source" .cc)"); done
fi
niced=(nice -n "${PLOVER_FUZZ_NICE:-0}")
jobs=${PLOVER_FUZZ_JOBS:-$(nproc)}
out=build-asan/fuzz-runs
"${niced[@]}" scripts/build.sh --sanitize "${targets[@]}" || exit 1
mkdir -p "$out/crashes"

# Runs one target; its log is build-asan/fuzz-runs/<target>.log.
fuzz_one() {
  local target=$1
  mkdir -p "$out/corpus/$target"
  # The targets run on the virtual clock, so twenty seconds of real time for
  # one input is a hang, never a slow line. Paths are absolute, since a
  # target works in its scratch drive.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "${niced[@]}" "build-asan/bin/$target" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$root/$out/crashes/$target-" \
    "$root/$out/corpus/$target" "$root/fuzz/corpus/$target" >"$out/$target.log" 2>&1
}

# Tells how a target's run ended: 0 when it found nothing.
report() {
  local target=$1 code=$2
  echo "== fuzzed $target for ${seconds}s"
  if [ "$code" != 0 ]; then
    echo "$target FAILED; the report:"
    grep -v '^#' "$out/$target.log" | tail -40
    return 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)' "$out/$target.log"
}

status=0
running=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  running+=("$!:$target")
  if [ ${#running[@]} -ge "$jobs" ]; then
    entry=${running[0]}
    running=("${running[@]:1}")
    wait "${entry%%:*}"
    report "${entry#*:}" $? || status=1
  fi
done
for entry in "${running[@]}"; do
  wait "${entry%%:*}"
  report "${entry#*:}" $? || status=1
done
exit $status
