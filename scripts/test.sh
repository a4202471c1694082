#!/usr/bin/env bash
# Builds everything twice and runs every test in both trees: build/ (gcc,
# as shipped) and the sanitized build-asan/ (clang with AddressSanitizer
# and UndefinedBehaviorSanitizer; the same tree holds the fuzz targets and
# is the check that clang builds everything clean, warnings as errors).
# Unit tests and the end-to-end tests (tmux on a private socket) run in
# both; the plain tree also boots the QEMU guest of the serial-driver tests
# (label qemu), last, while each fuzz target runs for a minute from its
# seed corpus. Prints the test runner's summary of each part, and fails if
# any part failed or if any program it started is still running at the end.
#
# The end-to-end tests mostly wait for the programs. So each tree builds
# what they need first; they then run in the background, many at once,
# while the rest of the builds and the unit tests use the processors. The
# tests run at a better priority than the builds (when run as root, as CI
# is): a program under test that waits for a processor misses its
# time-outs, a build only ends later. The builds themselves keep the normal
# priority, so that another busy job on the machine cannot starve them;
# the fuzz targets, which run for a fixed time, take what is left.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
logs=build-logs
mkdir -p "$logs"

# Every process started from here carries this mark in its environment:
# the last step finds any that outlived its test.
export PLOVER_TEST_RUN="$$-$(date +%s%N)"
e2e_slots=${PLOVER_E2E_SLOTS:-8}
tests_first=()
if [ "$(id -u)" = 0 ]; then tests_first=(nice -n -10); fi

# A heading with the seconds since the start, to show where the time goes.
say() { echo "== [${SECONDS}s] $*"; }

# Runs ctest in a tree: run_tests TREE SLOTS [ctest options]
run_tests() {
  local tree=$1 slots=$2
  shift 2
  "${tests_first[@]}" ctest --test-dir "$tree" --output-on-failure -j "$slots" "$@"
}

# Builds what a tree's end-to-end tests need and starts them in the
# background; their report goes to a log printed when they are collected.
#   start_e2e TREE BUILD-OPTION [ctest options]
e2e_pids=()
e2e_logs=()
start_e2e() {
  local tree=$1 option=$2
  shift 2
  scripts/build.sh $option e2e_tests || return 1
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
scripts/build.sh || exit 1
say "unit tests (plain build)"
run_tests build 2 -LE "^(e2e|qemu)$" || status=1
say "build (AddressSanitizer + UndefinedBehaviorSanitizer): the rest, fuzz targets included"
fuzz_pid=""
if scripts/build.sh --sanitize; then
  say "unit tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
  sanitized run_tests build-asan 2 -LE "^(e2e|qemu)$" -E Reliability || status=1
  say "fuzz targets, one minute each, in the background"
  PLOVER_FUZZ_NICE=10 scripts/fuzz.sh 60 >"$logs/fuzz.log" 2>&1 &
  fuzz_pid=$!
else
  status=1
fi

for i in "${!e2e_pids[@]}"; do
  wait "${e2e_pids[$i]}" || status=1
  say "${e2e_logs[$i]}"
  cat "${e2e_logs[$i]}"
done

# The guest's emulated CPU wants a whole processor, and the programs in it
# keep the protocol's time-outs: the QEMU suite runs once the end-to-end
# tests are done, one guest at a time, beside nothing but the fuzz targets,
# which run niced: a guest is busy only now and then (half a core on
# average), and the fuzz targets take the rest.
say "serial drivers in a QEMU guest (plain build)"
run_tests build 1 -L qemu || status=1

if [ -n "$fuzz_pid" ]; then
  wait "$fuzz_pid" || status=1
  say "$logs/fuzz.log"
  cat "$logs/fuzz.log"
fi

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
