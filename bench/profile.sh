#!/usr/bin/env bash
# profile.sh: counts the instructions each end spends on one transfer, with
# valgrind's callgrind, so that a change to the virtual PC can be weighed
# without the machine's load in the figures (instruction counts do not
# depend on what else runs; CPU seconds do).
#
# kestrel serves one end of an unpaced nullmodem cable in a tmux window and
# starts plover HOST under callgrind; plover --send, also under callgrind,
# sends a pseudo-random file from the other end. Prints the instructions per
# KiB of each end (whole process: start-up, the transfer and the way out)
# and leaves the callgrind files in bench/out/ for callgrind_annotate. Both
# ends run plover_shared (the same code linked with shared libraries, which
# valgrind needs) with bench/openat2_for_valgrind.cc preloaded. Subtract a
# run with a small file (4 KiB) to get the cost per KiB without start-up.
#
#   bench/profile.sh [KIB]        (default 64)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${PLOVER_BIN:-$root/build/bin}
out=$root/bench/out
kib=${1:-64}
command -v valgrind >/dev/null || {
  echo "profile: valgrind not found" >&2
  exit 1
}
mkdir -p "$out"
. bench/scratch.sh
ScratchSession profile

"$bin/nullmodem" --link-a "$work/a" --link-b "$work/b" --quiet &
cablePid=$!
for _ in $(seq 100); do
  [ -e "$work/a" ] && [ -e "$work/b" ] && break
  sleep 0.05
done
mkdir -p "$work/host" "$work/remote"
head -c $((kib * 1024)) /dev/urandom >"$work/remote/DATA.BIN"
cat >"$work/host-under-callgrind" <<EOF
#!/bin/sh
LD_PRELOAD='$bin/openat2_for_valgrind.so' exec valgrind --tool=callgrind \\
  --callgrind-out-file='$out/callgrind.host' '$bin/plover_shared' "\$@"
EOF
chmod +x "$work/host-under-callgrind"
printf 'set -g status off\nset -g remain-on-exit on\n' >"$work/tmux.conf"
LANG=C.UTF-8 tmux -S "$socket" -f "$work/tmux.conf" new-session -d -s prof -x 80 -y 25 \
  "cd '$work/host' && export LANG=C.UTF-8 PLOVER_COM1='$work/a' && exec '$bin/kestrel' --program '$work/host-under-callgrind' 1"
sleep 1
(cd "$work/remote" && PLOVER_COM1="$work/b" LD_PRELOAD="$bin/openat2_for_valgrind.so" valgrind --tool=callgrind \
  --callgrind-out-file="$out/callgrind.remote" "$bin/plover_shared" --send DATA.BIN \
  </dev/null >"$work/out.txt" 2>"$work/err.txt") || {
  echo "profile: plover --send failed: $(cat "$work/out.txt" "$work/err.txt")" >&2
  exit 1
}
cmp -s "$work/remote/DATA.BIN" "$work/host/DATA.BIN" || {
  echo "profile: the file did not arrive intact" >&2
  exit 1
}
# The HOST ends when the REMOTE quits; its profile is written then.
for _ in $(seq 200); do
  grep -q '^totals:' "$out/callgrind.host" 2>/dev/null && break
  sleep 0.1
done
for end in remote host; do
  total=$(awk '/^(summary|totals):/ { print $2; exit }' "$out/callgrind.$end")
  echo "$end (sender and receiver): $total instructions, $((total / kib)) per KiB"
done
