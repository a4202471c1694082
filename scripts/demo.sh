#!/usr/bin/env bash
# The demo: both ends of plover on one machine, joined by a virtual
# null-modem cable. kestrel serves the "host" end; plover is started at the
# "remote" end and launches plover HOST through kestrel. Both run in tmux
# on a private socket: the two ends side by side when the terminal is wide
# enough (160 x 26), otherwise in two windows (switch with Ctrl-b n).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
for p in plover kestrel nullmodem; do
  [ -x "$bin/$p" ] || { echo "demo: $bin/$p is missing; run scripts/build.sh first" >&2; exit 1; }
done
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo: needs a terminal (run it from an interactive shell)" >&2
  exit 1
fi

demo="${PLOVER_DEMO_DIR:-$PWD/demo}"
mkdir -p "$demo/host" "$demo/remote"
[ -f "$demo/remote/HELLO.TXT" ] || printf 'Hello from the remote end.\r\n' >"$demo/remote/HELLO.TXT"
[ -f "$demo/host/NOTES.TXT" ] || printf 'Greetings from the host end.\r\n' >"$demo/host/NOTES.TXT"

socket="plover-demo-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  # tmux leaves the socket file of a server it was told to kill; it goes
  # once the server has ended
  for _ in $(seq 20); do tmux -L "$socket" has-session 2>/dev/null || break; sleep 0.1; done
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  [ -n "${cable:-}" ] && kill "$cable" 2>/dev/null || true
  rm -f "$demo/linkA" "$demo/linkB" "$demo/tmux.conf"
}
trap cleanup EXIT INT TERM HUP

"$bin/nullmodem" --quiet --link-a "$demo/linkA" --link-b "$demo/linkB" &
cable=$!
for _ in $(seq 100); do [ -e "$demo/linkA" ] && [ -e "$demo/linkB" ] && break; sleep 0.05; done

export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX  # the demo has its own tmux server; run from inside tmux it nests
# Each end shares the folder it starts in and nothing else: drives mounted
# in the caller's environment are not passed on.
for v in $(compgen -v PLOVER_DRIVE_); do unset "$v"; done
conf="$demo/tmux.conf"
cat >"$conf" <<CONF
set -g escape-time 0
set -g default-terminal screen-256color
set -g remain-on-exit on
set -g status-right "Ctrl-b d: leave the demo"
# Each end needs 80 x 24 from its start on, also in the window not on show.
set -g default-size 80x24
CONF
# In a terminal of 24 rows the status line would leave the ends 23.
[ "$(tput lines)" -ge 25 ] || echo "set -g status off" >>"$conf"
host_cmd="cd '$demo/host' && PLOVER_COM1='$demo/linkA' '$bin/kestrel' 1"
# When plover ends (ESC, then Y or Q) its screen is cleared; the pane then
# says so and how to go on, instead of staying blank.
remote_cmd="cd '$demo/remote' && sleep 1 && while :; do PLOVER_COM1='$demo/linkB' '$bin/plover'; \
printf '\\nplover (the remote end) has ended, exit code %s.\\nEnter starts it again; Ctrl-b d leaves the demo.\\n' \$?; \
read -r _; done"
cols=$(tput cols); lines=$(tput lines)
if [ "$cols" -ge 161 ] && [ "$lines" -ge 26 ]; then
  tmux -u -L "$socket" -f "$conf" new-session -d -s demo -x "$cols" -y "$lines" -n plover "$host_cmd"
  tmux -L "$socket" split-window -h -t demo:plover "$remote_cmd"
else
  tmux -u -L "$socket" -f "$conf" new-session -d -s demo -n host "$host_cmd"
  tmux -L "$socket" new-window -t demo -n remote "$remote_cmd"
fi
cat <<TEXT
plover demo: the host end (kestrel, then plover HOST), the remote end (plover).
Files: $demo/remote and $demo/host.
Type a file name (HELLO.TXT); ALT D switches the direction, ALT S sends,
ESC quits. Ctrl-b n switches windows, Ctrl-b d leaves.
TEXT
sleep 1
tmux -u -L "$socket" attach -t demo
