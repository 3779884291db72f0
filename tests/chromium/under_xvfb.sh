#!/usr/bin/env bash
# Runs a test program on a virtual X11 display of its own: Chromium's
# windows and the shell's must share a display, and tests running side by
# side must not see each other's windows, focus, pointer or clipboard.
# PLEXO_TEST_WM names a window manager to run on it first (none, openbox,
# xfwm4, mutter, kwin), as tests/startup/isolation.cpp does for the
# end-to-end tests; its output is shown when the program fails. With
# PLEXO_TEST_WM=weston the display is instead the X server of a Wayland
# session: weston with its XWayland, whose X window manager is weston's own.
# Weston runs in a window on an Xvfb of its own (its X11 backend): its
# headless backend has no seat, so it never gives any window the focus
# (the X focus stays None) and XWayland crashes on XTest pointer motion.
# Started by root, the program runs as uid 65534 (see below).
set -uo pipefail
dir=$(mktemp -d)
xvfb=""
manager=""
cleanup() {
  if [ -n "$manager" ]; then
    # The manager's whole session: its bus and what either of them started.
    kill -TERM -- "-$manager" 2>/dev/null
    for _ in $(seq 30); do kill -0 -- "-$manager" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$manager" 2>/dev/null
    for pid in $(ps -o pid= -s "$manager" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
    wait "$manager" 2>/dev/null
  fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
wm="${PLEXO_TEST_WM:-none}"
# Home, runtime and settings directories of the manager's own: mutter, KWin
# and weston write there, and need a runtime directory of mode 0700.
mkdir -p "$dir/wm/home" "$dir/wm/config" "$dir/wm/cache" "$dir/wm/data" "$dir/wm/runtime"
chmod 700 "$dir/wm/runtime"
manager_env=(env -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
  -u DISPLAY HOME="$dir/wm/home" XDG_CONFIG_HOME="$dir/wm/config" XDG_CACHE_HOME="$dir/wm/cache"
  XDG_DATA_HOME="$dir/wm/data" XDG_RUNTIME_DIR="$dir/wm/runtime")
mkfifo "$dir/display"
# -noreset: a server that resets when its last client leaves refuses
# connections meanwhile.
# PLEXO_TEST_MONITORS=2: two monitors of 1280x800 side by side on one screen,
# as a desktop with two displays has them.
monitors="${PLEXO_TEST_MONITORS:-1}"
Xvfb -displayfd 3 -screen 0 "$((1280 * monitors))x800x24" -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
# Xvfb writes the number it chose once it accepts connections.
if ! read -r number <"$dir/display"; then
  cat "$dir/xvfb.log" >&2
  exit 1
fi
if [ "$wm" = "weston" ]; then
  # What is on the screen is weston's window on the Xvfb, not XWayland's root.
  export PLEXO_TEST_SCREEN_DISPLAY=":$number"
  # A session of its own (setsid): found and ended as a whole, XWayland
  # with it. No idle time: a locked screen would take the keyboard.
  "${manager_env[@]}" DISPLAY=":$number" setsid weston --backend=x11-backend.so --use-pixman --width=1280 \
    --height=800 --xwayland --idle-time=0 --socket=plexo-test --log="$dir/wm.log" </dev/null >"$dir/wm.out" 2>&1 &
  manager=$!
  # Weston takes the first free X display number and says which; its
  # XWayland starts at the first client's connection.
  number=""
  for _ in $(seq 200); do
    number=$(sed -n 's/.*xserver listening on display :\([0-9][0-9]*\).*/\1/p' "$dir/wm.log" 2>/dev/null | head -n 1)
    [ -n "$number" ] && break
    kill -0 "$manager" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$number" ]; then
    echo "weston did not offer an X display; its output:" >&2
    cat "$dir/wm.log" "$dir/wm.out" >&2
    exit 1
  fi
fi
export DISPLAY=":$number"
if [ "$monitors" = 2 ]; then
  xrandr --setmonitor left 1280/338x800/211+0+0 screen >/dev/null &&
    xrandr --setmonitor right 1280/338x800/211+1280+0 none >/dev/null || exit 1
fi
# No session bus for the test program (nor the Chromium it starts): the
# desktop's is not this display's, and without one the D-Bus libraries
# would have dbus-launch start a bus for the display that outlives the test.
# An address of no known transport makes them go without.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# Up once the root names the manager's check window and that window carries
# the manager's name: before that, windows mapped meet no manager at all.
manager_up() {
  local check
  check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
  case "$check" in *"window id # "*) ;; *) return 1 ;; esac
  xprop -id "${check##* }" -notype _NET_WM_NAME 2>/dev/null | grep -q ' = '
}

