#!/usr/bin/env bash
# Starting and stopping a batch from the window, as a user does: a double-click on "Start
# Converting" starts one batch and asks nothing; Escape asks whether to stop it, and Yes (the
# default, Return) stops the running encoders at once. Then only "Done." follows; the
# finished results are kept, complete, and nothing partial, hidden or still running is left.
# Usage: stop_batch.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/window_driver.sh"
# What went wrong as a log file, to read back (the journal by default).
printf '[Veltrano]\nFailureLog=1\n' >"$XDG_CONFIG_HOME/Quillmere.ini"
program=$1

in=$work/in
mkdir -p "$in"
ffmpeg -v error -f lavfi -i testsrc=duration=1:size=320x240:rate=25 -f lavfi \
    -i sine=duration=1 -c:v wmv2 -c:a wmav2 -shortest "$in/0 short.wmv"
ffmpeg -v error -f lavfi -i testsrc2=duration=60:size=640x480:rate=25 -f lavfi \
    -i sine=duration=60 -c:v wmv2 -q:v 2 -c:a wmav2 -shortest "$work/long.wmv"
rows=("$in/0 short.wmv")
for i in 1 2 3 4 5 6; do
    cp "$work/long.wmv" "$in/$i long.wmv"
    rows+=("$in/$i long.wmv")
done

start_program "$program" "${rows[@]}"
click_control 840 4530 5670 345            # the output folder box
xdotool key ctrl+a
xdotool type --delay 5 "$work/out"
click_control 120 5650 7800 405 2          # Start Converting, double-clicked
first_result() { [ -e "$work/out/0 short.avi" ]; }
wait_for 60 first_result || fail "the first row was not converted"
# The program's encoders: the children of its runners (other tests may run encoders too).
encoders() {
    local runner
    for runner in $(pgrep -P "$app_pid"); do pgrep -P "$runner"; done | wc -l
}
[ "$(encoders)" -ge 1 ] || fail "no encoder runs"
window_count_is 1 || fail "a message came up after a double-click on Start"
xdotool key Escape
wait_for 20 window_count_is 2 || fail "no question when Escape was pressed during the batch"
question=$(windows_named_veltrano | grep -vx "$main")
xdotool key Return                         # Yes
asked_at=$SECONDS
question_closed() { ! windows_named_veltrano | grep -qx "$question"; }
wait_for 20 question_closed || fail "the question did not close"
wait_for 20 window_count_is 2 || fail "no Done. after stopping"
[ $((SECONDS - asked_at)) -le 10 ] || fail "stopping took $((SECONDS - asked_at)) s"
[ "$(encoders)" -eq 0 ] || fail "encoders still run after the stop"
xdotool key Return                         # closes "Done."
wait_for 20 window_count_is 1 || fail "the Done message did not close"
sleep 2
window_count_is 1 || fail "another message followed Done."

left=$(find "$work/out" -mindepth 1 -printf '%f\n' | sort | tr '\n' '|')
[ "$left" = "0 short.avi|" ] || fail "the output folder holds: $left"
check_results
close_program
log=$HOME/.local/state/veltrano/failures.log
! grep -q "long.wmv" "$log" 2>/dev/null || fail "the stopped rows were logged: $(cat "$log")"
echo "1 passed, 0 failed"
