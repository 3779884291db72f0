#!/usr/bin/env bash
# Installs what is needed, builds, and starts the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session (a server or a container): give the window a virtual screen.
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/Plexoradian "$@"
fi
exec build/bin/Plexoradian "$@"
