#!/usr/bin/env bash
# compare.sh: plover's block engines against lrzsz over the same nullmodem.
#
# For each step of the plan, one pseudo-random file is moved three ways
# across a fresh nullmodem cable: by two engine_peer processes (plover's own
# sender and receiver), by sx -k / rx -c (XMODEM-1K with CRC-16) and by
# sz / rz (ZMODEM). Each run reports when the transfer was done (the first
# end ended) and when both ends had ended, the throughput, its share of the
# line rate (baud / 10 bytes a second), the user + system CPU time of each
# end and of the cable, the peak resident memory of each end, and whether
# the received file is byte-identical. Then one engine_peer waits for 10 s
# with nobody at the other end of the cable, to show what waiting costs.
#
# The table (markdown) goes to standard output and to bench/out/compare.md;
# progress goes to standard error.
#
#   bench/compare.sh [BAUD:KIB ...]
#
# BAUD 0 means unpaced. Default plan: 9600:16 38400:64 115200:100 0:1024
# (about three minutes). File sizes are whole KiB so that XMODEM, which pads
# its last block, can deliver an identical file. Environment:
# COMPARE_PROTOCOLS (default "plover xmodem-1k zmodem"), COMPARE_IDLE=0 skips
# the waiting measurement, COMPARE_LRZSZ_AS_IS=1 runs lrzsz without
# keep_written_bytes.so, PLOVER_BIN the folder of the programs (default
# build/bin, where missing ones are built). Needs lrzsz and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${PLOVER_BIN:-$root/build/bin}
out=$root/bench/out
plan=("$@")
[ ${#plan[@]} -gt 0 ] || plan=(9600:16 38400:64 115200:100 0:1024)
limitSeconds=300 # a stuck end is ended after this
graceSeconds=5   # how long one end may outlive the other
headStartSeconds=0.5 # the sender's, before the receiver starts

say() { echo "compare: $*" >&2; }
die() {
  say "$*"
  exit 1
}

for tool in sx rx sz rz; do
  command -v "$tool" >/dev/null || die "$tool not found (apt-get install -y lrzsz)"
done
[ -x /usr/bin/time ] || die "/usr/bin/time not found (apt-get install -y time)"
needPreload=$([ "${COMPARE_LRZSZ_AS_IS:-0}" = 1 ] && echo 0 || echo 1)
if [ ! -x "$bin/engine_peer" ] || [ ! -x "$bin/nullmodem" ] ||
  { [ "$needPreload" = 1 ] && [ ! -e "$bin/keep_written_bytes.so" ]; }; then
  [ -n "${PLOVER_BIN:-}" ] && die "no engine_peer, nullmodem or keep_written_bytes.so in $bin"
  say "building engine_peer, nullmodem and keep_written_bytes"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build -j2 engine_peer nullmodem keep_written_bytes >&2
fi
# lrzsz's own flushes lose bytes on a pseudo-terminal (see
# keep_written_bytes.cc); COMPARE_LRZSZ_AS_IS=1 runs it without the remedy.
lrzsz=(env "LD_PRELOAD=$bin/keep_written_bytes.so")
lrzszMode="with its terminal flushes disabled (keep_written_bytes.so)"
if [ "${COMPARE_LRZSZ_AS_IS:-0}" = 1 ]; then
  lrzsz=()
  lrzszMode="as installed"
fi
for step in "${plan[@]}"; do
  [[ $step =~ ^[0-9]+:[0-9]+$ ]] || die "plan step '$step' is not BAUD:KIB"
done

loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d /tmp/plover-compare-XXXXXX)
cablePid=
peerPid=
runPids=() # the time limits of a run's two ends; ending one ends its end
cleanup() {
  local pid
  for pid in "${runPids[@]}" $peerPid $cablePid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. bench/cable.sh

# Ticks PID: user + system CPU time of a running process, in clock ticks.
Ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Timed PREFIX COMMAND...: becomes COMMAND under a time limit and
# /usr/bin/time (elapsed, user, system, max RSS into PREFIX.time); stdin and
# stdout are the caller's, standard error goes to PREFIX.log. Run it in a
# subshell: the subshell's pid is then the time limit's, whose grandchild is
# the program.
Timed() {
  local prefix=$1
  shift
  exec timeout "$limitSeconds" /usr/bin/time -f '%e %U %S %M' -o "$prefix.time" "$@" 2>"$prefix.log"
}

# The ends of each protocol. Receivers run in DIR/in, senders read SOURCE.
Receive() { # PROTOCOL DIR
  local link=$2/b
  cd "$2/in"
  case $1 in
    plover)
      export PLOVER_COM1=$link
      Timed "$2/recv" "$bin/engine_peer" receive BENCH.BIN "$2/in/data.bin" >"$2/recv.out"
      ;;
    xmodem-1k) Timed "$2/recv" "${lrzsz[@]}" rx -c -b -q data.bin <>"$link" >&0 ;;
    zmodem) Timed "$2/recv" "${lrzsz[@]}" rz -b -y -q <>"$link" >&0 ;;
  esac
}
Send() { # PROTOCOL DIR SOURCE
  local link=$2/a
  case $1 in
    plover)
      export PLOVER_COM1=$link
      Timed "$2/send" "$bin/engine_peer" send BENCH.BIN "$3" >"$2/send.out"
      ;;
    xmodem-1k) Timed "$2/send" "${lrzsz[@]}" sx -k -b -q "$3" <>"$link" >&0 ;;
    zmodem) Timed "$2/send" "${lrzsz[@]}" sz -b -q "$3" <>"$link" >&0 ;;
  esac
}

