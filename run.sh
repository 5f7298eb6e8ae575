#!/usr/bin/env bash
# Sets up, builds in Release and starts the program.
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOLVAR_TESTS=OFF -DHOLVAR_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"
exec "$build/bin/holvar" "$@"
