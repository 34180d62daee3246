#!/usr/bin/env bash
# Buses that accept a connection and never answer: the window still converts at once, and
# so does veltrano-convert, which Ctrl-C (SIGINT) and SIGTERM still end while it waits.
# Usage: silent_bus.sh PROGRAM_FOLDER
set -euo pipefail
source "$(dirname "$0")/window_driver.sh"
programs=$1

# A socket that is listened on, so connecting succeeds, and never read.
/usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(64); time.sleep(3600)' \
    "$work/silent" &
silent_pid=$!
trap 'kill $silent_pid $wm_pid $app_pid 2>/dev/null || true; rm -rf "$work"' EXIT
socket_ready() { [ -S "$work/silent" ]; }
wait_for 10 socket_ready || fail "the silent socket did not appear"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/silent DBUS_SESSION_BUS_ADDRESS=unix:path=$work/silent

ffmpeg -v error -f lavfi -i testsrc=duration=1:size=160x120:rate=25 -f lavfi -i sine=duration=1 \
    -c:v wmv2 -c:a wmav2 -shortest "$work/clip.wmv"

# The command line: converts, and ends when told to while it waits for the buses.
started=$SECONDS
"$programs/veltrano-convert" -q -o "$work/out" "$work/clip.wmv" 2>"$work/cli.log" ||
    fail "veltrano-convert failed: $(cat "$work/cli.log")"
[ $((SECONDS - started)) -le 10 ] || fail "veltrano-convert took $((SECONDS - started)) s"
rm "$work/out/clip.avi"
for signal in INT TERM; do
    "$programs/veltrano-convert" -q -o "$work/out" "$work/clip.wmv" 2>>"$work/cli.log" &
    cli=$!
    # Told once it has taken charge of the stop signals (a busy machine may take a while
    # to get there; before, a signal ends it as any program).
    taken() {
        local mask
        mask=$(awk '/^SigBlk/ {print $2}' "/proc/$cli/status" 2>/dev/null) || return 1
        [ -n "$mask" ] && [ $((0x$mask & 0x4002)) -eq $((0x4002)) ]  # SIGINT, SIGTERM
    }
    wait_for 10 taken || fail "veltrano-convert did not take charge of the stop signals"
    sleep 0.3
    kill -s "$signal" $cli
    ended() { ! kill -0 $cli 2>/dev/null; }
    wait_for 5 ended || fail "veltrano-convert did not end on SIG$signal"
    status=0
    wait $cli || status=$?
    [ $status -eq 130 ] || [ $status -eq 0 ] || fail "SIG$signal: exit status $status"
done
rm -f "$work/out/clip.avi"

# The window: from Start to "Done." in a few seconds.
start_program "$programs/veltrano" "$work/clip.wmv"
click_control 840 4530 5670 345            # the output folder box
xdotool key ctrl+a
xdotool type --delay 5 "$work/out"
started=$SECONDS
click_control 120 5650 7800 405            # Start Converting
wait_for 15 window_count_is 2 || fail "no message within 15 s of Start"
[ -f "$work/out/clip.avi" ] || fail "the row was not converted"
xdotool key Return                         # closes "Done."
wait_for 20 window_count_is 1 || fail "the Done message did not close"
close_program
echo "1 passed, 0 failed"
