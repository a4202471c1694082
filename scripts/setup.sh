#!/usr/bin/env bash
# Installs what building, testing and the demo need (Debian 12 packages only).
set -euo pipefail
# clang and its libFuzzer runtime build the clang tree and the fuzz targets.
packages=(cmake ninja-build g++ libgtest-dev libncurses-dev tmux lrzsz locales mandoc man-db
  clang libfuzzer-14-dev libclang-rt-14-dev
  # valgrind: bench/profile.sh counts the instructions of a transfer with callgrind.
  valgrind
  # the serial-driver tests boot a guest (scripts/qemu-guest.sh, tests/qemu/)
  qemu-system-x86 busybox-static
  # a real xterm under a virtual X server, typed at by xdotool, screenshots by import
  xvfb xterm xdotool x11-apps imagemagick xfonts-base
  # a terminal emulated in a library, for exact screen checks
  libvterm-dev)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y "${missing[@]}"
fi
