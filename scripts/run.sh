#!/usr/bin/env bash
# Builds Rondelia and starts it. On the first run the program gets the demo session: eight
# players on F1 to F8, loaded with sounds that the build makes. An existing setup.ini is
# never replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target rondelia rondelia_demo

program_dir=build/src/main
if [ ! -e "$program_dir/setup.ini" ]; then
    # A hard link is made whole or not at all and never replaces a file, so a setup.ini
    # that appears meanwhile (the program closing, say) is kept.
    staged=$(mktemp "$program_dir/.setup.ini.XXXXXX")
    cp "$program_dir/demo/setup.ini" "$staged"
    chmod 644 "$staged"
    if ln "$staged" "$program_dir/setup.ini" 2>/dev/null; then
        echo "First run: the demo session is in $program_dir/setup.ini (F1 to F8 play it)"
    fi
    rm -f "$staged"
fi
exec "$program_dir/rondelia" "$@"
