#!/usr/bin/env bash
# Installs what is missing, builds what is out of date (everything the tests
# run: the shell, the demo server, the test programs), then runs the whole
# test suite. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build -j"$(nproc)"
# Every test, the end-to-end and view tests under each window manager too.
exec ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
