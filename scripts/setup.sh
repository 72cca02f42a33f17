#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Lintaro need, and
# those named as arguments. Does nothing when every package is already installed.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev libfontconfig-dev
  fonts-liberation fonts-freefont-ttf fonts-arphic-uming fonts-noto-cjk fontconfig
  desktop-file-utils appstream dpkg-dev file lintian
  xvfb xauth
  clang libclang-rt-14-dev
  socat
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may run unattended upgrades at boot: wait for their lock, up to ten
# minutes, rather than fail.
lock_wait=(-o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -q
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
