#!/usr/bin/env bash
# A long batch under a low open-file limit, as a user starts it: `veltrano FILE...` under
# `prlimit --nofile=100`. The first row fails and its message is left open while every
# row behind it converts; then only "Done." follows, and every result is complete.
# Usage: long_batch.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/window_driver.sh"
# What went wrong as a log file, to read back (the journal by default).
printf '[Veltrano]\nFailureLog=1\n' >"$XDG_CONFIG_HOME/Quillmere.ini"
program=$1
short_rows=150

in=$work/in
mkdir -p "$in"
head -c 40000 /dev/urandom >"$in/000 broken.wmv"
ffmpeg -v error -f lavfi -i testsrc=duration=6:size=320x240:rate=25 -f lavfi \
    -i sine=duration=6 -c:v wmv2 -c:a wmav2 -shortest "$in/001 long.wmv"
ffmpeg -v error -f lavfi -i testsrc=duration=0.4:size=160x120:rate=25 -f lavfi \
    -i sine=duration=0.4 -c:v wmv2 -c:a wmav2 -shortest "$work/short.wmv"
rows=("$in/000 broken.wmv" "$in/001 long.wmv")
for i in $(seq -w 2 $((short_rows + 1))); do
    cp "$work/short.wmv" "$in/$i short.wmv"
    rows+=("$in/$i short.wmv")
done
expected=$((short_rows + 1))

start_program prlimit --nofile=100 "$program" "${rows[@]}"
click_control 840 4530 5670 345            # the output folder box
xdotool key ctrl+a
xdotool type --delay 5 "$work/out"
click_control 120 5650 7800 405            # Start Converting
wait_for 60 window_count_is 2 || fail "no message for the broken row"
results() { find "$work/out" -maxdepth 1 -name '*.avi' | wc -l; }
all_converted() { [ "$(results)" -eq "$expected" ]; }
# The message stays up: the rows behind it go on converting meanwhile.
wait_for 300 all_converted || fail "$(results) of $expected rows converted while the message was up"
failure=$(windows_named_veltrano | grep -vx "$main")
xdotool key Return                         # closes "Failed to convert …"
# "Done." may follow at once: the message is known by its window.
failure_closed() { ! windows_named_veltrano | grep -qx "$failure"; }
wait_for 20 failure_closed || fail "the message did not close"
wait_for 60 window_count_is 2 || fail "no message after the run"
xdotool key Return                         # closes "Done."
wait_for 20 window_count_is 1 || fail "the Done message did not close"
sleep 2
window_count_is 1 || fail "another message followed Done."
close_program

log=$HOME/.local/state/veltrano/failures.log
grep -q "000 broken.wmv" "$log" && ! grep -q "short.wmv\|long.wmv" "$log" ||
    fail "the failure log names more than the broken row: $(cat "$log")"
for avi in "$work/out"/*.avi; do
    streams=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$avi" 2>&1 | tr '\n' ' ')
    [ "$streams" = "mpeg4 wmav2 " ] || fail "$avi holds: $streams"
done
echo "1 passed, 0 failed"
