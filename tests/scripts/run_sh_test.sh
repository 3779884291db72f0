#!/usr/bin/env bash
# scripts/run.sh (and the scripts/install-deps.sh it calls) on a copy of the
# repository's scripts, with stand-ins for what they drive: cmake (nothing
# to build), dpkg-query (packages there or not), the demo server (a script
# that talks as the real one does, then writes many request lines) and the
# shell (waits, then ends). Nothing is installed or started for real.
#  - as a user without root and without sudo: one line naming what to run as
#    root, status 1, no shell error (packages missing; the server's port
#    capability missing);
#  - the request log goes to $XDG_STATE_HOME/plexoradian-demo/server.log, all
#    of it (more than a pipe holds), and a second run beside the first
#    writes a file of its own;
#  - without a display, Ctrl+C (SIGINT to the terminal's whole group) reaches
#    the shell while its virtual display (xvfb-run's Xvfb, which ends on
#    SIGINT) still runs: the shell ends in order and the run with status 0.
set -euo pipefail
source_tree=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/plexo-run-sh-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The copy: the scripts, a configured build with the two programs in place.
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/demo/bin" "$tree/build/bin"
cp "$source_tree/scripts/run.sh" "$source_tree/scripts/install-deps.sh" "$tree/scripts/"
touch "$tree/build/build.ninja"

cat >"$tree/build/demo/bin/plexoradian-demo-server" <<'SERVER'
#!/bin/bash
echo "certificate authority: $STUB_DIR/ca.pem (stand-in)"
echo "listening on 127.0.0.1:80"
for i in $(seq 3000); do echo "request $RUN_ID $i: GET /matrix HTTP/1.1 200 (stand-in line of some length)"; done
touch "$STUB_DIR/written-$RUN_ID"
exec sleep 60
SERVER
cat >"$tree/build/bin/Plexoradian" <<'SHELL'
#!/usr/bin/python3
# Ends once the server has written all its lines, and what the test says.
# SIGINT (handled whatever it inherited, as the real shell's handler does):
# an orderly end, status 0, if its display still runs; else 1, as the real
# shell fails when its display goes first.
import os, signal, sys, time
stub, run = os.environ["STUB_DIR"], os.environ["RUN_ID"]
def interrupted(*_):
    display = os.environ.get("STUB_DISPLAY_PID")
    try:
        os.kill(int(display), 0) if display else None
    except OSError:
        sys.exit(1)
    sys.exit(0)
signal.signal(signal.SIGINT, interrupted)
open(stub + "/up-" + run, "w").close()
for _ in range(600):
    if os.path.exists(stub + "/written-" + run) and os.path.exists(stub + "/end-" + run):
        sys.exit(0)
    time.sleep(0.05)
sys.exit(3)
SHELL
chmod 755 "$tree/build/demo/bin/plexoradian-demo-server" "$tree/build/bin/Plexoradian"

# PATH: the few tools the scripts use, stand-ins, and no sudo whatever the
# machine has.
bin="$work/bin"
mkdir -p "$bin"
for tool in bash env dirname id grep cat mkdir mktemp flock nproc seq sleep touch rm wc setsid pkill; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
printf '#!/bin/sh\nexit 0\n' >"$bin/cmake"
# shellcheck disable=SC2016 # expanded when the stand-in runs
printf '#!/bin/sh\nprintf "%%s" "${STUB_PACKAGES:-installed}"\n' >"$bin/dpkg-query"
# xvfb-run: a display that ends on SIGINT as Xvfb does (and says it got
# one), the command with it.
cat >"$bin/xvfb-run" <<'XVFB'
#!/bin/bash
while [ "${1#-}" != "$1" ]; do [ "$1" = -s ] && shift; shift; done
/usr/bin/python3 -c 'import os, signal, sys, time
def interrupted(*_):
    open(os.environ["STUB_DIR"] + "/display-interrupted-" + os.environ["RUN_ID"], "w").close()
    sys.exit(0)
signal.signal(signal.SIGINT, interrupted)
while not os.path.exists(os.environ["STUB_DIR"] + "/display-stop-" + os.environ["RUN_ID"]): time.sleep(0.05)' &
display=$!
STUB_DISPLAY_PID=$display "$@"
status=$?
touch "$STUB_DIR/display-stop-$RUN_ID"
wait "$display"
exit "$status"
XVFB
chmod 755 "$bin/cmake" "$bin/dpkg-query" "$bin/xvfb-run"
mkdir -p "$work/stub" "$work/state" "$work/tmp"
chmod 777 "$work/stub" "$work/state" "$work/tmp"

