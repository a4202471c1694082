#!/usr/bin/env bash
# One case of the serial-driver tests: plover and kestrel on the kernel's
# own serial drivers (8250 UART, FTDI USB adapter) inside a QEMU guest
# (TCG: a KVM guest hangs on these machines), the other end on this machine.
#
# usage: tests/qemu/run.sh BUILD CASE
#   BUILD  the build tree: bin/ holds the programs, qemu/ the guest that
#          scripts/qemu-guest.sh built from them
#   CASE   uart | ftdi | modemlow | kestrel | kestrel_local | busy | unplug
#          (see below)
#
# The guest's side is tests/qemu/guest.sh; it reports @@key=value@@ markers
# on its console, which lands in a log here. Files are compared by MD5 on
# both sides. Everything started here (QEMU, nullmodem, kestrel in tmux on a
# private socket) is ended on the way out, and the scratch folder removed.
set -uo pipefail
build=$(cd "$1" && pwd)
case_name=$2
bin=$build/bin
guest=$build/qemu
scratch=$(mktemp -d /tmp/plover-qemu-XXXXXX)
log=$scratch/console.log
tmux_socket=$scratch/tmux.sock  # goes with the folder
qemu_pid=
other_pids=()
: >"$log"

# Ends kestrel and the plover HOST it may still run here before the run
# ends: a HOST still finishing a call whose line just went away would
# outlive the test. kestrel gets one SIGTERM in its window; whatever of it
# is left after ten seconds is killed.
end_kestrel() {
  local kestrel family=()
  kestrel=$(tmux -S "$tmux_socket" display -p '#{pane_pid}' 2>/dev/null) || return 0
  [ -n "$kestrel" ] && kill -0 "$kestrel" 2>/dev/null || return 0
  family=("$kestrel" $(ps -o pid= --ppid "$kestrel" 2>/dev/null))
  kill -TERM "$kestrel" 2>/dev/null
  for _ in $(seq 100); do
    local alive=0
    for pid in "${family[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && return 0
    sleep 0.1
  done
  for pid in "${family[@]}"; do kill -KILL "$pid" 2>/dev/null; done
}

cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null
  for pid in "${other_pids[@]}"; do kill "$pid" 2>/dev/null; done
  end_kestrel
  tmux -S "$tmux_socket" kill-server 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*"
  echo "--- guest console (last lines, printable part):"
  tr -cd '\11\12\40-\176' <"$log" | tail -n 40
  if tmux -S "$tmux_socket" has-session 2>/dev/null; then
    echo "--- kestrel on this machine:"
    tmux -S "$tmux_socket" capture-pane -p
  fi
  exit 1
}

# The value of a marker the guest printed ("" when it did not).
marker() {
  grep -ao "@@$1=[^@]*@@" "$log" | head -n 1 | sed "s/^@@$1=//; s/@@\$//"
}

# Waits until the guest printed the marker (or QEMU ended); seconds at most.
wait_marker() {
  local name=$1 seconds=$2
  for ((i = 0; i < seconds * 5; i++)); do
    grep -aq "@@$name=" "$log" && return 0
    kill -0 "$qemu_pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -aq "@@$name=" "$log"
}

expect() {
  local value
  value=$(marker "$1")
  [ "$value" = "$2" ] || fail "$1 is '$value', expected '$2'"
}

expect_holds() {
  local value
  value=$(marker "$1")
  [[ "$value" == *"$2"* ]] || fail "$1 is '$value', expected it to hold '$2'"
}

md5() { md5sum "$1" | cut -d' ' -f1; }

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return
    }
  done
  echo 0
}

# QEMU with the guest; the arguments wire its second serial port or the
# USB adapter. The monitor listens on monitor_port for device_del.
start_qemu() {
  monitor_port=$(free_port)
  qemu-system-x86_64 -accel tcg -m 256 -nodefaults -display none -no-reboot \
    -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1 plover.case=$case_name" \
    -chardev "file,id=con,path=$log" -serial chardev:con \
    -monitor "tcp:127.0.0.1:$monitor_port,server=on,wait=off" \
    "$@" >"$scratch/qemu.out" 2>&1 &
  qemu_pid=$!
}

