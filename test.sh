#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs the whole suite. Extra arguments go to ctest (e.g. -R tst_image).
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh test

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHOLVAR_SANITIZE=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
ctest --output-on-failure --parallel 2 "$@"
