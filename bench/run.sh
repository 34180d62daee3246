#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its ratio against a baseline it measures
# in the same run. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
for bench in bench_file_list bench_folder_scan bench_conversion; do
    build/bench/$bench
    echo
done
