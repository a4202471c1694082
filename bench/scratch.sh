# scratch.sh: sourced by the benchmark scripts (from the repository's top).
# ScratchSession NAME makes a scratch folder ($work) and a private tmux
# socket in it ($socket); when the script ends, the tmux server on that
# socket, the cable whose pid is in $cablePid (if any) and the folder go.
ScratchSession() {
  work=$(mktemp -d "/tmp/plover-$1-XXXXXX")
  socket=$work/tmux.sock  # goes with the folder
  cablePid=
  trap ScratchCleanup EXIT
}
ScratchCleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  [ -n "$cablePid" ] && kill "$cablePid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
