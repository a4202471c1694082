#!/usr/bin/env bash
# plover in real xterms under Xvfb: kestrel (then plover HOST) and plover
# REMOTE each in an xterm of its default 80 x 24, on a nullmodem cable; keys
# typed with xdotool as a person types them (a file name, Ctrl-Left, ALT D,
# ALT S, ESC, Y); a file moved; the progress in the remote xterm's title and
# the old title back after it; both ends quit. Keeps a screenshot of each
# end in the artefacts folder (remote.png, host.png) and the xterms' logs.
#
#   tests/xterm_e2e.sh BIN_DIR ARTEFACTS_DIR
#
# Runs without a terminal and as root (CI); the X display number is chosen
# by Xvfb at run time; everything started here is ended at the end.
set -euo pipefail
bin=$(cd "$1" && pwd)
artefacts=$2
for tool in Xvfb xterm xdotool import; do
  command -v "$tool" >/dev/null || { echo "xterm_e2e: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done
mkdir -p "$artefacts"
rm -f "$artefacts"/remote.png "$artefacts"/host.png "$artefacts"/*.log
scratch=$(mktemp -d /tmp/plover-xterm-XXXXXX)
pids=()
# The last started ends first: the xterms (and the programs in them, by
# their terminal's hang-up) before the cable and the X server.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "xterm_e2e: FAILED: $*" >&2
  for end in remote host; do
    [ -f "$scratch/$end.log" ] && cp "$scratch/$end.log" "$artefacts/$end.log"
  done
  exit 1
}
# Polls a condition (a command) every 0.1 s for up to $1 seconds.
wait_until() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}
logged() { grep -aq -- "$2" "$scratch/$1.log" 2>/dev/null; }
same_file() { cmp -s "$1" "$2"; }
exists() { [ -e "$1" ]; }
filled() { [ -s "$1" ]; }

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
wait_until 10 filled "$scratch/display" || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
DISPLAY=":$(head -n1 "$scratch/display")"
export DISPLAY

mkdir -p "$scratch/host" "$scratch/remote"
head -c 12000 /dev/urandom >"$scratch/remote/HELLO.TXT"
"$bin/nullmodem" --quiet --baud 38400 --link-a "$scratch/linkA" --link-b "$scratch/linkB" &
pids+=($!)
wait_until 5 exists "$scratch/linkB" || fail "nullmodem did not start"

export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TERM
# Each xterm keeps a log of what the program drew, to wait on.
# Side by side, so that neither hides the other from the screenshot.
start_xterm() {
  local end=$1 place=$2 command=$3
  xterm -geometry "80x24$place" -T "$end" -n "$end" -l -lf "$scratch/$end.log" -e sh -c "$command" &
  pids+=($!)
}
start_xterm host +0+0 "cd '$scratch/host' && PLOVER_COM1='$scratch/linkA' exec '$bin/kestrel' 1"
wait_until 10 logged host "waiting on COM1" || fail "kestrel did not start"
start_xterm remote +0+420 "cd '$scratch/remote' && PLOVER_COM1='$scratch/linkB' '$bin/plover'; echo \$? >'$scratch/remote.status'; sleep 30"
wait_until 20 logged remote "Kestrel transfer window" || fail "the remote window did not come"
wait_until 20 logged host "Kestrel transfer window" || fail "the host window did not come"

window() { xdotool search --name "^$1\$" | head -n1; }
remote=$(window remote)
host=$(window host)
if [ -z "$remote" ] || [ -z "$host" ]; then fail "the xterm windows are not there"; fi
xdotool windowfocus --sync "$remote"
xdotool type --delay 40 "HELLO.TXT"
xdotool key --delay 60 ctrl+Left ctrl+Right alt+d
sleep 0.5
logged remote "Do you wish to Quit" && fail "Ctrl-Left or Ctrl-Right asked to quit"
# ALT D shows in where the file goes: the remote end's file reaches the host.
xdotool key alt+s

titled() { xdotool getwindowname "$remote" | grep -q '^HELLO.TXT .*%'; }
wait_until 10 titled || fail "no progress in the remote xterm's title: $(xdotool getwindowname "$remote")"
wait_until 30 same_file "$scratch/remote/HELLO.TXT" "$scratch/host/HELLO.TXT" ||
  fail "HELLO.TXT did not arrive whole at the host (ALT D or ALT S not taken?)"
wait_until 10 logged remote "Transfer complete" || fail "the remote end did not say Transfer complete"
wait_until 10 logged host "Transfer complete" || fail "the host end did not say Transfer complete"
titled_back() { [ "$(xdotool getwindowname "$remote")" = remote ]; }
wait_until 5 titled_back || fail "the remote xterm's title did not come back: $(xdotool getwindowname "$remote")"
sleep 0.3
import -window "$remote" "$artefacts/remote.png"
import -window "$host" "$artefacts/host.png"

xdotool key Escape
wait_until 5 logged remote "Do you wish to Quit" || fail "ESC did not ask to quit"
xdotool key y
wait_until 15 filled "$scratch/remote.status" || fail "plover REMOTE did not end"
[ "$(cat "$scratch/remote.status")" = 0 ] || fail "plover REMOTE ended with $(cat "$scratch/remote.status")"
wait_until 15 logged host "port returned" || true
for end in remote host; do cp "$scratch/$end.log" "$artefacts/$end.log"; done
echo "xterm_e2e: passed; screenshots in $artefacts"
