#!/usr/bin/env bash
# Builds the fuzzers with clang and libFuzzer (AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz and runs each for a bounded time. Exits non-zero when a fuzzer finds a
# crash, a hang, a leak or a broken check, and prints where the input that shows it is.
#
#   scripts/fuzz.sh smoke           about a minute each (the test suite runs this)
#   scripts/fuzz.sh long SECONDS    SECONDS each
#
# Seeds are made here from small files of our own (WAV, OGG, MP2, MP3, INI and OSC); the
# corpus grows in build-fuzz/corpus/<fuzzer> from run to run. Findings land in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 smoke | long SECONDS" >&2
    exit 2
}
case "${1:-}" in
smoke) seconds=60 ;;
long) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; seconds=$2 ;;
*) usage ;;
esac

build=${FUZZ_BUILD_DIR:-build-fuzz}
fuzzers=(ini_fuzzer stream_fuzzer osc_fuzzer)

echo "=== building the fuzzers in $build ==="
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRONDELIA_FUZZ=ON -DRONDELIA_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target rondelia_fuzzers

seeds=$build/seeds
findings=$build/findings
rm -rf "$seeds"
mkdir -p "$seeds/ini_fuzzer" "$seeds/stream_fuzzer" "$seeds/osc_fuzzer" "$findings"

# Audio seeds: a few hundredths of a second each, a few KB.
audio=$seeds/stream_fuzzer
sox -q -n -r 8000 -c 1 -b 16 "$audio/mono16.wav" synth 0.05 sine 440
sox -q -n -r 22050 -c 2 -b 8 "$audio/stereo8.wav" synth 0.02 sine 300
sox -q -n -r 11025 -c 2 -e floating-point -b 32 "$audio/float.wav" synth 0.02 sine 500
sox -q -n -r 44100 -c 2 -b 16 "$seeds/tone.wav" synth 0.1 sine 440
oggenc -Q -q 0 -o "$audio/tone.ogg" "$seeds/tone.wav"
lame --quiet -b 32 "$seeds/tone.wav" "$audio/tone.mp3"
lame --quiet -b 32 --add-id3v2 --tt Seed "$seeds/tone.wav" "$audio/tagged.mp3"
twolame --quiet -b 64 "$seeds/tone.wav" "$audio/tone.mp2"
rm "$seeds/tone.wav"

# INI seeds: the file, then after "#ops" the bytes that choose the writes.
ini=$seeds/ini_fuzzer
printf '[common]\r\npanels=2\r\nWidth=640\r\n\r\n[panel0]\r\nwavfile=/tmp/a.wav\r\ncaption="  spaced "\r\nvolume=$7F\r\n; comment\r\n\r\n[panel1]\r\nhotkeycode=0x70\r\n' \
    >"$ini/setup.ini"
printf '\xef\xbb\xbf[common]\nSoloMode=1\n[\xd0\xbf\xd0\xb0\xd0\xbd\xd0\xb5\xd0\xbb\xd1\x8c]\ncaption=\xd0\x94\xd0\xb6\xe2\x90\xa4n\n' \
    >"$ini/utf8.ini"
printf '[panel0]\r\ncaption=\xc4\xe6\xe8\xed\xe3\xeb\r\n\n#ops\n\x01\x00\x05panel\x03key\x05value\x00\x02\x01x\x01y' \
    >"$ini/cp1251.ini"

# OSC seeds: a byte for the number of players, then a datagram: a command, a volume, a
# subscription with its port, and a bundle of two.
osc=$seeds/osc_fuzzer
printf '\x03/rondelia/player/1/start\0\0\0\0,\0\0\0' >"$osc/start"
printf '\x03/rondelia/player/2/volume\0\0\0,i\0\0\0\0\0\x32' >"$osc/volume"
printf '\x03/rondelia/subscribe\0,i\0\0\0\0\x23\x29' >"$osc/subscribe"
printf '\x03#bundle\0\0\0\0\0\0\0\0\x01\0\0\0\x18/rondelia/stopall\0\0\0,\0\0\0\0\0\0\x14/rondelia/state\0,\0\0\0' \
    >"$osc/bundle"

export TMPDIR=/dev/shm
[[ -w $TMPDIR ]] || export TMPDIR=/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for fuzzer in "${fuzzers[@]}"; do
    corpus=$build/corpus/$fuzzer
    mkdir -p "$corpus"
    max_len=4096
    [[ $fuzzer == stream_fuzzer ]] && max_len=32768
    echo "=== $fuzzer: $seconds s ==="
    log=$findings/$fuzzer.log
    rm -f "$findings/$fuzzer"-*
    if "$build/fuzz/$fuzzer" "$corpus" "$seeds/$fuzzer" -max_total_time="$seconds" \
        -timeout=20 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$findings/$fuzzer-" >"$log" 2>&1; then
        grep -E '^(#[0-9]+.*DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
        echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
    else
        status=1
        tail -n 60 "$log"
        echo "*** $fuzzer found a fault; log: $log" >&2
        for input in "$findings/$fuzzer"-*; do
            [[ -e $input ]] && echo "*** input: $input (run: $build/fuzz/$fuzzer $input)" >&2
        done
    fi
done
exit $status
