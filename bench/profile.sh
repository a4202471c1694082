#!/usr/bin/env bash
# profile.sh: what each end of one transfer costs, weighed where it can be
# without the machine's load in the figures.
#
# kestrel serves one end of an unpaced nullmodem cable in a tmux window and
# starts plover HOST under the chosen tool; plover --send, under the same
# tool, sends a pseudo-random file from the other end. PROFILE_TOOL says
# what is counted:
#   callgrind (default): instructions per KiB of each end (whole process:
#     start-up, the transfer and the way out). Instruction counts do not
#     depend on what else runs; CPU seconds do. The callgrind files stay in
#     bench/out/ for callgrind_annotate. Both ends run plover_shared (the
#     same code linked with shared libraries, which valgrind needs) with
#     bench/openat2_for_valgrind.cc preloaded. Subtract a run with a small
#     file (4 KiB) to get the cost per KiB without start-up.
#   strace: each end's system calls by name (strace -c; bench/out/strace.*).
#   time: each end's user and system CPU seconds (GNU time; these depend on
#     the load).
#
#   [PROFILE_TOOL=callgrind|strace|time] bench/profile.sh [KIB]  (default 64)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${PLOVER_BIN:-$root/build/bin}
out=$root/bench/out
kib=${1:-64}
tool=${PROFILE_TOOL:-callgrind}
# Under END: the command that runs plover for END under the tool, which
# leaves its findings in bench/out/TOOL.END.
case $tool in
callgrind)
  command -v valgrind >/dev/null || {
    echo "profile: valgrind not found" >&2
    exit 1
  }
  Under() {
    echo "env LD_PRELOAD='$bin/openat2_for_valgrind.so' valgrind --tool=callgrind" \
      "--callgrind-out-file='$out/callgrind.$1' '$bin/plover_shared'"
  }
  ;;
strace) Under() { echo "strace -f -c -o '$out/strace.$1' '$bin/plover'"; } ;;
time) Under() { echo "/usr/bin/time -f 'user %U s, system %S s' -o '$out/time.$1' '$bin/plover'"; } ;;
*)
  echo "profile: PROFILE_TOOL is callgrind, strace or time" >&2
  exit 1
  ;;
esac
mkdir -p "$out"
rm -f "$out/$tool.host" "$out/$tool.remote"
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
cat >"$work/host-under-tool" <<EOF
#!/bin/sh
exec $(Under host) "\$@"
EOF
chmod +x "$work/host-under-tool"
printf 'set -g status off\nset -g remain-on-exit on\n' >"$work/tmux.conf"
LANG=C.UTF-8 tmux -S "$socket" -f "$work/tmux.conf" new-session -d -s prof -x 80 -y 25 \
  "cd '$work/host' && export LANG=C.UTF-8 PLOVER_COM1='$work/a' && exec '$bin/kestrel' --program '$work/host-under-tool' 1"
sleep 1
(cd "$work/remote" && PLOVER_COM1="$work/b" eval "$(Under remote) --send DATA.BIN" \
  </dev/null >"$work/out.txt" 2>"$work/err.txt") || {
  echo "profile: plover --send failed: $(cat "$work/out.txt" "$work/err.txt")" >&2
  exit 1
}
cmp -s "$work/remote/DATA.BIN" "$work/host/DATA.BIN" || {
  echo "profile: the file did not arrive intact" >&2
  exit 1
}
# The HOST ends when the REMOTE quits; the tool writes its findings then.
for _ in $(seq 200); do
  [ -s "$out/$tool.host" ] && ! pgrep -f "$work/host-under-tool" >/dev/null && break
  sleep 0.1
done
sleep 0.2
for end in remote host; do
  case $tool in
  callgrind)
    total=$(awk '/^(summary|totals):/ { print $2; exit }' "$out/callgrind.$end")
    echo "$end (sender and receiver): $total instructions, $((total / kib)) per KiB"
    ;;
  strace)
    echo "$end (sender and receiver), system calls for $kib KiB:"
    awk 'NR > 2 && $1 !~ /^-/ && $NF != "total" {
      printf "  %-16s %6d%s\n", $NF, $4, (NF == 6 ? " (" $5 " failed)" : "") }' "$out/strace.$end"
    ;;
  time) echo "$end (sender and receiver), $kib KiB: $(cat "$out/time.$end")" ;;
  esac
done
