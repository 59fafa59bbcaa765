#!/usr/bin/env bash
# The run command: installs what is missing, builds, and runs what exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
# The player does not exist yet: this runs the foundation's test programs.
ctest --test-dir build --output-on-failure -j "$(nproc)"
