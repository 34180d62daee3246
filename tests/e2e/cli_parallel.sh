#!/usr/bin/env bash
# A batch spread by GNU parallel, as across machines on a shared file system, here with
# this machine as the only node (-S :). Every good file must become a complete AVI, the
# corrupt one must fail, and parallel's combined status must count exactly that failure.
# Usage: cli_parallel.sh PROGRAM_FOLDER
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/in" "$work/out"
for i in 1 2 3; do
    cp "$program/Samples/Sample $i - "*.wmv "$work/in/clip $i.wmv"
done
cp "$program/Samples/Sample 1 - "*.wmv "$work/in/it's \"odd\" \$HOME.wmv"
printf 'no video here' >"$work/in/corrupt.wmv"

status=0
parallel --will-cite -S : -j 2 "$program/veltrano-convert" -q -o "$work/out" ::: "$work"/in/*.wmv \
    2>"$work/errors" || status=$?
[ "$status" -eq 1 ] || fail "parallel ended with $status, not 1 (one failed job)"
grep -q "failed: $work/in/corrupt.wmv: it is not a video file" "$work/errors" ||
    fail "the corrupt file's failure was not reported: $(cat "$work/errors")"
for name in "clip 1" "clip 2" "clip 3" "it's \"odd\" \$HOME"; do
    result="$work/out/$name.avi"
    [ "$(head -c 4 "$result")" = RIFF ] || fail "no AVI for $name"
    ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$result" >"$work/probe" 2>&1 || true
    grep -q mpeg4 "$work/probe" || fail "$name.avi is not a complete video: $(cat "$work/probe")"
done
[ "$(find "$work/out" -mindepth 1 | wc -l)" -eq 4 ] || fail "unexpected files in the output: $(ls -A "$work/out")"
echo "1 passed, 0 failed"
