#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its ratio against a baseline it measures
# in the same run. Not part of the test suite. The window's conversion runs under a real X
# server (Xvfb), where it paints as it would for a user.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DBUILD_TESTING=ON -DVELTRANO_BUILD_BENCHMARKS=ON
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
for bench in bench_file_list bench_folder_scan; do
    build/bench/$bench
    echo
done
xvfb-run -a -s "-screen 0 1024x768x24" build/bench/bench_conversion
echo
xvfb-run -a -s "-screen 0 1024x768x24" build/bench/bench_startup
echo
xvfb-run -a -s "-screen 0 1024x768x24" build/bench/bench_longest_first
echo
build/bench/bench_cli
echo
build/bench/bench_sandbox
echo
build/bench/bench_lone_file
echo
build/bench/bench_quality
echo
build/bench/bench_profiles
