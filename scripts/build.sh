#!/usr/bin/env bash
# Configures and builds into ./build (Release with debug info); any arguments go to the
# configuration (-DBUILD_TESTING=OFF builds the programs alone).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)"
