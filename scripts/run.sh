#!/usr/bin/env bash
# Installs what is missing, builds, and starts Veltrano from its program folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DBUILD_TESTING=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "veltrano: no display found; start it inside a virtual one with: xvfb-run -a build/veltrano/veltrano" >&2
    exit 1
fi
exec build/veltrano/veltrano
