#!/usr/bin/env bash
# What a screen reader hears of the real window over AT-SPI (at-spi2-core, pyatspi), on the
# session bus dbus-run-session gives: each control's name, the batch's menu's entries, and the
# bar's text as it changes during a conversion.
# Usage (inside xvfb-run and dbus-run-session): screen_reader.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/window_driver.sh"
program=$1
probe="/usr/bin/python3 $(dirname "$0")/accessible_window.py"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
bus_pid=$!
trap 'kill $wm_pid $app_pid $bus_pid 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/in"
ffmpeg -v error -f lavfi -i testsrc2=duration=40:size=640x480:rate=25 -f lavfi \
    -i sine=duration=40 -c:v wmv2 -b:v 3M -c:a wmav2 "$work/in/clip.wmv"
start_program "$program" "$work/in/clip.wmv"

names=$($probe names)
for expected in "tree | Videos to convert | The videos to convert" \
                "text | Output folder | The folder the results" \
                "push button | Choose the output folder | Opens a folder chooser" \
                "progress bar | Conversion progress | Progress Bar"; do
    grep -qF "$expected" <<<"$names" || fail "not heard: $expected; heard:
$names"
done

# The batch's menu from the keyboard, before a batch: its entries are heard as the keys reach
# them, When Done (the one that applies) and its choices.
$probe watch-focus 5 >"$work/focus.log" &
watcher=$!
sleep 1.5
xdotool windowactivate --sync "$main" key shift+F10
sleep 0.5
xdotool key Down
sleep 0.3
xdotool key Right
sleep 0.5
xdotool key Escape
sleep 0.3
xdotool key Escape
wait $watcher || true
for entry in "menu item | When Done" "menu item | Do Nothing"; do
    grep -qxF "$entry" "$work/focus.log" || fail "not heard: $entry; heard: $(cat "$work/focus.log")"
done

$probe watch-bar 60 >"$work/bar.log" &
watcher=$!
sleep 1
convert_rows_into_out 1
sleep 1
kill $watcher 2>/dev/null || true
# The bar's text, then where the batch stands.
grep -qx "Processing: clip.wmv. 0 of 1 files" "$work/bar.log" ||
    fail "the bar's text was not heard: $(cat "$work/bar.log")"
[ "$(tail -n 1 "$work/bar.log")" = "Progress Bar" ] || fail "the bar's last text: $(cat "$work/bar.log")"
close_program
echo "1 passed, 0 failed"