if [ "$wm" != "none" ]; then
  case "$wm" in
    weston) command=(weston) ;;
    openbox) command=(openbox --sm-disable) ;;
    # xfwm4, mutter and KWin read their settings over a session bus (xfwm4
    # ends without one): a bus of its own each, ending with it.
    xfwm4) command=(dbus-run-session -- xfwm4 --compositor=on --sm-client-disable) ;;
    mutter) command=(dbus-run-session -- mutter --x11 --replace) ;;
    kwin) command=(dbus-run-session -- kwin_x11 --replace) ;;
    *)
      echo "PLEXO_TEST_WM=$wm names no window manager the tests know (none, openbox, xfwm4, mutter, kwin, weston)" >&2
      exit 1
      ;;
  esac
  if [ "$wm" != "weston" ]; then
    # A session of its own (setsid): found and ended as a whole.
    "${manager_env[@]}" DISPLAY="$DISPLAY" setsid "${command[@]}" </dev/null >"$dir/wm.log" 2>&1 &
    manager=$!
  fi
  for _ in $(seq 600); do
    manager_up && break
    if ! kill -0 "$manager" 2>/dev/null; then break; fi
    sleep 0.05
  done
  if ! manager_up; then
    echo "the window manager $wm (${command[*]}) did not come up on $DISPLAY; its output:" >&2
    cat "$dir/wm.log" >&2
    exit 1
  fi
fi

# Temporary files of the program and of what it starts (Chromium's singleton
# socket directory, which a killed Chromium leaves, files a test writes) and
# a runtime directory (Qt's X11 platform asks for one; without, Qt makes
# /tmp/runtime-$USER): all go with $dir.
mkdir -p "$dir/tmp" "$dir/runtime"
chmod 700 "$dir/runtime"
export TMPDIR="$dir/tmp"

# As users run the shell: a program started by root runs as uid 65534
# (nobody), so that the Chromium it starts runs with its sandbox on (as root
# it can't). PLEXO_TEST_AS_ROOT=1 keeps root, for a test that needs it.
as_user=()
if [ "$(id -u)" = 0 ] && [ -z "${PLEXO_TEST_AS_ROOT:-}" ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  # Chromium's sandbox puts each renderer into a user namespace of its own.
  if ! "${as_user[@]}" unshare --user true 2>/dev/null; then
    echo "uid 65534 may make no user namespace here, so Chromium's sandbox can't start for a normal" \
      "user; PLEXO_TEST_AS_ROOT=1 runs the tests as root, without it" >&2
    exit 1
  fi
  # Its own home (Chromium writes below it), temporary and runtime
  # directories; $dir itself only to pass through.
  mkdir -p "$dir/home" "$dir/bin"
  chown 65534:65534 "$dir/home" "$dir/tmp" "$dir/runtime"
  chmod 711 "$dir"
  export HOME="$dir/home" USER=nobody LOGNAME=nobody
  export XDG_RUNTIME_DIR="$dir/runtime"
  unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
  # Weston's XWayland lets in its own user's clients only.
  [ "$wm" = "weston" ] && xhost +SI:localuser:nobody >/dev/null
  reaches() { "${as_user[@]}" test -r "$1" -a -x "$1"; }
  # A build tree the user can't reach (a clone in /root): copies of the
  # program and of what it starts from beside it, the subprocess link to
  # Chromium and the drag source, which the program takes from the
  # environment.
  program="$1"
  if ! reaches "$program"; then
    built=$(dirname "$program")
    cp "$program" "$dir/bin/"
    program="$dir/bin/$(basename "$program")"
    if [ -L "$built/subprocess.exe" ]; then
      ln -s "$(readlink -f "$built/subprocess.exe")" "$dir/bin/subprocess.exe"
      export PLEXO_TEST_SUBPROCESS="$dir/bin/subprocess.exe"
    fi
    if [ -x "$built/plexo_drag_source" ]; then
      cp "$built/plexo_drag_source" "$dir/bin/"
      export PLEXO_DRAG_SOURCE="$dir/bin/plexo_drag_source"
    fi
  fi
  shift
  set -- "$program" "$@"
  "${as_user[@]}" test -x . || cd "$dir/home" || exit 1
  # A sanitizer's suppressions file out of the user's reach: a copy.
  for variable in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    IFS=: read -r -a options <<<"${!variable:-}"
    changed=""
    for i in "${!options[@]}"; do
      file="${options[$i]#suppressions=}"
      [ "$file" != "${options[$i]}" ] || continue
      "${as_user[@]}" test -r "$file" && continue
      cp "$file" "$dir/bin/$variable.supp" || exit 1
      options[$i]="suppressions=$dir/bin/$variable.supp"
      changed=yes
    done
    if [ -n "$changed" ]; then
      joined=$(IFS=:; echo "${options[*]}")
      export "$variable=$joined"
    fi
  done
  # Screens the program keeps: written where the user can, then moved to
  # where they were asked for.
  shots="${PLEXO_TEST_SHOTS:-}"
  if [ -n "$shots" ]; then
    mkdir -p "$dir/shots"
    chown 65534:65534 "$dir/shots"
    export PLEXO_TEST_SHOTS="$dir/shots"
  fi
else
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$dir/runtime}"
fi
"${as_user[@]}" "$@"
status=$?
if [ -n "${shots:-}" ]; then
  mkdir -p "$shots"
  cp -f "$dir/shots/"* "$shots/" 2>/dev/null
fi
if [ "$status" -ne 0 ] && [ -n "$manager" ]; then
  echo "--- window manager $wm:" >&2
  cat "$dir/wm.log" >&2
fi
exit "$status"
