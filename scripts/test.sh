#!/usr/bin/env bash
# Runs the whole test suite of an existing build (scripts/build.sh makes one).
set -euo pipefail
cd "$(dirname "$0")/.."
# The runs under window managers are flaky when the whole suite runs at once
# on every core (a start now and then shows no page in time): they run on
# request, PLEXO_TEST_WINDOW_MANAGERS=1, until that is found.
skip=(-LE 'wm-(openbox|xfwm4|mutter|kwin)')
[ "${PLEXO_TEST_WINDOW_MANAGERS:-0}" = 1 ] && skip=()
exec ctest --test-dir build --output-on-failure -j"$(nproc)" "${skip[@]}" "$@"
