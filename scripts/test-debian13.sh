#!/usr/bin/env bash
# Runs the test suite on Debian 13 (trixie) from this machine: makes a minimal Debian 13
# system with debootstrap (from its default mirror) in FOLDER, or in a temporary folder
# removed afterwards, clones this repository's committed HEAD into it, and runs there what
# a new user runs: scripts/install-deps.sh, then scripts/test.sh.
#
# The system runs as a container of its own: a private mount namespace whose root is
# FOLDER (pivot_root, so / is a mount point as on a real machine), with its own /proc
# and /run and this machine's /dev and /sys, and a pid namespace, so nothing started
# inside outlives the run. Every mount lives in that namespace and goes with it. The
# network is this machine's, as a new user's would be. A FOLDER that already holds a
# Debian 13 system is used again (packages installed before stay).
# Usage: scripts/test-debian13.sh [FOLDER]       (as root)
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
[ $# -le 1 ] || { echo "usage: $0 [FOLDER]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: debootstrap and the container's mounts need root" >&2; exit 2; }

if [ $# -eq 1 ]; then
    mkdir -p "$1"
    root=$(realpath "$1")
    temporary=0
else
    root=$(mktemp -d /var/tmp/veltrano-debian13-XXXXXX)
    temporary=1
fi
cleanup() {
    status=$?
    # The namespace took its mounts with it; a mount seen here would be this machine's own,
    # and nothing is removed below one.
    if [ "$temporary" -eq 1 ]; then
        if grep -q " $root[/ ]" /proc/self/mountinfo; then
            echo "$0: something is still mounted below $root; it is left there" >&2
        else
            rm -rf --one-file-system "$root"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
# It is the system's /: every user passes through it (mktemp made it private).
chmod 755 "$root"

command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null

if ! grep -qs '^13\.\|^trixie' "$root/etc/debian_version"; then
    echo "== Debian 13 into $root"
    log=$(mktemp)  # made anew: never a name someone else put in a shared folder first
    debootstrap --variant=minbase trixie "$root" >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; exit 1; }
    rm -f "$log"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

# A clean clone: what is committed, nothing of this work tree's builds.
rm -rf "$root/usr/local/src/veltrano"
git clone --quiet --no-hardlinks "$repository" "$root/usr/local/src/veltrano"
echo "== $(git -C "$root/usr/local/src/veltrano" log -1 --format='%h %s' | cut -c1-72)"
# The real Windows files some suites take from beside the repository, where they are.
rm -rf "$root/usr/local/src/shared"
if [ -d "$repository/../shared/realworld" ]; then
    mkdir -p "$root/usr/local/src/shared"
    cp -r "$repository/../shared/realworld" "$root/usr/local/src/shared/"
fi

# Inside the new namespaces: mount what a system has, make FOLDER the root, drop the old
# one, and run the tests with a clean environment.
unshare --mount --propagation private --pid --fork -- bash -euo pipefail -c '
    root=$1
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=755 tmpfs "$root/run"
    mkdir -p "$root/.host"
    cd "$root"
    pivot_root . .host
    exec /usr/sbin/chroot . /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -euo pipefail -c "umount -l /.host && rmdir /.host && cd /usr/local/src/veltrano &&
            echo \"== \$(. /etc/os-release && echo \$PRETTY_NAME)\" &&
            scripts/install-deps.sh && scripts/test.sh"
' bash "$root"
