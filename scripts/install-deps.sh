#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Veltrano need.
# Works as root or through sudo; installs only what is missing.
set -euo pipefail
packages=(cmake g++ make qt6-base-dev libgl-dev mencoder ffmpeg xvfb xauth xdotool openbox
          fonts-liberation desktop-file-utils imagemagick parallel
          appstream lintian dpkg-dev file bindfs fuse3 util-linux)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
