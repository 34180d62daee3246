# Drives the real program's window as a person would, inside the display that xvfb-run
# gives: sourced by the scripts that need it, after `set -euo pipefail`.
work=$(mktemp -d)
wm_pid='' app_pid=''
trap 'kill $wm_pid $app_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$work/out"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

fail() { echo "FAIL: $*" >&2; exit 1; }
# Polls a condition for at most $1 seconds.
wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
windows_named_veltrano() { xdotool search --onlyvisible --name '^Veltrano$' 2>/dev/null || true; }
window_count_is() { [ "$(windows_named_veltrano | wc -l)" -eq "$1" ]; }

# Starts a window manager, then the program with the given arguments, and waits for its
# window: `main` names it afterwards.
start_program() {
    start_window_manager() {
        openbox --sm-disable >>"$work/openbox.log" 2>&1 &
        wm_pid=$!
    }
    # Now and then openbox cannot open a display xvfb-run has just said is ready: a window
    # manager that ended without reaching it is started again.
    wm_ready() {
        xdotool get_num_desktops >/dev/null 2>&1 && return 0
        kill -0 "$wm_pid" 2>/dev/null || start_window_manager
        return 1
    }
    start_window_manager
    wait_for 20 wm_ready ||
        fail "the window manager did not start on $DISPLAY: $(tail -n 5 "$work/openbox.log")"
    "$@" >"$work/program.log" 2>&1 &
    app_pid=$!
    wait_for 30 window_count_is 1 || fail "the main window did not appear: $(cat "$work/program.log")"
    main=$(windows_named_veltrano | head -n 1)
    read -r width height < <(xdotool getwindowgeometry "$main" |
        awk '/Geometry/ {split($2, s, "x"); print s[1], s[2]}')
}

# Clicks the centre of a control given by its left, top, width and height in twips of the
# client area, scaled to the window's real size.
click_control() {
    local x y clicks=${5:-1}
    x=$(awk -v l="$1" -v w="$3" -v px="$width" 'BEGIN { printf "%d", (l + w / 2) * px / 8040 }')
    y=$(awk -v t="$2" -v h="$4" -v px="$height" 'BEGIN { printf "%d", (t + h / 2) * px / 6705 }')
    xdotool mousemove --window "$main" "$x" "$y" click --repeat "$clicks" --delay 150 1
}

# Types $work/out as the output folder, starts converting, waits for $1 results and
# closes "Done.".
convert_rows_into_out() {
    click_control 840 4530 5670 345            # the output folder box
    xdotool key ctrl+a
    xdotool type --delay 5 "$work/out"
    click_control 120 5650 7800 405            # Start Converting
    outputs_ready() { [ "$(find "$work/out" -maxdepth 1 -name '*.avi' | wc -l)" -eq "$1" ]; }
    wait_for 300 window_count_is 2 || fail "no message after the run"
    outputs_ready "$1" || fail "not every row was converted: $(ls "$work/out")"
    xdotool key Return                         # closes "Done."
    wait_for 20 window_count_is 1 || fail "the Done message did not close"
}

close_program() {
    xdotool windowactivate --sync "$main" key alt+F4   # the window's close command
    wait_for 20 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end"
}

# Every result in $work/out is a complete conversion: MPEG-4 at the samples' 25 frames a second,
# the WMA sound copied.
check_results() {
    local avi streams
    for avi in "$work/out"/*.avi; do
        streams=$(ffprobe -v error -show_entries stream=codec_name,r_frame_rate -of csv=p=0 "$avi" | tr '\n' ' ')
        [ "$streams" = "mpeg4,25/1 wmav2,0/0 " ] || fail "$avi holds: $streams"
    done
}
