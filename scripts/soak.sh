#!/usr/bin/env bash
# Longer reliability runs over a faulty line (not part of CI): many seeds,
# corruption and drops; prints one line per run and the totals.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null || exit 1
build/bin/e2e_tests --gtest_also_run_disabled_tests --gtest_filter='*Reliability*' | tee /tmp/plover-soak.log
grep '^\[reliability\]' /tmp/plover-soak.log | awk '{n++; if ($NF=="complete") c++; else if ($NF=="aborted") a++; else w++} END {printf "runs %d, completed %d, aborted %d, wrong %d\n", n, c, a, w}'
