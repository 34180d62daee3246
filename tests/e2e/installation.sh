#!/usr/bin/env bash
# Installs into a scratch prefix and checks the layout, the menu entry, and that the
# installed program finds its own files (it records the installed samples at its start).
# Usage: installation.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'kill "$app_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
folder=$(dirname "$(find "$prefix" -path '*/veltrano/veltrano' -type f)")
for file in veltrano veltrano-convert veltrano-run mencoder x/o.cjs HAND-M.CUR drag.ico veltrano.png \
            "Samples/Sample 1 - Colour bars.wmv" "Samples/Sample 3 - Gradient.wmv"; do
    [ -e "$folder/$file" ] || fail "$file is not in the program folder $folder"
done
for launcher in veltrano veltrano-convert; do
    [ -x "$prefix/bin/$launcher" ] || fail "no launcher $launcher in bin/"
done
zcat "$prefix/share/man/man1/veltrano-convert.1.gz" | grep -qF 'skip\-existing' ||
    fail "no manual page for veltrano-convert"
desktop-file-validate "$prefix/share/applications/veltrano.desktop" || fail "invalid .desktop entry"
[ -f "$prefix/share/icons/hicolor/256x256/apps/veltrano.png" ] || fail "no icon in the theme"

# Moved elsewhere, the installation still works: start it through the launcher.
mv "$prefix" "$work/moved"
export XDG_CONFIG_HOME=$work/config HOME=$work/home QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME/Desktop"
"$work/moved/bin/veltrano" >/dev/null 2>&1 &
app_pid=$!
for _ in $(seq 300); do
    grep -q '^Snapshot=.' "$XDG_CONFIG_HOME/Quillmere.ini" 2>/dev/null && break
    sleep 0.1
done
grep -q '^Snapshot=.' "$XDG_CONFIG_HOME/Quillmere.ini" 2>/dev/null ||
    fail "the installed program did not record its samples"
kill -0 "$app_pid" || fail "the installed program did not keep running"

# The installed command line converts the installed samples, with no display at all.
mkdir "$work/converted"
env -u DISPLAY -u QT_QPA_PLATFORM "$work/moved/bin/veltrano-convert" -q -o "$work/converted" \
    "$work/moved/${folder#"$prefix"/}/Samples" || fail "the installed veltrano-convert failed"
[ "$(find "$work/converted" -name '*.avi' | wc -l)" -eq 3 ] || fail "not every sample was converted"
echo "1 passed, 0 failed"
