#!/usr/bin/env bash
# programs.sh: the whole programs as a user runs them, against lrzsz.
#
# kestrel serves one end of a nullmodem cable and plover is started at the
# other end, each in its own tmux window (private socket, 80 x 25); plover
# launches plover HOST through kestrel as a user's would. For each step of
# the plan a pseudo-random file goes from the REMOTE end to the HOST end:
# the clock runs from ALT S to "Transfer complete" on each end's screen,
# CPU time (user + system) of each end is read from /proc around it, and
# peak resident memory is each end's VmHWM. Before the first transfer the
# script measures waiting: kestrel alone with nobody calling, then both
# plover ends sitting in their windows with nothing to do (10 s each).
# The "exchange alone" rows are the floor under plover's CPU figures: the
# protocol's block exchange with no virtual PC (bench/exchange_floor.cc) on
# the same kind of cable.
# lrzsz runs as installed (no preloaded library) through compare.sh over
# the same kind of cable, and rz waits 10 s with nobody sending. Then the
# paced steps run again, plover's and lrzsz's, beside a CPU-heavy job: one
# busy loop per core at normal priority, ended when they are done ("cores
# busy" in the table). Every figure is the median of RUNS runs with its
# range; a line rate counts only runs whose file arrived identical.
#
#   bench/programs.sh [BAUD:KIB ...]
#
# BAUD 0 means unpaced. Default plan: 9600:16 115200:100 0:1024 (about
# four and a half minutes a run, 13 with the default three). Environment:
# RUNS (default 3), PLOVER_BIN (default build/bin), PROGRAMS_LRZSZ=0 skips
# lrzsz, PROGRAMS_BUSY=0 the busy pass, PROGRAMS_IDLE=0 the waiting, and
# IDLE_SECONDS (default 10) sets how long each waiting is measured. The
# table (markdown) goes to standard output and bench/out/programs.md;
# progress to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=${PLOVER_BIN:-$root/build/bin}
out=$root/bench/out
runs=${RUNS:-3}
plan=("$@")
[ ${#plan[@]} -gt 0 ] || plan=(9600:16 115200:100 0:1024)
idleSeconds=${IDLE_SECONDS:-10}
limitSeconds=600

say() { echo "programs: $*" >&2; }
die() {
  say "$*"
  exit 1
}
for program in plover kestrel nullmodem exchange_floor; do
  [ -x "$bin/$program" ] || die "$bin/$program is missing (scripts/build.sh)"
done
command -v tmux >/dev/null || die "tmux not found"
for step in "${plan[@]}"; do
  [[ $step =~ ^[0-9]+:[0-9]+$ ]] || die "plan step '$step' is not BAUD:KIB"
done

loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
startedAt=$(date -u '+%Y-%m-%d %H:%M')
. bench/scratch.sh
ScratchSession programs

Tmux() { LANG=C.UTF-8 tmux -u -S "$socket" "$@"; }
Screen() { Tmux capture-pane -p -t "progs:$1" 2>/dev/null || true; }
# WaitFor WINDOW TEXT SECONDS
WaitFor() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -le $deadline ]; do
    Screen "$1" | grep -qF -- "$2" && return 0
    sleep 0.02
  done
  return 1
}
# CPU nanoseconds (user + system) of a process, from the scheduler's count.
CpuNs() { cut -d' ' -f1 "/proc/$1/schedstat"; }
PeakKiB() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
# How often a process went to sleep and was woken (a load-independent count
# of the machine's waits).
Wakes() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }

. bench/cable.sh

# Session DIR: kestrel in DIR/host, plover in DIR/remote, both in the
# window; sets kestrelPid, hostPid, remotePid.
Session() {
  local dir=$1
  mkdir -p "$dir/host" "$dir/remote"
  printf 'set -g status off\nset -g escape-time 0\nset -g remain-on-exit on\n' >"$dir/tmux.conf"
  Tmux -f "$dir/tmux.conf" new-session -d -s progs -x 80 -y 25 -n host \
    "cd '$dir/host' && export LANG=C.UTF-8 LC_ALL=C.UTF-8 PLOVER_COM1='$dir/a' && exec '$bin/kestrel' 1"
  kestrelPid=$(Tmux display -p -t progs:host '#{pane_pid}')
  WaitFor host COM1 10 || die "kestrel did not start: $(Screen host)"
}
StartRemote() {
  local dir=$1
  Tmux new-window -d -t progs -n remote \
    "cd '$dir/remote' && export LANG=C.UTF-8 LC_ALL=C.UTF-8 PLOVER_COM1='$dir/b' && exec '$bin/plover'"
  Tmux resize-window -t progs:remote -x 80 -y 25
  remotePid=$(Tmux display -p -t progs:remote '#{pane_pid}')
  WaitFor remote "Kestrel transfer window" 30 || die "REMOTE did not reach its window: $(Screen remote)"
  WaitFor host "Kestrel transfer window" 30 || die "HOST did not reach its window: $(Screen host)"
  hostPid=$(pgrep -P "$kestrelPid" | head -n1)
  [ -n "$hostPid" ] || die "no plover HOST under kestrel"
  sleep 1 # the start-up exchange ends with both cursors in the form
}
EndSession() {
  Tmux kill-server 2>/dev/null || true
  sleep 0.2
  StopCable
}

