#!/usr/bin/env bash
# Installs the Debian packages that a step needs, only those missing.
# Usage: scripts/deps.sh build|test|bench
set -euo pipefail

# rsvg-convert (librsvg2-bin) renders the icon's bitmap sizes from its SVG;
# qt6-translations-l10n: Qt's own dialogs and buttons in Russian, like the rest of the
# program; the tests of the build check them.
build=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-translations-l10n libsndfile1-dev
       libmpg123-dev libsoxr-dev libpulse-dev libjack-jackd2-dev liblo-dev librtmidi-dev libgtest-dev
       libgmock-dev librsvg2-bin libxcb1-dev x11proto-dev)
# Running needs the font that the windows' layouts are measured in (the tests measure
# them too); the desktop's own sound server (PulseAudio or PipeWire) plays the sound, and
# a JACK server when one runs; without either the program simply has no outputs.
run=(fonts-liberation)
# Tools that make and check the test fixtures, real sound servers to test against, an X
# server and input tools for the end-to-end tests, a private session bus (dbus-run-session)
# for the desktop portal's tests, clang for the fuzzers, and the Debian package tools.
test=(pulseaudio pulseaudio-utils jackd2 lame twolame vorbis-tools sox ffmpeg libbenchmark-dev
      xvfb xdotool numlockx x11-utils libx11-dev libxtst-dev dbus-daemon
      clang libclang-rt-14-dev dpkg-dev fakeroot file desktop-file-utils appstream)
# PipeWire, its session manager and its PulseAudio service: the key-press benchmark's
# second sound server (RONDELIA_SOUND_SERVER=pipewire), on a bus of its own (dbus).
bench=(libbenchmark-dev lame ffmpeg libmpg123-dev pipewire pipewire-pulse wireplumber dbus)

want=("${build[@]}")
case "${1:-build}" in
    build) ;;
    run) want+=("${run[@]}") ;;
    test) want+=("${run[@]}" "${test[@]}") ;;
    bench) want+=("${run[@]}" "${test[@]}" "${bench[@]}") ;;
    *) echo "usage: $0 build|run|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >/dev/null || true
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
