#!/usr/bin/env bash
# Installs every Debian 12 package the shell and the demo server need to
# build, run and test; does nothing when all of them are there.
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config git
  qt6-base-dev libgl-dev libssl-dev
  nlohmann-json3-dev
  # JSON parsed in a buffer of the shell's own (the binding calls' password)
  rapidjson-dev
  libboost-stacktrace-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  chromium fonts-dejavu-core fonts-liberation
  openssl ca-certificates locales libcap2-bin
  libxcb1-dev libxcb-keysyms1-dev libxcb-xfixes0-dev
  xvfb xauth imagemagick xclip
  # two monitors on one virtual screen (xrandr --setmonitor)
  x11-xserver-utils
  # the end-to-end and view tests under window managers (PLEXO_TEST_WM): the
  # managers, the session bus xfwm4, mutter and KWin read settings over,
  # the desktop's window tools (xprop, wmctrl); weston's XWayland (a Wayland
  # session's X server)
  openbox xfwm4 mutter kwin-x11 picom weston xwayland dbus-bin x11-utils wmctrl
  # X11 pieces the native view reads windows' owners and hints with
  libxcb-res0-dev libxcb-icccm4-dev libxcb-damage0-dev
  # sites (registrable domains) for the fetch metadata of re-issued requests
  libpsl-dev publicsuffix
  # the Debian packages: cpack's dependency scan and file types, their checks
  dpkg-dev file desktop-file-utils lintian
  # bench/run: the loopback server (bench/run starts it with a configuration
  # of its own; its Debian service is never started nor enabled, see below),
  # the pixel probe, input, profiling
  nginx-light curl python3 libx11-dev libxtst-dev xdotool linux-perf
)

missing=()
for package in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != "installed" ]; then
    missing+=("$package")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Packages missing, and no sudo to install them with; as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

# Services of packages installed here are neither started nor enabled: the
# web server's would take port 80 (the demo server's) at once and at every
# boot. While installing, a policy-rc.d refuses every start (invoke-rc.d and
# deb-systemd-invoke ask it); one the machine has already is left as it is.
services=()
for package in "${missing[@]}"; do
  case "$package" in nginx-light) services+=(nginx) ;; esac
done
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ "${#services[@]}" -gt 0 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts while it installs.\nexit 101\n' |
    $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=yes
fi
remove_policy() { if [ -n "$own_policy" ]; then $sudo rm -f "$policy"; fi; }
trap remove_policy EXIT

$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

for service in "${services[@]}"; do
  if command -v systemctl >/dev/null; then $sudo systemctl disable -q "$service.service" 2>/dev/null || true; fi
  if command -v update-rc.d >/dev/null; then $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true; fi
done
