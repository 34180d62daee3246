#!/usr/bin/env bash
# Builds the fuzz harnesses of tests/fuzz/ with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (into ./build-fuzz) and runs each for FUZZ_SECONDS seconds (15
# by default: about a minute for the four) from its seeds in tests/fuzz/corpus/. What the
# fuzzers learn stays in build-fuzz/corpus/ for the next run; an input that crashes, leaks or
# meets undefined behaviour is kept in build-fuzz/findings/ and fails the run.
#   FUZZ_SECONDS=3600 scripts/fuzz.sh      # an hour each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-15}
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DVELTRANO_BUILD_FUZZERS=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build build-fuzz --target fuzzers -j"$(nproc)" >/dev/null
mkdir -p build-fuzz/findings
for harness in asf_header avi_checks probe_answer encoder_output; do
    corpus=build-fuzz/corpus/$harness
    mkdir -p "$corpus"
    cp tests/fuzz/corpus/"$harness"/* "$corpus"/
    log=build-fuzz/fuzz_$harness.log
    if ! build-fuzz/tests/fuzz/fuzz_"$harness" -max_total_time="$seconds" -max_len=65536 \
        -artifact_prefix=build-fuzz/findings/"$harness"- -print_final_stats=1 "$corpus" \
        >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "fuzz_$harness found a fault: the input is in build-fuzz/findings/" >&2
        exit 1
    fi
    echo "fuzz_$harness: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" |
        grep -o '[0-9]*$') inputs in ${seconds} s, no fault"
done
