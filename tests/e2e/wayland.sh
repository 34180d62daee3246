#!/usr/bin/env bash
# The window on a real Wayland compositor (weston, headless, private to this test): it names
# itself by its menu entry's id (its app_id), and converts real files there.
# Usage: wayland.sh PROGRAM SUITE (a window suite that converts, run on Wayland)
set -euo pipefail
program=$1 suite=$2
runtime=$(mktemp -d)
chmod 700 "$runtime"
compositor=
trap '[ -z "$compositor" ] || kill "$compositor" 2>/dev/null; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=veltrano-test QT_QPA_PLATFORM=wayland
unset DISPLAY
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do [ -S "$runtime/$WAYLAND_DISPLAY" ] && break; sleep 0.1; done
[ -S "$runtime/$WAYLAND_DISPLAY" ] || { cat "$runtime/weston.log"; echo "weston did not start"; exit 1; }

# The protocol the window speaks says what it calls itself (libwayland writes an object as
# xdg_toplevel@N up to 1.22, as xdg_toplevel#N from 1.23 on).
protocol=$(HOME=$runtime WAYLAND_DEBUG=client timeout 5 "$program" 2>&1 || true)
if ! grep -q 'xdg_toplevel[@#][0-9]*\.set_app_id("example\.quillmere\.Veltrano")' <<<"$protocol"; then
    grep -m 5 'xdg_toplevel' <<<"$protocol" || true
    echo "the window did not name itself example.quillmere.Veltrano"
    exit 1
fi
"$suite"
