# scratch.sh: sourced by the benchmark scripts (from the repository's top).
# ScratchSession NAME makes a scratch folder ($work) and a private tmux
# socket name ($socket); when the script ends, the tmux server on that
# socket, the cable whose pid is in $cablePid (if any) and the folder go.
ScratchSession() {
  work=$(mktemp -d "/tmp/plover-$1-XXXXXX")
  socket=plover-$1-$$
  cablePid=
  trap ScratchCleanup EXIT
}
ScratchCleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  # tmux leaves the socket file of a server it was told to kill.
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  [ -n "$cablePid" ] && kill "$cablePid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
