#!/usr/bin/env bash
# Makes the benchmarks' input files in FOLDER, once (files already there are kept).
# Generated signals encoded with LAME through ffmpeg, which is fast enough for an hour.
# Usage: bench/make_fixtures.sh FOLDER
set -euo pipefail
dir=${1:?usage: $0 FOLDER}
mkdir -p "$dir"

encode() { # name, ffmpeg arguments...
    local name=$1
    shift
    [ -s "$dir/$name" ] && return 0
    echo "Making $dir/$name"
    ffmpeg -nostdin -v error -y "$@" "$dir/$name.part.${name##*.}"
    mv "$dir/$name.part.${name##*.}" "$dir/$name"
}

# Pink noise, different on each side, with a tone: something like music to the encoder.
music() { # seconds, rate
    echo "anoisesrc=c=pink:r=$2:a=0.2:d=$1:s=1[a];anoisesrc=c=pink:r=$2:a=0.2:d=$1:s=2[b];"`
        `"sine=f=330:r=$2:d=$1[c];[a][c]amix=inputs=2:normalize=0[l];[l][b]amerge=inputs=2"
}

# A cart: 3 minutes, 44.1 kHz stereo, 128 kbit/s.
encode cart3min.mp3 -filter_complex "$(music 180 44100)" -c:a libmp3lame -b:a 128k
# A jingle of about 5 seconds, same format.
encode jingle.mp3 -filter_complex "$(music 5 44100)" -c:a libmp3lame -b:a 128k
# An hour-long file, 44.1 kHz stereo at 32 kbit/s and LAME's fastest setting.
encode long60min.mp3 -f lavfi -i "sine=f=440:r=44100:d=3600" -ac 2 -c:a libmp3lame -b:a 32k \
    -compression_level 9
# 10 seconds at the device's rate, for mixing without conversion.
encode mix48k.wav -filter_complex "$(music 10 48000)" -c:a pcm_s16le
