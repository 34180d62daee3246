#!/usr/bin/env bash
# Renews docs/screenshot.png: the window with the samples loaded, under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME/Desktop" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    openbox --sm-disable >/dev/null 2>&1 &
    for _ in $(seq 100); do xdotool get_num_desktops >/dev/null 2>&1 && break; sleep 0.1; done
    build/veltrano/veltrano >/dev/null 2>&1 &
    for _ in $(seq 100); do
        main=$(xdotool search --onlyvisible --name "^Veltrano$" 2>/dev/null | head -n 1)
        [ -n "$main" ] && break
        sleep 0.1
    done
    [ -n "$main" ] || { echo "the window did not appear" >&2; exit 1; }
    xdotool mousemove --window "$main" 400 230 click 1    # Load Sample/Example Files
    sleep 1
    xdotool key Escape                                     # No, thanks
    sleep 0.5
    xdotool mousemove --window "$main" 600 600             # away from the buttons
    sleep 0.3
    import -window "$main" -frame docs/screenshot.png
'
echo "docs/screenshot.png renewed"