# Runs the copy's run.sh with a clean environment; as nobody when asked
# (and when this test runs as root: otherwise it is a user already).
run_script() {
  local as=$1
  shift
  local command=(env -i PATH="$bin" HOME="$work/home" XDG_STATE_HOME="$work/state" TMPDIR="$work/tmp" DISPLAY=:99
                 STUB_DIR="$work/stub" "$@" bash "$tree/scripts/run.sh")
  if [ "$as" = nobody ] && [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "${command[@]}"
  elif [ "$as" = root ] && [ "$(id -u)" -ne 0 ]; then
    unshare --map-root-user -- "${command[@]}"
  else
    "${command[@]}"
  fi
}

# Without root and sudo: one line, status 1.
check_one_line() {
  local name=$1 expected=$2 status=0 out
  shift 2
  out=$(run_script nobody "$@" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "$name: status $status, not 1: $out"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$name: not one line: $out"
  case "$out" in *"$expected"*) ;; *) fail "$name: no \"$expected\" in: $out" ;; esac
  case "$out" in *"line "[0-9]*|*"command not found"*|*"Permission denied"*) fail "$name: a shell error: $out" ;; esac
}
check_one_line "packages missing" "as root, run: apt-get install cmake" STUB_PACKAGES=not-installed
check_one_line "port capability missing" \
  "as root, run: setcap cap_net_bind_service=+ep $tree/build/demo/bin/plexoradian-demo-server"

# The request log: all of it in the state directory; a second run beside
# the first one writes a file of its own.
state="$work/state/plexoradian-demo"
wait_for_lines() {  # file, run id: all its 3000 lines are there
  for _ in $(seq 400); do
    [ -f "$1" ] && [ "$(grep -c "^request $2 " "$1")" -eq 3000 ] && return 0
    sleep 0.05
  done
  return 1
}
run_script root RUN_ID=1 >"$work/run1.out" 2>&1 &
first=$!
wait_for_lines "$state/server.log" 1 || fail "the first run's log is not all in $state/server.log: $(cat "$work/run1.out")"
touch "$work/stub/end-2"
status=0
run_script root RUN_ID=2 >"$work/run2.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second run ended with $status: $(cat "$work/run2.out")"
second_log=$(sed -n 's/^Demo server running; its request log: //p' "$work/run2.out")
if [ -z "$second_log" ] || [ "$second_log" = "$state/server.log" ]; then
  fail "the second run names the first one's log: $(cat "$work/run2.out")"
fi
wait_for_lines "$second_log" 2 || fail "the second run's log is not all in $second_log"
grep -q "^request 2 " "$state/server.log" && fail "the second run wrote into the first one's log"
touch "$work/stub/end-1"
status=0
wait "$first" || status=$?
[ "$status" -eq 0 ] || fail "the first run ended with $status: $(cat "$work/run1.out")"
[ "$(grep -c "^request 1 " "$state/server.log")" -eq 3000 ] || fail "the first run's log lost lines"

# Ctrl+C without a display: SIGINT to the group of a run started as a
# terminal starts it (a group of its own, SIGINT not ignored).
env -i PATH="$bin" HOME="$work/home" XDG_STATE_HOME="$work/state" TMPDIR="$work/tmp" STUB_DIR="$work/stub" \
  RUN_ID=ctrl-c setsid env --default-signal=INT bash "$tree/scripts/run.sh" >"$work/ctrl-c.out" 2>&1 &
run=$!
for _ in $(seq 400); do [ -e "$work/stub/up-ctrl-c" ] && break; sleep 0.05; done
[ -e "$work/stub/up-ctrl-c" ] || fail "the shell did not start without a display: $(cat "$work/ctrl-c.out")"
kill -INT -- "-$run"
status=0
wait "$run" || status=$?
[ "$status" -eq 0 ] || fail "Ctrl+C without a display ended the run with $status: $(cat "$work/ctrl-c.out")"
[ -e "$work/stub/display-interrupted-ctrl-c" ] && fail "Ctrl+C reached the virtual display, not only the shell"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