# Stops the program that a Timed subshell runs (its grandchild), so that
# /usr/bin/time still reports on it.
StopTimed() {
  local limiter=$1 timer program
  timer=$(pgrep -P "$limiter" | head -n1) || true
  program=$([ -n "$timer" ] && pgrep -P "$timer" | head -n1) || true
  if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; else kill "$limiter" 2>/dev/null || true; fi
}

Micros() { echo "${EPOCHREALTIME/[.,]/}"; }

rows=()
run=0
# RunCase BAUD PROTOCOL SOURCE BYTES: one transfer, one table row. The
# transfer is done when the first end has ended successfully: by then, in
# all three protocols, the receiver has written and closed the whole file.
# An end still running graceSeconds after the other one is stopped (an
# lrzsz program that lost the other side's last answer waits out its
# timeouts, which says nothing about the transfer).
RunCase() {
  local baud=$1 protocol=$2 source=$3 bytes=$4
  run=$((run + 1))
  local dir=$work/run$run
  mkdir -p "$dir/in"
  StartCable "$baud" "$dir"
  local start first="" last recvStatus=0 sendStatus=0 status who timer="" note=""
  # The sender starts first and the clock with the receiver, as when the
  # sending user is ready before the receiving one: a request that reached a
  # sender still setting up its port would be lost and cost a retry.
  (Send "$protocol" "$dir" "$source") &
  local sender=$!
  sleep "$headStartSeconds"
  start=$(Micros)
  (Receive "$protocol" "$dir") &
  local receiver=$!
  local pending=("$receiver" "$sender")
  runPids=("$receiver" "$sender")
  while [ ${#pending[@]} -gt 0 ]; do
    status=0
    who=
    wait -n -p who "${pending[@]}" ${timer:+"$timer"} || status=$?
    [ -n "$who" ] || die "lost track of run $run's processes"
    if [ "$who" = "$timer" ]; then
      timer=
      for pid in "${pending[@]}"; do
        StopTimed "$pid"
        if [ "$pid" = "$receiver" ]; then note+="receiver stopped ${graceSeconds} s after the sender ended; "; fi
        if [ "$pid" = "$sender" ]; then note+="sender stopped ${graceSeconds} s after the receiver ended; "; fi
      done
      continue
    fi
    if [ "$who" = "$receiver" ]; then
      recvStatus=$status
      pending=("${pending[@]/#$receiver/}")
    else
      sendStatus=$status
      pending=("${pending[@]/#$sender/}")
    fi
    local alive=()
    for pid in "${pending[@]}"; do [ -n "$pid" ] && alive+=("$pid"); done
    pending=("${alive[@]}")
    if [ -z "$first" ]; then
      first=$(Micros)
      [ "$status" -eq 0 ] || note+="first end failed; "
      sleep "$graceSeconds" &
      timer=$!
    fi
  done
  last=$(Micros)
  if [ -n "$timer" ]; then
    kill "$timer" 2>/dev/null || true
    wait "$timer" 2>/dev/null || true
  fi
  runPids=()
  local cableTicks
  cableTicks=$(Ticks "$cablePid")
  StopCable
  local sendUser=0 sendSys=0 sendRss=0 recvUser=0 recvSys=0 recvRss=0
  # /usr/bin/time puts a line before its figures when the program was
  # ended by a signal: its figures are the last line.
  read -r _ sendUser sendSys sendRss < <(tail -n1 "$dir/send.time" 2>/dev/null) || note+="no sender figures; "
  read -r _ recvUser recvSys recvRss < <(tail -n1 "$dir/recv.time" 2>/dev/null) || note+="no receiver figures; "
  [[ $note == *"sender stopped"* ]] || [ "$sendStatus" -eq 0 ] || note+="sender ended with $sendStatus; "
  [[ $note == *"receiver stopped"* ]] || [ "$recvStatus" -eq 0 ] || note+="receiver ended with $recvStatus; "
  local identical=no
  cmp -s "$source" "$dir/in/data.bin" && identical=yes
  rows+=("$(awk -v baud="$baud" -v proto="$protocol" -v bytes="$bytes" -v start="$start" \
    -v first="$first" -v last="$last" -v su="$sendUser" -v ss="$sendSys" -v sr="$sendRss" \
    -v ru="$recvUser" -v rs="$recvSys" -v rr="$recvRss" -v same="$identical" -v note="${note%; }" \
    -v cable="$cableTicks" -v hz="$hz" 'BEGIN {
      done = (first - start) / 1e6; both = (last - start) / 1e6; rate = bytes / done
      line = baud > 0 ? sprintf("%.0f %%", 100 * rate / (baud / 10)) : "-"
      printf "| %s | %s | %d | %.2f | %.2f | %.0f | %s | %.2f | %.2f | %.2f | %d | %d | %s | %s |",
        (baud > 0 ? baud : "unpaced"), proto, bytes / 1024, done, both, rate, line,
        su + ss, ru + rs, cable / hz, sr, rr, same, note }')")
  say "${rows[-1]}"
}

for step in "${plan[@]}"; do
  baud=${step%%:*}
  kib=${step##*:}
  # The same name for every size: sz sends the name, rz writes under it.
  mkdir -p "$work/source-$kib"
  source=$work/source-$kib/data.bin
  [ -e "$source" ] || head -c $((kib * 1024)) /dev/urandom >"$source"
  for protocol in ${COMPARE_PROTOCOLS:-plover xmodem-1k zmodem}; do
    RunCase "$baud" "$protocol" "$source" $((kib * 1024))
  done
done

MeasureWaiting() {
  # Waiting: a receiver asks for the header and listens, with nobody at the
  # other end of the cable. CPU ticks from /proc over 10 s (after 1 s to start).
  say "engine_peer waiting with nobody at the other end (11 s)"
  local idleDir peerBefore peerAfter cableBefore cableAfter
  idleDir=$work/idle
  mkdir -p "$idleDir"
  StartCable 0 "$idleDir"
  PLOVER_COM1=$idleDir/b "$bin/engine_peer" receive BENCH.BIN "$idleDir/data.bin" \
    >"$idleDir/log" 2>&1 &
  peerPid=$!
  sleep 1
  peerBefore=$(Ticks "$peerPid")
  cableBefore=$(Ticks "$cablePid")
  sleep 10
  peerAfter=$(Ticks "$peerPid")
  cableAfter=$(Ticks "$cablePid")
  kill "$peerPid"
  wait "$peerPid" 2>/dev/null || true
  peerPid=
  StopCable
  idle=$(awk -v p=$((peerAfter - peerBefore)) -v c=$((cableAfter - cableBefore)) -v hz="$hz" 'BEGIN {
    printf "| engine_peer receive, waiting for a sender | %.2f | %.2f %% |\n", p / hz, 100 * p / hz / 10
    printf "| nullmodem, unpaced, carrying its requests | %.2f | %.2f %% |", c / hz, 100 * c / hz / 10 }')
}

idle=
if [ "${COMPARE_IDLE:-1}" = 1 ]; then MeasureWaiting; fi

loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)
cpuModel=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mkdir -p "$out"
{
  echo "Run $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) x ${cpuModel:-unknown CPU}, $(uname -sr);"
  echo "load average before the run ${loadBefore}, after ${loadAfter}; lrzsz $lrzszMode."
  echo
  echo "| line (baud) | protocol | KiB | done s | both ended s | bytes/s | of line rate | sender CPU s | receiver CPU s | cable CPU s | sender max RSS KiB | receiver max RSS KiB | identical | note |"
  echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|---|"
  printf '%s\n' "${rows[@]}"
  if [ -n "$idle" ]; then
    echo
    echo "| waiting 10 s | CPU s | share of one core |"
    echo "|---|--:|--:|"
    echo "$idle"
  fi
} | tee "$out/compare.md"