# Waits for the guest to power off (seconds at most).
wait_guest_end() {
  for ((i = 0; i < $1 * 5; i++)); do
    kill -0 "$qemu_pid" 2>/dev/null || {
      wait "$qemu_pid"
      qemu_pid=
      return 0
    }
    sleep 0.2
  done
  fail "the guest did not end within $1 s"
}

monitor() {
  exec 4<>"/dev/tcp/127.0.0.1/$monitor_port" || fail "no QEMU monitor"
  printf '%s\n' "$1" >&4
  sleep 1
  exec 4<&-
}

# kestrel on this machine, in an 80 x 25 tmux window (plover HOST's window
# needs a terminal), sharing $scratch/host.
start_kestrel() {
  mkdir -p "$scratch/host"
  printf 'set -g status off\nset -g remain-on-exit on\n' >"$scratch/tmux.conf"
  tmux -S "$tmux_socket" -f "$scratch/tmux.conf" new-session -d -x 80 -y 25 \
    "cd '$scratch/host' && PLOVER_COM1='$1' LANG=C.UTF-8 exec '$bin/kestrel' 1"
  for _ in $(seq 50); do
    screen | grep -q "waiting on COM1" && return 0
    sleep 0.1
  done
  fail "kestrel did not start on $1"
}

screen() { tmux -S "$tmux_socket" capture-pane -p 2>/dev/null; }

# The guest sent up.bin and fetched down.bin through kestrel here: both
# byte-identical, both runs clean.
expect_send_and_get() {
  expect send-exit 0
  expect send-errlines 0
  expect get-exit 0
  expect get-errlines 0
  [ -f "$scratch/host/up.bin" ] || fail "up.bin did not arrive"
  expect md5-up.bin "$(md5 "$scratch/host/up.bin")"
  expect md5-down.bin "$(md5 "$scratch/host/down.bin")"
}

random_file() { head -c "$2" /dev/urandom >"$1"; }

for needed in "$guest/vmlinuz" "$guest/initramfs.gz" "$bin/plover" "$bin/kestrel"; do
  [ -e "$needed" ] || fail "$needed is missing (scripts/qemu-guest.sh builds the guest)"
done
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed (scripts/setup.sh)"

