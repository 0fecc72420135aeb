#!/usr/bin/env bash
# Builds Rondelia and runs the whole test suite: a plain build with the end-to-end tests
# (the real program on a virtual X display and a private sound server) and a check of
# the Debian package, a build with AddressSanitizer and UndefinedBehaviorSanitizer, the
# audio engine's tests with ThreadSanitizer, and a short bounded run of every fuzzer.
# Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
status=0

run_suite() { # name, build dir, extra cmake args...
    local name=$1 dir=$2
    shift 2
    echo "=== $name ==="
    cmake -S . -B "$dir" -G Ninja -DRONDELIA_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
}

run_suite "plain" build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRONDELIA_E2E=ON
echo "=== package ==="
scripts/package.sh build-test || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite "address + undefined" build-asan -DCMAKE_BUILD_TYPE=Debug \
    -DRONDELIA_SANITIZE=address,undefined
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    run_suite "thread (audio)" build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRONDELIA_SANITIZE=thread -DRONDELIA_AUDIO_ONLY=ON
echo "=== fuzzing (bounded) ==="
scripts/fuzz.sh smoke || status=1

exit $status
