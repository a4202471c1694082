# cable.sh: sourced by the benchmark scripts (from the repository's top),
# once they have set $bin and defined die.
# StartCable BAUD DIR: a fresh cable (paced to BAUD; 0 is unpaced) with its
# ends at DIR/a and DIR/b, its pid in $cablePid. StopCable ends it.
StartCable() {
  local baud=$1 dir=$2 pace=()
  [ "$baud" -gt 0 ] && pace=(--baud "$baud")
  "$bin/nullmodem" "${pace[@]}" --link-a "$dir/a" --link-b "$dir/b" --quiet &
  cablePid=$!
  for _ in $(seq 100); do
    [ -e "$dir/a" ] && [ -e "$dir/b" ] && return 0
    sleep 0.05
  done
  die "nullmodem did not make its links"
}
StopCable() {
  kill "$cablePid" 2>/dev/null || true
  wait "$cablePid" 2>/dev/null || true
  cablePid=
}
