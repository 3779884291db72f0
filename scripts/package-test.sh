#!/usr/bin/env bash
# Builds the Debian packages of an existing build (scripts/build.sh makes
# one), checks them, installs them with apt-get, runs the end-to-end login
# scenario against the installed plexoradian and demo server, and removes the
# packages again, checking that nothing of them is left. Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt=($sudo apt-get -o DPkg::Lock::Timeout=600 -y -q)

rm -f build/plexoradian*_amd64.deb
(cd build && cpack -G DEB)
shell_deb=(build/plexoradian_*_amd64.deb)
demo_deb=(build/plexoradian-demo_*_amd64.deb)

echo "== lintian"
lintian --fail-on error,warning "${shell_deb[0]}" "${demo_deb[0]}"

installed=""
remove() {
  if [ -n "$installed" ]; then "${apt[@]}" remove plexoradian plexoradian-demo >/dev/null; fi
}
trap remove EXIT

echo "== apt-get install"
files=$(for deb in "${shell_deb[0]}" "${demo_deb[0]}"; do dpkg-deb -c "$deb" | awk '{print substr($6, 2)}'; done |
  grep -v '/$' | sort -u)
"${apt[@]}" install "./${shell_deb[0]}" "./${demo_deb[0]}"
installed=yes
desktop-file-validate /usr/share/applications/plexoradian.desktop /usr/share/applications/plexoradian-demo.desktop
[ "$(plexoradian --version)" = "Plexoradian $(dpkg-query -W -f='${Version}' plexoradian)" ]

echo "== end-to-end login against the installed packages"
PLEXO_E2E_SHELL=/usr/bin/plexoradian PLEXO_E2E_DEMO_SERVER=/usr/bin/plexoradian-demo-server \
  build/bin/plexo_e2e_tests --gtest_filter='DemoSession.*'

echo "== apt-get remove"
"${apt[@]}" remove plexoradian plexoradian-demo
installed=""
left=""
for file in $files; do
  if [ -e "$file" ] || [ -L "$file" ]; then left="$left $file"; fi
done
for dir in /usr/lib/plexoradian /usr/share/plexoradian-demo /usr/share/doc/plexoradian /usr/share/doc/plexoradian-demo /etc/plexoradian; do
  if [ -e "$dir" ]; then left="$left $dir"; fi
done
if [ -n "$left" ]; then
  echo "left behind after apt-get remove:$left" >&2
  exit 1
fi
echo "packages installed, used and removed cleanly"
