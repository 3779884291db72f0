#!/usr/bin/env bash
# Installs every Debian 12 package the shell and the demo server need to
# build, run and test; does nothing when all of them are there.
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config git
  qt6-base-dev libgl-dev libssl-dev
  nlohmann-json3-dev
  libboost-stacktrace-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  chromium fonts-dejavu-core fonts-liberation
  openssl ca-certificates locales libcap2-bin
  libxcb1-dev libxcb-keysyms1-dev libxcb-xfixes0-dev
  xvfb xauth imagemagick xclip
  # the end-to-end and view tests under window managers (PLEXO_TEST_WM): the
  # managers, the session bus xfwm4, mutter and KWin read settings over,
  # the desktop's window tools (xprop, wmctrl)
  openbox xfwm4 mutter kwin-x11 picom weston dbus-bin x11-utils wmctrl
  # X11 pieces the native view reads windows' owners and hints with
  libxcb-res0-dev libxcb-icccm4-dev
  # sites (registrable domains) for the fetch metadata of re-issued requests
  libpsl-dev publicsuffix
  # the Debian packages: cpack's dependency scan and file types, their checks
  dpkg-dev file desktop-file-utils lintian
  # bench/run: the loopback server, the pixel probe, input, profiling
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
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
