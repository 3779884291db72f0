#!/usr/bin/env bash
# Installs what is missing, builds what is out of date, starts the demo
# product server and the shell pointed at it; stops the server when the
# shell ends. Arguments go to the shell.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build -j"$(nproc)" --target Plexoradian plexoradian-demo-server

server=build/demo/bin/plexoradian-demo-server
# Port 80 is what the shell's start URL names; below 1024 a port needs root
# or this capability (a rebuild drops it, so it is checked every time).
if [ "$(id -u)" -ne 0 ] && ! /usr/sbin/getcap "$server" | grep -q cap_net_bind_service; then
  setcap=(setcap cap_net_bind_service=+ep "$PWD/$server")
  if ! command -v sudo >/dev/null; then
    echo "The demo server listens on port 80, which needs a capability only root can give; as root, run: ${setcap[*]}" >&2
    exit 1
  fi
  echo "The demo server listens on port 80: giving it the cap_net_bind_service capability (sudo setcap)."
  sudo "${setcap[@]}"
fi

# The request log: the user's own, in the state directory as the packaged
# launcher keeps it. A run holds a lock on it while it writes; a second run
# beside it writes a file of its own instead of overwriting the first one's.
state="${XDG_STATE_HOME:-$HOME/.local/state}/plexoradian-demo"
mkdir -p "$state"
log="$state/server.log"
exec {log_fd}>>"$log"
if flock -n "$log_fd"; then
  : >"$log"
else
  exec {log_fd}>&-
  log="$(mktemp "$state/server-XXXXXX.log")"
  exec {log_fd}>>"$log"
fi

coproc SERVER { exec "$server" {log_fd}>&- 2>&1; }
server_pid=$SERVER_PID
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
ca_file=""
listening=""
while IFS= read -r line <&"${SERVER[0]}"; do
  echo "server: $line"
  case "$line" in
    "certificate authority: "*) ca_file="${line#certificate authority: }"; ca_file="${ca_file% (*}" ;;
    "listening on "*) listening=yes; break ;;
  esac
done
if [ -z "$listening" ]; then
  echo "The demo server did not start (see its message above)." >&2
  exit 1
fi
# Its request log, one line per request, from here on goes to the file (a
# copy of the descriptor: background jobs don't inherit the coprocess's).
# The server's output is read to its end whatever happens to the file: a
# server whose output nobody reads blocks once the pipe is full.
exec {server_out}<&"${SERVER[0]}"
{
  cat >&"$log_fd" || true
  exec cat >/dev/null
} <&"$server_out" &
echo "Demo server running; its request log: $log"
echo "Sign in with the demo user: analyst, password heatmap"

export PLEXORADIAN_SERVER_HOST=localhost
export PLEXORADIAN_CA_FILE="$ca_file"
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session (a server or a container): give the window a virtual screen.
  echo "No display found: the shell runs on a virtual screen (xvfb-run), so its window is not visible."
  # Ctrl+C signals every process of the terminal's group, and Xvfb ends at
  # once on SIGINT: the shell, still closing Chromium, would lose its
  # display, fail (status 1) and leave Chromium's files behind. In a
  # session of their own they get no terminal signal; the shell alone is
  # told, ends in order, and xvfb-run stops the display after it.
  setsid xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/Plexoradian "$@" {log_fd}>&- &
  virtual=$!
  for signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # the signal's name now, the pid when it comes
    trap "told=yes; pkill -$signal -P \"\$virtual\" -x Plexoradian || true" "$signal"
  done
  # A trapped signal ends the wait early: wait again for xvfb-run's status.
  told=yes
  while [ -n "$told" ]; do
    told=""
    status=0
    wait "$virtual" || status=$?
  done
else
  build/bin/Plexoradian "$@" {log_fd}>&- || status=$?
fi
exit "$status"
