#!/usr/bin/env bash
# "Open With → Veltrano": the program started with a file and a folder, as a file manager
# starts it, lists them as a drop would (the folder walked); Start converts them all.
# Usage: open_with.sh PROGRAM SAMPLES_FOLDER
set -euo pipefail
source "$(dirname "$0")/window_driver.sh"
program=$1
samples=$2

mkdir -p "$work/in/tree/deeper"
cp "$samples/Sample 1 - "*.wmv "$work/in/it's a \"file\".wmv"
cp "$samples/Sample 2 - "*.wmv "$work/in/tree/two.wmv"
cp "$samples/Sample 3 - "*.wmv "$work/in/tree/deeper/three.wmv"
cd "$work/in"                                 # a relative path, as from a terminal
start_program "$program" "it's a \"file\".wmv" "$work/in/tree/"
convert_rows_into_out 3
close_program
check_results
for name in "it's a \"file\"" two three; do
    [ -f "$work/out/$name.avi" ] || fail "$name.wmv was not listed: $(ls "$work/out")"
done
echo "1 passed, 0 failed"
