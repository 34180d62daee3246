#!/usr/bin/env bash
# Load the samples, answer No, type an output folder, start converting, close "Done.",
# close the window. Then checks the results, the settings and that the process ended.
# Usage: convert_samples.sh PROGRAM
set -euo pipefail
source "$(dirname "$0")/window_driver.sh"
program=$1

start_program "$program"
click_control 4080 3260 3840 405           # Load Sample/Example Files
wait_for 20 window_count_is 2 || fail "the question about the samples folder did not appear"
xdotool key Escape                         # No
wait_for 20 window_count_is 1 || fail "the question did not close"
convert_rows_into_out 3
close_program
check_results

settings=$XDG_CONFIG_HOME/Quillmere.ini
grep -qx '\[Veltrano\]' "$settings" || fail "no Veltrano section in $settings"
grep -qx "Text1=$work/out" "$settings" || fail "Text1 not saved: $(cat "$settings")"
grep -qx 'Option1=True' "$settings" || fail "Option1 not saved"
grep -qx 'Option2=False' "$settings" || fail "Option2 not saved"
grep -q '^Snapshot=.' "$settings" || fail "the sample list was not recorded"
echo "1 passed, 0 failed"