Type() { # WINDOW TEXT
  local i
  for ((i = 0; i < ${#2}; i++)); do
    Tmux send-keys -t "progs:$1" -l "${2:i:1}"
    sleep 0.03
  done
}

# Median and range of numbers: "median (min to max)" with FORMAT.
Summary() { # FORMAT NUMBER...
  local format=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v f="$format" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " (" f " to " f ")", m, v[1], v[NR] }'
}

rows=()
idleRows=()
wakeRows=()

MeasureIdle() {
  local dir=$work/idle k0 k1 h0 h1 r0 r1 kestrelAlone=() hostIdle=() remoteIdle=() kestrelLent=()
  local run
  for ((run = 1; run <= runs; run++)); do
    say "waiting, run $run of $runs ($((3 * idleSeconds)) s)"
    rm -rf "$dir"
    mkdir -p "$dir"
    StartCable 0 "$dir"
    Session "$dir"
    sleep 1
    k0=$(CpuNs "$kestrelPid")
    sleep "$idleSeconds"
    k1=$(CpuNs "$kestrelPid")
    kestrelAlone+=("$(awk -v a="$k0" -v b="$k1" -v s="$idleSeconds" 'BEGIN { print 100 * (b - a) / 1e9 / s }')")
    StartRemote "$dir"
    sleep 1
    k0=$(CpuNs "$kestrelPid")
    h0=$(CpuNs "$hostPid")
    r0=$(CpuNs "$remotePid")
    sleep "$idleSeconds"
    k1=$(CpuNs "$kestrelPid")
    h1=$(CpuNs "$hostPid")
    r1=$(CpuNs "$remotePid")
    kestrelLent+=("$(awk -v a="$k0" -v b="$k1" -v s="$idleSeconds" 'BEGIN { print 100 * (b - a) / 1e9 / s }')")
    hostIdle+=("$(awk -v a="$h0" -v b="$h1" -v s="$idleSeconds" 'BEGIN { print 100 * (b - a) / 1e9 / s }')")
    remoteIdle+=("$(awk -v a="$r0" -v b="$r1" -v s="$idleSeconds" 'BEGIN { print 100 * (b - a) / 1e9 / s }')")
    EndSession
  done
  idleRows+=("| kestrel, nobody calling | $(Summary '%.3f' "${kestrelAlone[@]}") % |")
  idleRows+=("| kestrel, line lent to plover HOST | $(Summary '%.3f' "${kestrelLent[@]}") % |")
  idleRows+=("| plover REMOTE in its window | $(Summary '%.3f' "${remoteIdle[@]}") % |")
  idleRows+=("| plover HOST in its window | $(Summary '%.3f' "${hostIdle[@]}") % |")
}

MeasureRzIdle() {
  command -v rz >/dev/null || return 0
  local dir=$work/rzidle shares=() run pid c0 c1
  for ((run = 1; run <= runs; run++)); do
    rm -rf "$dir"
    mkdir -p "$dir"
    StartCable 0 "$dir"
    (cd "$dir" && exec rz -b -y -q <>"$dir/b" >&0 2>/dev/null) &
    pid=$!
    sleep 1
    c0=$(CpuNs "$pid")
    sleep "$idleSeconds"
    c1=$(CpuNs "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    StopCable
    shares+=("$(awk -v a="$c0" -v b="$c1" -v s="$idleSeconds" 'BEGIN { print 100 * (b - a) / 1e9 / s }')")
  done
  idleRows+=("| rz waiting for a sender (lrzsz) | $(Summary '%.3f' "${shares[@]}") % |")
}

# One transfer REMOTE > HOST; prints "seconds senderCpuNs receiverCpuNs
# senderPeakKiB receiverPeakKiB identical senderWakes receiverWakes".
Transfer() { # BAUD BYTES SOURCE RUN
  local baud=$1 bytes=$2 source=$3 dir=$work/t$4-$1
  rm -rf "$dir"
  mkdir -p "$dir"
  StartCable "$baud" "$dir"
  Session "$dir"
  cp "$source" "$dir/remote/DATA.BIN"
  StartRemote "$dir"
  Type remote DATA.BIN
  Tmux send-keys -t progs:remote M-d
  WaitFor remote "REMOTE > HOST" 10 && WaitFor host "REMOTE > HOST" 10 || die "direction not switched"
  local s0 r0 start remoteDone="" hostDone="" now
  s0=$(CpuNs "$remotePid")
  r0=$(CpuNs "$hostPid")
  local sw0 rw0
  sw0=$(Wakes "$remotePid")
  rw0=$(Wakes "$hostPid")
  start=${EPOCHREALTIME/[.,]/}
  Tmux send-keys -t progs:remote M-s
  local deadline=$((SECONDS + limitSeconds)) look=0.05
  # Each look at a screen starts a tmux client: looking every 10 ms for the
  # whole transfer would itself be a CPU-heavy job beside it. A paced
  # transfer cannot end before its file has crossed the line at the line
  # rate, so the looks start just before that.
  if [ "$baud" -gt 0 ]; then
    look=0.01
    sleep "$(awk -v b="$bytes" -v baud="$baud" 'BEGIN { printf "%.2f", 0.97 * b * 10 / baud }')"
  fi
  while [ -z "$remoteDone" ] || [ -z "$hostDone" ]; do
    [ $SECONDS -le $deadline ] || die "no Transfer complete: $(Screen remote) $(Screen host)"
    now=${EPOCHREALTIME/[.,]/}
    [ -z "$remoteDone" ] && Screen remote | grep -qF "Transfer complete" && remoteDone=$now
    [ -z "$hostDone" ] && Screen host | grep -qF "Transfer complete" && hostDone=$now
    sleep "$look"
  done
  local s1 r1 sp rp same=no sw1 rw1
  s1=$(CpuNs "$remotePid")
  r1=$(CpuNs "$hostPid")
  sw1=$(Wakes "$remotePid")
  rw1=$(Wakes "$hostPid")
  sp=$(PeakKiB "$remotePid")
  rp=$(PeakKiB "$hostPid")
  cmp -s "$source" "$dir/host/DATA.BIN" && same=yes
  EndSession
  # Done when both ends show it.
  local last=$((remoteDone > hostDone ? remoteDone : hostDone))
  echo "$(awk -v a="$start" -v b="$last" 'BEGIN { print (b - a) / 1e6 }') $((s1 - s0)) $((r1 - r0)) $sp $rp $same $((sw1 - sw0)) $((rw1 - rw0))"
}

# Busy loops at normal priority, one per core, while a pass runs: a
# CPU-heavy job beside the transfer.
busyPids=()
StartBusy() {
  local i
  for ((i = 0; i < $(nproc); i++)); do
    (while :; do :; done) &
    busyPids+=($!)
  done
}
StopBusy() {
  [ ${#busyPids[@]} -gt 0 ] || return 0
  kill "${busyPids[@]}" 2>/dev/null || true
  wait "${busyPids[@]}" 2>/dev/null || true
  busyPids=()
}
trap 'StopBusy; ScratchCleanup' EXIT

# Label of a line rate in the tables: its baud or "unpaced", and the load.
LineLabel() { # BAUD SUFFIX
  echo "$([ "$1" -gt 0 ] && echo "$1" || echo unpaced)$2"
}

# AddRun BAUD BYTES SECONDS SENDER_CPU_S RECEIVER_CPU_S SENDER_PEAK_KIB
# RECEIVER_PEAK_KIB SAME: one run's figures into the step's lists (CPU per
# MiB; the time and line rate only for a run whose file arrived identical).
AddRun() {
  local baud=$1 bytes=$2 t=$3
  [ "$8" = yes ] && secs+=("$t")
  sendCpu+=("$(awk -v c="$4" -v b="$bytes" 'BEGIN { print c * 1048576 / b }')")
  recvCpu+=("$(awk -v c="$5" -v b="$bytes" 'BEGIN { print c * 1048576 / b }')")
  sendPeak+=("$6")
  recvPeak+=("$7")
  [ "$baud" -gt 0 ] && [ "$8" = yes ] && share+=("$(awk -v t="$t" -v b="$bytes" -v baud="$baud" 'BEGIN { print 100 * b / t / (baud / 10) }')")
  return 0
}
# StepRow LABEL PROGRAMS KIB GOOD RUNS: the table's row from the lists.
StepRow() {
  local time line
  time=$([ ${#secs[@]} -gt 0 ] && Summary '%.2f' "${secs[@]}" || echo "-")
  line=$([ ${#share[@]} -gt 0 ] && Summary '%.1f' "${share[@]}" || echo "-")
  rows+=("| $1 | $2 | $3 | $time | $line | $(Summary '%.3f' "${sendCpu[@]}") | $(Summary '%.3f' "${recvCpu[@]}") | $(Summary '%.0f' "${sendPeak[@]}") | $(Summary '%.0f' "${recvPeak[@]}") | $4 of $5 |")
}

# TakeStep BAUD:KIB: sets baud, kib, bytes and source (the step's file,
# made once and shared by every program measured).
TakeStep() {
  baud=${1%%:*}
  kib=${1##*:}
  bytes=$((kib * 1024))
  source=$work/source-$kib.bin
  [ -e "$source" ] || head -c "$bytes" /dev/urandom >"$source"
}

# MeasurePlover SUFFIX STEP...: plover's rows for the steps.
MeasurePlover() {
  local suffix=$1 step baud kib bytes source run t sc rc sp rp same sw rw label
  shift
  for step in "$@"; do
    TakeStep "$step"
    label=$(LineLabel "$baud" "$suffix")
    secs=() sendCpu=() recvCpu=() share=() sendPeak=() recvPeak=() sendWakes=() recvWakes=() bad=0
    for ((run = 1; run <= runs; run++)); do
      say "plover $label, $kib KiB, run $run of $runs"
      read -r t sc rc sp rp same sw rw < <(Transfer "$baud" "$bytes" "$source" "$run")
      [ "$same" = yes ] || bad=$((bad + 1))
      AddRun "$baud" "$bytes" "$t" "$(awk -v c="$sc" 'BEGIN { print c / 1e9 }')" \
        "$(awk -v c="$rc" 'BEGIN { print c / 1e9 }')" "$sp" "$rp" "$same"
      sendWakes+=("$(awk -v w="$sw" -v b="$bytes" 'BEGIN { print w * 1024 / b }')")
      recvWakes+=("$(awk -v w="$rw" -v b="$bytes" 'BEGIN { print w * 1024 / b }')")
    done
    wakeRows+=("| $label | $(Summary '%.1f' "${sendWakes[@]}") | $(Summary '%.1f' "${recvWakes[@]}") |")
    say "wakes per KiB: ${wakeRows[-1]}"
    StepRow "$label" plover "$kib" $((runs - bad)) "$runs"
    say "${rows[-1]}"
  done
}

# MeasureFloor SUFFIX STEP...: the block exchange alone (exchange_floor:
# the protocol's system calls and waits, no virtual PC) on the same cable,
# the floor under plover's CPU figures.
MeasureFloor() {
  local suffix=$1 step baud kib bytes source run t sc rc sp rp dir=$work/floor
  shift
  for step in "$@"; do
    TakeStep "$step"
    secs=() sendCpu=() recvCpu=() share=() sendPeak=() recvPeak=() bad=0
    for ((run = 1; run <= runs; run++)); do
      say "exchange alone $(LineLabel "$baud" "$suffix"), $kib KiB, run $run of $runs"
      rm -rf "$dir"
      mkdir -p "$dir"
      StartCable "$baud" "$dir"
      if read -r t sc rc sp rp < <("$bin/exchange_floor" "$baud" "$dir/a" "$dir/b" "$source" "$dir/target" || true) &&
        [ -n "$rp" ]; then
        AddRun "$baud" "$bytes" "$t" "$(awk -v c="$sc" 'BEGIN { print c / 1e9 }')" \
          "$(awk -v c="$rc" 'BEGIN { print c / 1e9 }')" "$sp" "$rp" yes
      else
        bad=$((bad + 1))
      fi
      StopCable
    done
    [ ${#sendCpu[@]} -gt 0 ] || continue
    StepRow "$(LineLabel "$baud" "$suffix")" "exchange alone" "$kib" $((runs - bad)) "$runs"
    say "${rows[-1]}"
  done
}

# MeasureLrzsz SUFFIX STEP...: lrzsz as installed, through compare.sh; its
# rows give seconds, sender and receiver CPU seconds and peak memory of
# each end.
MeasureLrzsz() {
  local suffix=$1 run step baud kib proto key line name r t sc rc sp rp same n good
  shift
  [ "${PROGRAMS_LRZSZ:-1}" = 1 ] && command -v sx >/dev/null || return 0
  local -A lz=()
  for ((run = 1; run <= runs; run++)); do
    say "lrzsz${suffix}, run $run of $runs"
    COMPARE_PROTOCOLS="xmodem-1k zmodem" COMPARE_LRZSZ_AS_IS=1 COMPARE_IDLE=0 \
      bench/compare.sh "$@" 2>/dev/null | grep -E '^\| (unpaced|[0-9]+) \|' >"$work/lrzsz-$run.md" || true
    while IFS='|' read -r _ line proto kib done _ _ _ sc rc _ sp rp same _; do
      key="$(echo "$line$proto$kib" | tr -d ' ')"
      lz[$key]+="$(echo "$done $sc $rc $sp $rp $same" | tr -s ' ');"
    done <"$work/lrzsz-$run.md"
  done
  for step in "$@"; do
    baud=${step%%:*}
    kib=${step##*:}
    for proto in xmodem-1k zmodem; do
      key="$([ "$baud" -gt 0 ] && echo "$baud" || echo unpaced)$proto$kib"
      [ -n "${lz[$key]:-}" ] || continue
      secs=() sendCpu=() recvCpu=() share=() sendPeak=() recvPeak=() good=0 n=0
      IFS=';' read -ra results <<<"${lz[$key]}"
      for r in "${results[@]}"; do
        read -r t sc rc sp rp same <<<"$r"
        [ -n "$t" ] || continue
        n=$((n + 1))
        [ "$same" = yes ] && good=$((good + 1))
        AddRun "$baud" $((kib * 1024)) "$t" "$sc" "$rc" "$sp" "$rp" "$same"
      done
      [ "$n" -gt 0 ] || continue
      name=$([ "$proto" = xmodem-1k ] && echo "sx -k / rx" || echo "sz / rz")
      StepRow "$(LineLabel "$baud" "$suffix")" "$name" "$kib" "$good" "$n"
    done
  done
}

if [ "${PROGRAMS_IDLE:-1}" = 1 ]; then
  MeasureIdle
  MeasureRzIdle
fi
MeasurePlover "" "${plan[@]}"
MeasureFloor "" "${plan[@]}"
MeasureLrzsz "" "${plan[@]}"

# The paced steps again with every core busy: what a loaded machine's
# wake-up latency costs the line.
paced=()
for step in "${plan[@]}"; do [ "${step%%:*}" -gt 0 ] && paced+=("$step"); done
loadQuiet=$(cut -d' ' -f1-3 /proc/loadavg)
busyLoad=
if [ "${PROGRAMS_BUSY:-1}" = 1 ] && [ ${#paced[@]} -gt 0 ]; then
  StartBusy
  sleep 1
  MeasurePlover ", cores busy" "${paced[@]}"
  MeasureFloor ", cores busy" "${paced[@]}"
  MeasureLrzsz ", cores busy" "${paced[@]}"
  busyLoad=$(cut -d' ' -f1-3 /proc/loadavg)
  StopBusy
fi

loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)
cpuModel=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mkdir -p "$out"
{
  echo "Run ${startedAt} to $(date -u '+%H:%M') UTC on $(nproc) x ${cpuModel:-unknown CPU}, $(uname -sr);"
  echo "load average before ${loadBefore}, after the quiet steps ${loadQuiet}${busyLoad:+, at the end of the busy steps ${busyLoad}}, at the end ${loadAfter};"
  echo "median (range) of $runs runs; lrzsz as installed.${busyLoad:+ \"cores busy\": one busy loop per core at normal priority beside the transfer.}"
  echo
  if [ ${#idleRows[@]} -gt 0 ]; then
    echo "| waiting | CPU, share of one core |"
    echo "|---|--:|"
    printf '%s\n' "${idleRows[@]}"
  fi
  echo
  echo "| line (baud) | programs | KiB | ALT S to Transfer complete, s | of line rate % | sender CPU s/MiB | receiver CPU s/MiB | sender peak KiB | receiver peak KiB | identical |"
  echo "|---|---|--:|--:|--:|--:|--:|--:|--:|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| line (baud) | plover sender wakes per KiB | plover receiver wakes per KiB |"
  echo "|---|--:|--:|"
  printf '%s\n' "${wakeRows[@]}"
} | tee "$out/programs.md"
