#!/usr/bin/env bash
# Builds Rondelia and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target rondelia
exec build/src/main/rondelia "$@"
