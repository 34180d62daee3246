#!/usr/bin/env bash
# Pausing a batch from the window, as a user does: a right-click on the progress bar during
# a run offers Pause, which suspends every running encoder with its runner (process state
# T) and starts nothing more; the same menu's Resume goes on, and the batch ends with
# "Done." and complete results.
# Usage: pause_batch.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/window_driver.sh"
program=$1

in=$work/in
mkdir -p "$in"
ffmpeg -v error -f lavfi -i testsrc2=duration=60:size=1280x720:rate=25 -f lavfi \
    -i sine=duration=60 -c:v wmv2 -q:v 4 -c:a wmav2 -shortest "$in/1 long.wmv"
rows=("$in/1 long.wmv")
for i in 2 3; do
    cp "$in/1 long.wmv" "$in/$i long.wmv"
    rows+=("$in/$i long.wmv")
done

start_program "$program" "${rows[@]}"
click_control 840 4530 5670 345            # the output folder box
xdotool key ctrl+a
xdotool type --delay 5 "$work/out"
click_control 120 5650 7800 405            # Start Converting
# The program's runners and the encoders they run, with their state letters (the batch's
# stream probe reads no source while the batch is paused).
batch_states() {
    local runner
    for runner in $(pgrep -P "$app_pid" -x veltrano-run); do
        ps -o stat= -p "$runner"
        for encoder in $(pgrep -P "$runner"); do ps -o stat= -p "$encoder"; done
    done | cut -c1
}
encoders_run() { [ "$(batch_states | wc -l)" -ge 2 ]; }
wait_for 60 encoders_run || fail "no encoder runs"
bar_menu() {                               # a right-click on the progress bar
    local x y
    x=$(awk -v px="$width" 'BEGIN { printf "%d", 4020 * px / 8040 }')
    y=$(awk -v px="$height" 'BEGIN { printf "%d", 6372 * px / 6705 }')
    xdotool mousemove --window "$main" "$x" "$y" click 3
    sleep 0.5
}
bar_menu
xdotool key Down Return                    # Pause, its first entry
all_suspended() { [ -n "$(batch_states)" ] && ! batch_states | grep -qv T; }
wait_for 10 all_suspended || fail "Pause left processes running: $(batch_states | tr '\n' ' ')"
started=$(pgrep -P "$app_pid" | sort)
sleep 2
[ "$(pgrep -P "$app_pid" | sort)" = "$started" ] || fail "a row started while paused"
all_suspended || fail "the batch went on while paused: $(batch_states | tr '\n' ' ')"
bar_menu
xdotool key Down Return                    # Resume, the first entry enabled now
none_suspended() { ! batch_states | grep -q T; }
wait_for 10 none_suspended || fail "Resume left processes suspended"
wait_for 300 window_count_is 2 || fail "no message after the run"
xdotool key Return                         # closes "Done."
wait_for 20 window_count_is 1 || fail "the Done message did not close"
[ "$(find "$work/out" -name '*.avi' | wc -l)" -eq 3 ] || fail "not every row was converted"
check_results
close_program
echo "1 passed, 0 failed"
