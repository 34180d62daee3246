#!/usr/bin/env bash
# Installs what is missing, builds with the tests and benchmarks, and runs the whole test
# suite with CTest; then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# (into ./build-sanitized) and runs the unit and command-line suites there; then fuzzes every
# parser of hostile bytes outside the sandbox for about a minute (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DBUILD_TESTING=ON -DVELTRANO_BUILD_BENCHMARKS=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/sanitized-tests.sh
scripts/fuzz.sh
