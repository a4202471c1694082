#!/usr/bin/env bash
# Builds the programs into build/bin (gcc). With --sanitize, the sanitized
# tree build-asan/ instead: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, which also holds the fuzz targets (the
# libraries carry libFuzzer's coverage hooks; scripts/fuzz.sh runs the
# targets from there). With --clang, the Release configuration built by
# clang in build-clang/. Warnings are errors in every tree. Targets named
# after the option are built alone (the default is everything).
#   scripts/build.sh [--sanitize|--clang] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--clang" ]; then
  shift
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-clang "$@"
elif [ "${1:-}" = "--sanitize" ]; then
  shift
  # A build-asan/ that an earlier gcc configured is made again with clang.
  if [ -f build-asan/CMakeCache.txt ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-asan/CMakeCache.txt; then
    rm -rf build-asan
  fi
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPLOVER_FUZZ=ON >/dev/null
  ninja -C build-asan "$@"
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build "$@"
fi