case "$case_name" in
  uart | ftdi)
    # The 8250 or the FTDI adapter (ttyUSB0) with a speed in the
    # wiring, against kestrel's listen: here through QEMU's socket chardev
    # (CTS, DSR and carrier raised).
    port=$(free_port)
    start_kestrel "listen:$port"
    random_file "$scratch/host/down.bin" 30000
    line=(-chardev "socket,id=line,host=127.0.0.1,port=$port")
    if [ "$case_name" = uart ]; then
      line+=(-serial chardev:line)
    else
      line+=(-device qemu-xhci -device usb-serial,chardev=line)
    fi
    start_qemu "${line[@]}"
    wait_guest_end 240
    expect_send_and_get
    if [ "$case_name" = uart ]; then
      expect speed-during 115200
      expect stty same
    fi
    ;;
  modemlow)
    # A pty behind the guest's UART shows CTS, DSR and carrier low, as a
    # three-wire cable does: refused with one line, then fine with ,local.
    "$bin/nullmodem" --link-a "$scratch/a" --link-b "$scratch/b" --quiet &
    other_pids+=($!)
    for _ in $(seq 50); do [ -e "$scratch/b" ] && break; sleep 0.1; done
    start_kestrel "$scratch/b"
    random_file "$scratch/host/down.bin" 30000
    start_qemu -chardev "serial,id=line,path=$scratch/a" -serial chardev:line
    wait_guest_end 240
    lines=$(marker uart-lines)
    [[ "$lines" == *uart:* && "$lines" != *CTS* && "$lines" != *CD* ]] ||
      fail "the guest's UART should show CTS and carrier low: $lines"
    expect refused-exit 1
    expect refused-errlines 1
    expect refused-err "plover: CTS is false, unable to output - aborting..."
    expect_send_and_get
    ;;
  kestrel | kestrel_local)
    # kestrel inside the guest on its UART, plover here: the HOST end's side
    # of the driver path. QEMU listens and plover connects; or, for
    # kestrel_local, the UART's modem inputs are low (a pty behind it) and
    # kestrel's wiring says ,local, which the plover HOST it starts must
    # inherit.
    if [ "$case_name" = kestrel ]; then
      port=$(free_port)
      wiring="tcp:127.0.0.1:$port"
      start_qemu -chardev "socket,id=line,host=127.0.0.1,port=$port,server=on,wait=off" \
        -serial chardev:line
    else
      "$bin/nullmodem" --link-a "$scratch/a" --link-b "$scratch/b" --quiet &
      other_pids+=($!)
      for _ in $(seq 50); do [ -e "$scratch/b" ] && break; sleep 0.1; done
      # Held open here between the two runs, so that the cable does not
      # hang up the guest's side when the first plover closes it.
      exec 5<>"$scratch/b"
      wiring=$scratch/b
      start_qemu -chardev "serial,id=line,path=$scratch/a" -serial chardev:line
    fi
    wait_marker kestrel 120 || fail "kestrel did not start in the guest"
    mkdir -p "$scratch/remote"
    random_file "$scratch/remote/up.bin" 20000
    (cd "$scratch/remote" && PLOVER_COM1="$wiring" timeout 180 "$bin/plover" \
      --send up.bin >"$scratch/send.out" 2>"$scratch/send.err")
    code=$?
    [ $code -eq 0 ] || fail "plover --send ended with $code: $(cat "$scratch/send.out" "$scratch/send.err")"
    wait_marker md5-received-up.bin 60 || fail "up.bin did not arrive in the guest"
    expect md5-received-up.bin "$(md5 "$scratch/remote/up.bin")"
    # The HOST end gives the line back to kestrel before the next call.
    for _ in $(seq 100); do
      grep -aq "port returned" "$log" && break
      sleep 0.2
    done
    (cd "$scratch/remote" && PLOVER_COM1="$wiring" timeout 180 "$bin/plover" \
      --get down.bin >"$scratch/get.out" 2>"$scratch/get.err")
    code=$?
    [ $code -eq 0 ] || fail "plover --get ended with $code: $(cat "$scratch/get.out" "$scratch/get.err")"
    expect md5-down.bin "$(md5 "$scratch/remote/down.bin")"
    [ -s "$scratch/send.err" ] || [ -s "$scratch/get.err" ] && fail "standard error: $(cat "$scratch"/*.err)"
    ;;
  busy)
    # kestrel holds the guest's UART; plover on it is refused.
    start_qemu -chardev null,id=line -serial chardev:line
    wait_guest_end 120
    expect busy-exit 2
    expect busy-err "plover: COM1: /dev/guest-uart: busy: in use by another program"
    ;;
  unplug)
    # The adapter is pulled (device_del) while the guest receives: one
    # line, exit code 1, no partial file.
    port=$(free_port)
    start_kestrel "listen:$port"
    random_file "$scratch/host/big.bin" 600000
    start_qemu -chardev "socket,id=line,host=127.0.0.1,port=$port" \
      -device qemu-xhci -device usb-serial,chardev=line,id=adapter
    for _ in $(seq 900); do
      block=$(screen | grep -o 'Block Number: *[0-9]*' | grep -o '[0-9]*$')
      [ "${block:-0}" -ge 5 ] && break
      kill -0 "$qemu_pid" 2>/dev/null || break
      sleep 0.2
    done
    [ "${block:-0}" -ge 5 ] || fail "the transfer did not get going"
    monitor "device_del adapter"
    wait_guest_end 120
    expect unplug-exit 1
    expect unplug-errlines 1
    expect unplug-err "plover: Carrier Lost"
    expect_holds unplug-out "big.bin "
    expect left "up.bin "
    ;;
  *)
    fail "unknown case"
    ;;
esac
grep -ao "@@[^@]*@@" "$log"
echo "PASS ($case_name)"
