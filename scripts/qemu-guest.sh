#!/usr/bin/env bash
# Builds the QEMU guest that the serial-driver tests boot (tests/qemu/):
#   BUILD/qemu/vmlinuz        Debian's current amd64 kernel (a link into the cache)
#   BUILD/qemu/initramfs.gz   busybox, plover and kestrel with their shared
#                             libraries, the USB serial modules, the terminfo
#                             and locale a window needs, tests/qemu/guest.sh
#
# usage: scripts/qemu-guest.sh [BUILD]      (BUILD defaults to build/)
#
# The kernel package is fetched once per machine with `apt-get download`
# (the exact linux-image-6.1.0-NN-amd64 that linux-image-amd64 depends on
# today, never a glob), unpacked with `dpkg-deb -x` (not installed), and
# only the kernel and six modules are kept, in
#   ${PLOVER_QEMU_CACHE:-${XDG_CACHE_HOME:-~/.cache}/plover-qemu}/<package>/
# outside the clone, so a fresh clone on the same machine pays nothing. A new
# Debian kernel release is fetched beside the old one; delete the folder to
# get the space back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cache=${PLOVER_QEMU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/plover-qemu}
out=$build/qemu
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)  # in loading order

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

package=$(kernel_package)
if [ -z "$package" ]; then
  # A fresh machine whose package lists were never read.
  $sudo apt-get update >/dev/null 2>&1 || true
  package=$(kernel_package)
fi
if [ -z "$package" ]; then
  # Offline: the newest kernel fetched before will do.
  package=$(ls "$cache" 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$package" ]; then
    echo "qemu-guest: cannot tell which kernel linux-image-amd64 stands for" >&2
    exit 1
  fi
  echo "qemu-guest: no package lists; using the cached $package"
fi

kernel_dir=$cache/$package
if [ ! -f "$kernel_dir/vmlinuz" ]; then
  echo "qemu-guest: fetching $package into $kernel_dir"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get download "$package" >/dev/null 2>&1) ||
    (cd "$work" && $sudo apt-get update >/dev/null && apt-get download "$package" >/dev/null)
  dpkg-deb -x "$work"/"$package"_*.deb "$work/unpacked"
  mkdir -p "$work/keep/modules"
  cp "$work"/unpacked/boot/vmlinuz-* "$work/keep/vmlinuz"
  for m in "${modules[@]}"; do
    found=$(find "$work/unpacked/lib/modules" -name "$m.ko" | head -n 1)
    if [ -z "$found" ]; then
      echo "qemu-guest: $package has no $m.ko" >&2
      exit 1
    fi
    cp "$found" "$work/keep/modules/"
  done
  mkdir -p "$cache"
  rm -rf "$kernel_dir"
  mv "$work/keep" "$kernel_dir"  # whole or not at all
fi

# The initramfs.
tree=$(mktemp -d)
trap 'rm -rf "$tree" ${work:+"$work"}' EXIT
mkdir -p "$tree"/{bin,sbin,proc,sys,dev,tmp,etc,modules,lib/terminfo/l,usr/lib/locale}
cp /bin/busybox "$tree/bin/busybox"
for program in plover kestrel; do
  cp "$build/bin/$program" "$tree/bin/$program"
  strip "$tree/bin/$program"
  # Each shared library at the path the loader looks for it.
  for library in $(ldd "$build/bin/$program" | awk '/=> \// { print $3 } /^\t\// { print $1 }'); do
    mkdir -p "$tree$(dirname "$library")"
    cp -L "$library" "$tree$library"
  done
done
for m in "${modules[@]}"; do cp "$kernel_dir/modules/$m.ko" "$tree/modules/"; done
printf '%s\n' "${modules[@]}" >"$tree/modules/order"
cp /lib/terminfo/l/linux "$tree/lib/terminfo/l/"
cp -r /usr/lib/locale/C.utf8 "$tree/usr/lib/locale/"
cp "$root/tests/qemu/guest.sh" "$tree/guest.sh"
cat >"$tree/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
exec sh /guest.sh
EOF
chmod +x "$tree/init"

mkdir -p "$out"
(cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$out/initramfs.gz.part"
mv "$out/initramfs.gz.part" "$out/initramfs.gz"
ln -sf "$kernel_dir/vmlinuz" "$out/vmlinuz"
echo "qemu-guest: $out/vmlinuz ($package), $out/initramfs.gz"
