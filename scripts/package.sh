#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it: its dependencies (computed by
# dpkg-shlibdeps, and the font), its files, its desktop entry and AppStream metainfo, and
# that the program unpacked from it starts headless, stays up and keeps its settings in
# the user's configuration folder.
# Usage: scripts/package.sh BUILD_DIR   (the package is left in BUILD_DIR/package/)
set -euo pipefail

fail() {
    echo "package check FAILED: $*" >&2
    exit 1
}

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" 2>/dev/null && pwd) || fail "no build folder $1"
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build tree (no CPackConfig.cmake)"
[ -x "$build/src/main/rondelia" ] || fail "$build has no built program; build it first"
for tool in cpack dpkg-deb dpkg-shlibdeps appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh test installs it)"
done

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "Building the package"
rm -rf "$build/package"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
fi
debs=("$build"/package/rondelia_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "expected one rondelia_*.deb in $build/package"
fi
deb=${debs[0]}
echo "Package: $deb"

# Fields and dependencies.
dpkg-deb -I "$deb" >"$work/info" || fail "dpkg-deb cannot read $deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = rondelia ] || fail "package name is '$(field Package)'"
[ "$(field Section)" = sound ] || fail "section is '$(field Section)'"
[ -n "$(field Version)" ] || fail "no version"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6dbus6 libxcb1 libpulse0 libsndfile1 libmpg123-0 libsoxr0 liblo7 \
    librtmidi6 qt6-translations-l10n; do
    # A whole package name, followed by a version, a comma or the end.
    grep -Eq "(^|[ ,|])$lib( |,|\(|$)" <<<"$depends" || fail "Depends lacks $lib"
done
grep -Eq "(^|[ ,|])fonts-liberation( |,|\(|$)" <<<"$depends" || fail "Depends lacks the font"
# JACK's client library: jackd2's, or any that provides its interface (jackd1's libjack0).
grep -Eq "(^|[ ,|])libjack-jackd2-0( |,|\(|$)" <<<"$depends" || fail "Depends lacks libjack-jackd2-0"
grep -Eq "\| *libjack-0\.125" <<<"$depends" || fail "Depends lacks the alternative libjack-0.125"

# Files: the program, test.wav, the desktop entry, the metainfo and the icon in every
# size; never the demo.
dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/files"
icons=(./usr/share/icons/hicolor/scalable/apps/rondelia.svg)
for size in 16 24 32 48 64 128 256; do
    icons+=("./usr/share/icons/hicolor/${size}x${size}/apps/rondelia.png")
done
for file in ./usr/bin/rondelia ./usr/share/rondelia/test.wav \
    ./usr/share/applications/rondelia.desktop ./usr/share/metainfo/rondelia.metainfo.xml \
    "${icons[@]}"; do
    grep -qxF "$file" "$work/files" || fail "the package lacks $file"
done
if grep -q -e '/demo/' -e 'setup\.ini' "$work/files"; then
    fail "the package holds demo files: $(grep -e '/demo/' -e 'setup\.ini' "$work/files" | head -3)"
fi

# The unpacked program.
root=$work/root
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb cannot unpack $deb"
program=$root/usr/bin/rondelia
[ -x "$program" ] || fail "the unpacked program is not executable"
if ldd "$program" | grep -q "not found"; then
    fail "libraries missing: $(ldd "$program" | grep "not found" | tr '\n' ' ')"
fi
entry=$root/usr/share/applications/rondelia.desktop
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "the desktop entry is not valid"
else
    for line in '[Desktop Entry]' Type=Application Name=Rondelia Exec=rondelia Icon=rondelia \
        'Categories=AudioVideo;Audio;Player;'; do
        grep -qxF "$line" "$entry" || fail "the desktop entry lacks '$line'"
    done
fi

# The metainfo, offline. Its id is the desktop entry's name, as the software centres match
# them; the validator would rather have a reverse domain name, which the program has none
# of, so that one remark is only a note. Any other remark fails.
metainfo=$root/usr/share/metainfo/rondelia.metainfo.xml
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info "$metainfo" \
    || fail "the AppStream metainfo is not valid"
grep -qF '<launchable type="desktop-id">rondelia.desktop</launchable>' "$metainfo" \
    || fail "the metainfo does not launch rondelia.desktop"

# The icons are bitmaps of their size.
for size in 16 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/rondelia.png
    file -b "$png" | grep -q "^PNG image data, $size x $size," \
        || fail "the ${size}x${size} icon is $(file -b "$png")"
done

# Run it headless, with no sound server (so no outputs), for a few seconds. Its bin folder
# is made read-only as on a real system; as root that does not stop writes, and the
# program must still keep its settings in the user's folder, never beside itself.
echo "Running the unpacked program"
mkdir -p "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
chmod a-w "$root/usr/bin"
(
    cd "$work/home"
    exec env HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
        PULSE_SERVER="unix:$work/no-sound-server" QT_QPA_PLATFORM=offscreen \
        "$program" >"$work/run.log" 2>&1
) &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    pid=
    cat "$work/run.log" >&2
    fail "the unpacked program ended within seconds (exit status $status)"
fi
[ -d "$work/config/rondelia" ] || fail "the program made no settings folder $work/config/rondelia"
[ ! -e "$root/usr/bin/setup.ini" ] || fail "the program chose setup.ini beside itself in /usr/bin"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

echo "Package check passed: $deb"
