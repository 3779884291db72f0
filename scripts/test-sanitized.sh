#!/usr/bin/env bash
# Runs the whole test suite once in the instrumented build (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer, leaks included): every test
# program and the Plexoradian executable the tests start are instrumented.
# Qt, Chromium and the system libraries are not; see
# scripts/sanitizer-suppressions/ for what is excused in them and why.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-sanitized.sh

suppressions="$PWD/scripts/sanitizer-suppressions"
# A sanitizer report ends the process with status 86, which no test expects
# (several expect the shell's own status 1, which is also ASan's default).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:exitcode=86:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=86}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$suppressions/lsan.supp:print_suppressions=0:exitcode=86}"
# The runs under window managers check how windows behave, not memory: the
# instrumented run covers the same code on the bare display.
exec ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" -LE 'wm-(openbox|xfwm4|mutter|kwin|weston)' "$@"
