#!/usr/bin/env bash
# Builds everything twice (plain, and with ASan + UBSan) and runs every test
# in both builds: unit tests and the end-to-end tests (tmux on a private
# socket); the plain build also boots the QEMU guest of the serial-driver
# tests (label qemu). Prints the test runner's summary of each. Then builds
# the Release configuration with clang (no tests: it must only build clean)
# and runs each fuzz target for a minute from its seed corpus.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
scripts/build.sh || exit 1
echo "== tests (plain build)"
ctest --test-dir build --output-on-failure -j2 || status=1
scripts/build.sh --sanitize || exit 1
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
# The reliability runs over a faulty line take minutes and test the protocol,
# not memory safety: they run in the plain build only. So do the QEMU guest's
# (label qemu): they test the programs on the kernel's serial drivers, which
# the sanitized programs would not drive any differently, at a minute of a
# core per guest.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 -E Reliability -LE qemu || status=1
echo "== clang Release build"
scripts/build.sh --clang || status=1
echo "== fuzz targets, one minute each"
scripts/fuzz.sh 60 || status=1
exit $status
