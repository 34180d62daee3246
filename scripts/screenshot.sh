#!/usr/bin/env bash
# Renews the documentation's pictures under a virtual display: docs/screenshot.png (the window
# with the samples loaded) and docs/screenshot-converting.png (a batch being converted).
# Veltrano runs installed in a neutral home, /home/user, so the pictures show no folder of
# this machine: a private mount namespace puts an empty /home in place for the session.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != --inside ]; then
    scripts/install-deps.sh
    scripts/build.sh
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
    exec unshare --mount --propagation private "${as_root[@]}" "$0" --inside
fi

docs=$PWD/docs
mount -t tmpfs -o mode=755 tmpfs /home
export HOME=/home/user XDG_CONFIG_HOME=/home/user/.config XDG_RUNTIME_DIR=/home/user/.run
mkdir -p "$HOME/Desktop" "$HOME/Videos/Holiday" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cmake --install build --prefix "$HOME/.local" >/dev/null
# The first long enough that the progress bar says "Please wait.." while it converts.
for clip in "Beach day:1280x720:240" "Boat trip:640x480:20" "Old town:640x480:20"; do
    IFS=: read -r name size seconds <<<"$clip"
    ffmpeg -v error -y -f lavfi -i "testsrc2=duration=$seconds:size=$size:rate=25" \
        -f lavfi -i "sine=frequency=330:duration=$seconds" -c:v wmv2 -b:v 4M -c:a wmav2 \
        "$HOME/Videos/Holiday/$name.wmv"
done

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -euo pipefail
    source tests/e2e/window_driver.sh
    export HOME=/home/user XDG_CONFIG_HOME=/home/user/.config XDG_RUNTIME_DIR=/home/user/.run
    cd "$HOME"
    start_program "$HOME/.local/bin/veltrano"
    click_control 4080 3260 3840 405         # Load Sample/Example Files
    wait_for 20 window_count_is 2 || fail "the question about the samples folder did not appear"
    xdotool key Escape                       # No, thanks
    wait_for 20 window_count_is 1 || fail "the question did not close"
    xdotool mousemove --window "$main" 600 600
    sleep 0.5
    import -window "$main" -frame "'"$docs"'/screenshot.png"
    close_program

    start_program "$HOME/.local/bin/veltrano" "$HOME/Videos/Holiday"
    sleep 1
    click_control 120 5650 7800 405          # Start Converting
    sleep 7                                  # "Please wait.." shows after five seconds
    import -window "$main" -frame "'"$docs"'/screenshot-converting.png"
'
echo "docs/screenshot.png and docs/screenshot-converting.png renewed"
