# The guest's side of the serial-driver tests: run by the initramfs's /init
# (busybox sh) as PID 1's script. The case comes from the kernel command line
# (plover.case=NAME); results go to the console as @@key=value@@
# markers that run.sh reads, then the guest powers off. The host's side of
# each case is in run.sh.

export PATH=/bin:/sbin LANG=C.UTF-8 TERM=linux
case_name=$(sed -n 's/.*plover\.case=\([a-z0-9_]*\).*/\1/p' /proc/cmdline)

say() { echo "@@$1=$2@@"; }

# The guest's own 8250 ports by their device numbers (major 4, minors from
# 64): its console, and the UART whose line leads to this machine.
mknod /dev/guest-console c 4 64 2>/dev/null
mknod /dev/guest-uart c 4 65 2>/dev/null
console=/dev/guest-console
uart=/dev/guest-uart

# The modules of the USB adapter, then its tty.
load_ftdi() {
  for m in $(cat /modules/order); do insmod "/modules/$m.ko" || say insmod "$m failed"; done
  for i in $(seq 50); do
    [ -c /dev/ttyUSB0 ] && return 0
    sleep 0.2
  done
  say ttyUSB0 missing
  return 1
}

md5() { md5sum "$1" | cut -d' ' -f1; }

# Runs plover with the wiring in $1 and the rest as its words, in /work;
# reports its exit code, how many lines it wrote on standard error and the
# first of them, under the name $2.
run_plover() {
  wiring=$1
  name=$2
  shift 2
  (cd /work && PLOVER_COM1=$wiring plover "$@" >/tmp/out 2>/tmp/err)
  say "$name-exit" $?
  say "$name-errlines" "$(wc -l </tmp/err)"
  say "$name-err" "$(head -n 1 /tmp/err)"
  say "$name-errtext" "$(tr '\n' '|' </tmp/err)"
  say "$name-out" "$(tr '\n' '|' </tmp/out)"
}

# The guest's line stops echoing, and kestrel's command line on the host
# starts afresh. QEMU hands the guest's UART what the host sent only as the
# guest takes it, so kestrel's prompt, sent when QEMU's connection came in,
# waits inside QEMU until some program first opens the port, and a tty in
# its default mode echoes it back at once, before plover can make the line
# raw: kestrel would find its own "\>" in front of PLOVER HOST and refuse
# the line. (A real UART drops what comes while its port is closed.) The
# carriage return ends whatever that echo left on kestrel's command line;
# clocal lets it out on a line whose carrier is low.
fresh_line() {
  stty -F "$1" -echo clocal
  printf '\r' >"$1"
}

# Waits, as a user at a terminal would, until kestrel answers a carriage
# return with its prompt: the HOST that served the last call lets the line
# go only after its hand-back pause, and what comes before that is the old
# call's tail to it. The line's settings are put back afterwards.
kestrel_ready() {
  saved=$(stty -F "$1" -g)
  stty -F "$1" raw -echo clocal min 0 time 5
  for i in $(seq 30); do
    printf '\r' >"$1"
    case "$(dd if="$1" bs=256 count=1 2>/dev/null)" in *'>'*) break ;; esac
  done
  stty -F "$1" "$saved"
}

# up.bin goes to the host, down.bin comes from it; both checked there.
send_and_get() {
  wiring=$1
  run_plover "$wiring" send --send up.bin
  kestrel_ready "${wiring%%,*}"
  run_plover "$wiring" get --get down.bin
  [ -f /work/down.bin ] && say md5-down.bin "$(md5 /work/down.bin)"
}

mkdir -p /work
head -c 20000 /dev/urandom >/work/up.bin
say md5-up.bin "$(md5 /work/up.bin)"
say case "$case_name"

case "$case_name" in
  uart)
    # The line as a user's shell left it; the wiring's speed is set for the
    # run and the settings are put back after it.
    stty -F $uart 9600 cs7 parenb -crtscts
    fresh_line $uart
    before=$(stty -F $uart -g)
    # The speed the driver has while plover runs (busybox's stty -a prints
    # the settings, then an error for an ioctl a UART does not answer).
    (for i in $(seq 200); do
      speed=$(stty -F $uart -a 2>/dev/null | grep -o 'speed [0-9]*' | grep -o '[0-9]*')
      [ "$speed" = 115200 ] && say speed-during 115200 && break
      sleep 0.05
    done) &
    send_and_get $uart,115200
    wait
    after=$(stty -F $uart -g)
    [ "$before" = "$after" ] && say stty same || say stty "changed: $before -> $after"
    ;;
  ftdi)
    load_ftdi && fresh_line /dev/ttyUSB0 && send_and_get /dev/ttyUSB0,115200
    ;;
  modemlow)
    # The driver's view of the line: no CTS, DSR or CD listed.
    say uart-lines "$(grep '^1:' /proc/tty/driver/serial)"
    run_plover $uart,115200 refused --send up.bin
    fresh_line $uart
    send_and_get $uart,115200,local
    ;;
  kestrel | kestrel_local)
    wiring=$uart,115200
    [ "$case_name" = kestrel_local ] && wiring=$wiring,local
    mkdir -p /share
    head -c 30000 /dev/urandom >/share/down.bin
    say md5-down.bin "$(md5 /share/down.bin)"
    stty -F $console rows 25 cols 80
    (cd /share && PLOVER_COM1=$wiring setsid kestrel 1 <$console >$console 2>&1 &)
    sleep 1
    say kestrel ready
    # The host sends up.bin: it appears whole or not at all.
    for i in $(seq 600); do
      [ -f /share/up.bin ] && break
      sleep 0.2
    done
    [ -f /share/up.bin ] && say md5-received-up.bin "$(md5 /share/up.bin)"
    # The host fetches down.bin and ends the guest.
    sleep 600
    ;;
  busy)
    (cd /work && PLOVER_COM1=$uart setsid kestrel 1 </dev/null >/tmp/kestrel 2>&1 &)
    for i in $(seq 50); do
      grep -q waiting /tmp/kestrel && break
      sleep 0.1
    done
    run_plover $uart busy --send up.bin
    ;;
  unplug)
    load_ftdi || { poweroff -f; }
    say plover started
    run_plover /dev/ttyUSB0,115200 unplug --get big.bin
    say left "$(ls -A /work | tr '\n' ' ')"
    ;;
  *)
    say case unknown
    ;;
esac
say guest done
poweroff -f
