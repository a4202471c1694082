#!/usr/bin/env bash
# Builds the programs into build/bin (and, with --sanitize, a second tree
# build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer; with
# --clang, the Release configuration built by clang in build-clang/, whose
# warnings are errors as in every tree). Targets named after the option
# are built alone (the default is everything).
#   scripts/build.sh [--sanitize|--clang] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--clang" ]; then
  shift
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C build-clang "$@"
elif [ "${1:-}" = "--sanitize" ]; then
  shift
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLOVER_SANITIZE=ON >/dev/null
  ninja -C build-asan "$@"
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build "$@"
fi
