#!/usr/bin/env bash
# Installs into a scratch prefix and checks the layout, the desktop integration, and that
# the installed programs find their own files, also when the installation is moved. Then
# builds the .deb, checks it with lintian, installs it with apt-get, uses it through its
# menu entry and launchers, and removes it again.
# Usage: installation.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
app_pid='' installed_deb=''
cleanup() {
    kill $app_pid 2>/dev/null || true
    [ -z "$installed_deb" ] || DEBIAN_FRONTEND=noninteractive apt-get purge -y -q veltrano >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
application_id=example.quillmere.Veltrano

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
folder=$(dirname "$(find "$prefix" -path '*/veltrano/veltrano' -type f)")
for file in veltrano veltrano-convert veltrano-run veltrano-probe x/o.cjs HAND-M.CUR drag.ico veltrano.png \
            "Samples/Sample 1 - Colour bars.wmv" "Samples/Sample 3 - Gradient.wmv"; do
    [ -e "$folder/$file" ] || fail "$file is not in the program folder $folder"
done
[ "$(readlink -f "$folder/mencoder")" = "$(readlink -f "$(command -v mencoder)")" ] ||
    fail "the installed encoder is not the system's: $(ls -l "$folder/mencoder")"
for launcher in veltrano veltrano-convert; do
    [ -x "$prefix/bin/$launcher" ] || fail "no launcher $launcher in bin/"
done
zcat "$prefix/share/man/man1/veltrano-convert.1.gz" | grep -qF 'skip\-existing' ||
    fail "no manual page for veltrano-convert"
zcat "$prefix/share/man/man1/veltrano.1.gz" | grep -qF 'failures.log' ||
    fail "no manual page for veltrano"
desktop=$prefix/share/applications/$application_id.desktop
desktop-file-validate "$desktop" || fail "invalid .desktop entry"
grep -qx 'Exec=veltrano %F' "$desktop" || fail "the menu entry does not take files"
grep -qx 'MimeType=video/x-ms-wmv;video/x-ms-asf;' "$desktop" || fail "the menu entry names no WMV types"
appstreamcli validate --no-net "$prefix/share/metainfo/$application_id.metainfo.xml" ||
    fail "the AppStream metadata does not validate"
[ -f "$prefix/share/icons/hicolor/256x256/apps/veltrano.png" ] || fail "no icon in the theme"

# Help and version on a terminal, without any display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/veltrano" --help | grep -q '^Usage: veltrano \[PATH\]' ||
    fail "veltrano --help did not answer"
[ "$(env -u DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/veltrano" --version)" = "veltrano 1.0.0" ] ||
    fail "veltrano --version did not answer"

# Moved elsewhere, the installation still works: start it through the launcher.
mv "$prefix" "$work/moved"
export XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$HOME/Desktop"
QT_QPA_PLATFORM=offscreen "$work/moved/bin/veltrano" >/dev/null 2>&1 &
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

# The Debian package: clean by lintian, then installed on this machine and used.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
deb=$(echo "$work"/veltrano_*.deb)
[ -f "$deb" ] || fail "no veltrano_*.deb was made"
lintian --fail-on error --tag-display-limit 0 "$deb" 2>/dev/null || fail "lintian found errors in $deb"
# Without qt6-wayland a Wayland desktop would run the window through Xwayland.
dpkg-deb -f "$deb" Recommends | grep -qw qt6-wayland || fail "the .deb does not recommend qt6-wayland"
# Built on this release, the package depends on this release's libraries: the packages of
# those its programs link (libavformat61 and libqt6core6t64 on Debian 13, for instance).
for linked in "veltrano libQt6Core.so" "veltrano-probe libavformat.so"; do
    read -r linker library <<<"$linked"
    file=$(ldd "$build/veltrano/$linker" | awk -v name="$library" 'index($1, name) == 1 { print $3 }')
    package=$(dpkg -S "$(realpath "$file")" | cut -d: -f1)
    [ -n "$package" ] || fail "no package of this system holds the $library $linker links"
    dpkg-deb -f "$deb" Depends | grep -qw "$package" ||
        fail "the .deb does not depend on $package, whose $library $linker links: $(dpkg-deb -f "$deb" Depends)"
done
if [ "$(id -u)" -ne 0 ]; then
    echo "the .deb was not installed: that needs root"
elif dpkg-query -W -f='${Status}' veltrano 2>/dev/null | grep -q 'install ok installed'; then
    echo "the .deb was not installed: Veltrano is installed on this machine already"
else
    installed_deb=yes
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
        fail "apt-get could not install $deb: $(cat "$work/apt.log")"
    menu_entry=/usr/share/applications/$application_id.desktop
    [ -f "$menu_entry" ] || fail "the package brought no menu entry"
    # The menu entry's command, with two files for %F, drives the window to convert them.
    command=$(sed -n 's/^Exec=\([^ ]*\) %F$/\1/p' "$menu_entry")
    [ "$(command -v "$command")" = /usr/bin/veltrano ] || fail "the menu entry runs '$command'"
    xvfb-run -a -s "-screen 0 1024x768x24" \
        "$source_dir/tests/e2e/open_with.sh" "$command" /usr/lib/veltrano/Samples ||
        fail "the packaged program did not convert what the menu entry handed it"
    mkdir "$work/from-package"
    veltrano-convert -q -o "$work/from-package" /usr/lib/veltrano/Samples ||
        fail "the packaged veltrano-convert failed"
    [ "$(find "$work/from-package" -name '*.avi' | wc -l)" -eq 3 ] || fail "not every packaged sample was converted"
    # The folder watch's user unit, as systemd reads it (an instance for a folder).
    unit=/usr/lib/systemd/user/veltrano-watch@.service
    [ -f "$unit" ] || fail "the package brought no veltrano-watch@.service"
    if command -v systemd-analyze >/dev/null; then
        cp "$unit" "$work/veltrano-watch@$(systemd-escape --path /srv/inbox).service"
        verified=$(systemd-analyze verify "$work"/veltrano-watch@*.service 2>&1 | grep -v "Command 'man " || true)
        [ -z "$verified" ] || fail "systemd-analyze finds fault with the unit: $verified"
    fi
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q veltrano >/dev/null || fail "the package would not go"
    installed_deb=''
    [ ! -e /usr/bin/veltrano ] && [ ! -e /usr/lib/veltrano ] && [ ! -e "$menu_entry" ] ||
        fail "the package left files behind"
fi
echo "1 passed, 0 failed"
