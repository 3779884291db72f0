#!/usr/bin/env bash
# Runs a test program with a temporary directory of its own (TMPDIR, and
# TEST_TMPDIR for googletest's TempDir) and fails when the program, passing
# or not, left anything in it: test runs must not fill the machine's /tmp.
set -uo pipefail
dir=$(mktemp -d)
# Open to other users as /tmp is: some tests reach it from another user id.
chmod 755 "$dir"
trap 'rm -rf "$dir"' EXIT
TMPDIR="$dir" TEST_TMPDIR="$dir/" "$@"
status=$?
left=$(find "$dir" -mindepth 1)
if [ -n "$left" ]; then
  echo "left behind in the temporary directory:" >&2
  echo "$left" >&2
  exit 1
fi
exit "$status"
