#!/usr/bin/env bash
# Builds everything twice (plain, and with ASan + UBSan) and runs every test
# in both builds: unit tests and the end-to-end tests (tmux on a private
# socket); the plain build also boots the QEMU guest of the serial-driver
# tests (label qemu), last, on a quiet machine. Builds the fuzz targets' tree (clang, every target: it is also
# the check that clang builds the whole tree clean, warnings as errors) and
# runs each fuzz target for a minute from its seed corpus. Prints the test
# runner's summary of each part, and fails if any part failed or if any
# program it started is still running at the end.
#
# The end-to-end tests mostly wait for the programs. So each tree builds
# what they need first; they then run in the background, many at once,
# while the rest of the builds, the unit tests and the fuzz targets use the
# processors. Builds and fuzz targets run niced, so that the programs under
# test get a processor when they need one.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
logs=build-logs
mkdir -p "$logs"

# Every process started from here carries this mark in its environment:
# the last step finds any that outlived its test.
export PLOVER_TEST_RUN="$$-$(date +%s%N)"
e2e_slots=${PLOVER_E2E_SLOTS:-8}

# A heading with the seconds since the start, to show where the time goes.
say() { echo "== [${SECONDS}s] $*"; }

# Runs ctest in a tree: run_tests TREE SLOTS [ctest options]
run_tests() {
  local tree=$1 slots=$2
  shift 2
  ctest --test-dir "$tree" --output-on-failure -j "$slots" "$@"
}

# Builds what a tree's end-to-end tests need and starts them in the
# background; their report goes to a log printed when they are collected.
#   start_e2e TREE BUILD-OPTION [ctest options]
e2e_pids=()
e2e_logs=()
start_e2e() {
  local tree=$1 option=$2
  shift 2
  nice -n 10 scripts/build.sh $option e2e_tests || return 1
  say "end-to-end tests ($tree), in the background"
  run_tests "$tree" "$e2e_slots" -L e2e "$@" >"$logs/$tree-e2e.log" 2>&1 &
  e2e_pids+=($!)
  e2e_logs+=("$logs/$tree-e2e.log")
}

# ASan and UBSan settings for whatever runs in the sanitized tree.
sanitized() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$@"
}

say "build (plain): the end-to-end tests' programs first"
start_e2e build "" || exit 1
say "build (AddressSanitizer + UndefinedBehaviorSanitizer): the end-to-end tests' programs first"
# The reliability runs over a faulty line take minutes and test the protocol,
# not memory safety: they run in the plain build only. So do the QEMU guest's
# (label qemu): they test the programs on the kernel's serial drivers, which
# the sanitized programs would not drive any differently, at a minute of a
# core per guest.
sanitized start_e2e build-asan --sanitize -E Reliability || status=1
say "build (plain): the rest"
nice -n 10 scripts/build.sh || exit 1
say "unit tests (plain build)"
run_tests build 2 -LE "^(e2e|qemu)$" || status=1
say "build (AddressSanitizer + UndefinedBehaviorSanitizer): the rest"
if nice -n 10 scripts/build.sh --sanitize; then
  say "unit tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
  sanitized run_tests build-asan 2 -LE "^(e2e|qemu)$" -E Reliability || status=1
else
  status=1
fi
say "fuzz targets, one minute each (the tree also checks that clang builds everything)"
PLOVER_FUZZ_NICE=10 PLOVER_FUZZ_BUILD_ALL=1 scripts/fuzz.sh 60 || status=1

for i in "${!e2e_pids[@]}"; do
  wait "${e2e_pids[$i]}" || status=1
  say "${e2e_logs[$i]}"
  cat "${e2e_logs[$i]}"
done

# The guest's emulated CPU wants a whole processor, and the programs in it
# keep the protocol's time-outs: the QEMU suite runs last, on a quiet
# machine, one guest at a time.
say "serial drivers in a QEMU guest (plain build)"
run_tests build 1 -L qemu || status=1

# Nothing started here may still run: a program that outlived its test
# (a hang on the way out, a process a test forgot) fails the run and is
# ended here, so that it cannot reach a later run. Only bash's own reading
# is used, so no process of the check itself has the mark.
leftovers=0
for dir in /proc/[0-9]*; do
  pid=${dir#/proc/}
  [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
  marked=0
  while IFS= read -r -d '' entry; do
    [ "$entry" = "PLOVER_TEST_RUN=$PLOVER_TEST_RUN" ] && marked=1 && break
  done 2>/dev/null <"$dir/environ"
  [ $marked = 1 ] || continue
  command=""
  while IFS= read -r -d '' word; do command+="$word "; done 2>/dev/null <"$dir/cmdline"
  echo "still running after the tests, killed: $pid $command"
  kill -KILL "$pid" 2>/dev/null
  leftovers=1
done
if [ $leftovers = 1 ]; then
  echo "FAILED: programs started by the tests outlived them"
  status=1
fi
say "done"
exit $status
