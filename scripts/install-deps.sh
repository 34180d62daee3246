#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Veltrano need.
# Works as root or through sudo; installs only what is missing.
set -euo pipefail
packages=(cmake g++ clang libclang-rt-dev make qt6-base-dev libgl-dev libxcb1-dev libavformat-dev libseccomp-dev libsystemd-dev pkg-config mencoder ffmpeg
          xvfb xauth xdotool openbox
          fonts-liberation desktop-file-utils imagemagick parallel
          appstream lintian dpkg-dev file bindfs fuse3 util-linux busybox-static
          iproute2 openssh-server openssh-client
          dbus-daemon dbus-bin python3-dbusmock qt6-wayland weston
          at-spi2-core python3-pyatspi python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
# Services the packages bring (sshd) are for the tests to start on their own addresses; none
# is started here. policy-rc.d is Debian's way to say so, and only ours is removed again.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy"
    own_policy=1
fi
status=0
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" ||
    status=$?
[ "$own_policy" -eq 0 ] || $sudo rm -f "$policy"
exit "$status"
