#!/usr/bin/env bash
# Builds the audio library's benchmarks (Release), makes their input files once, runs
# them and prints the figures against their goals and against ffmpeg and libmpg123.
# Usage: scripts/bench.sh [ROUNDS] [benchmark options...]
#   ROUNDS (default 1): with more than one, the median of the rounds is printed too.
#   BUILD_DIR overrides the build folder (default build-bench).
# The machine should be otherwise idle: the figures are CPU and wall-clock times.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=1
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    rounds=$1
    shift
fi
build=${BUILD_DIR:-build-bench}

scripts/deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRONDELIA_AUDIO_ONLY=ON \
    -DRONDELIA_BENCH=ON >/dev/null
cmake --build "$build" --target audio_bench

export RONDELIA_BENCH_FIXTURES="$build/bench-fixtures"
bench/make_fixtures.sh "$RONDELIA_BENCH_FIXTURES"
"$build/bench/audio_bench" --rounds="$rounds" "$@"
