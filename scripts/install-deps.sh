#!/usr/bin/env bash
# Installs the build dependencies that are missing. As root it runs apt-get;
# otherwise it prints the exact command to run and stops.
set -euo pipefail
# One package a line, so that changes from parallel work merge cleanly.
pkgs=(
  cmake
  ninja-build
  g++
  make
  zlib1g-dev
  libdeflate-dev
  libzstd-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libgtk-3-dev
  xvfb
  xauth
  at-spi2-core
  python3-pyatspi
  gir1.2-atspi-2.0
  python3-gi
  dbus-x11
  imagemagick
  x11-apps
  libsodium-dev
  minisign
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
line="apt-get install -y -o DPkg::Lock::Timeout=600 ${missing[*]}"
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: installing ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $line
else
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root: apt-get update && $line" >&2
  exit 1
fi
